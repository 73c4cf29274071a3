#pragma once
// The stand-in host's trading core "Brandix.BrandixObj" and login object
// "Login.LoginHelperObj": the account manager with the user's market-data
// accounts (Level-2 rights), the trade session that sends trade heartbeats
// over a trade connection with the host's "Tradwire.dll", the traffic
// monitor, and the login token. Their states are set by the demos and tests.
//
// Threads: the account manager belongs to the UI thread (its sinks are
// called on the thread that changes an account). The trade session, the
// monitor and the login object are called from the network engine's threads
// and lock what they share.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libs/interfaces/account_manager.h"
#include "libs/interfaces/login_helper.h"
#include "libs/interfaces/trade_core.h"

namespace qx {

class Host;

// One account of the manager; its fields are what the demo or test set.
class CHostAccount final : public IBrandixAccount {
 public:
  explicit CHostAccount(int type) : type_(type) {}
  int GetAccountType() override { return type_; }
  BOOL IsLoggedIn() override { return loggedIn ? TRUE : FALSE; }
  BOOL IsValid() override { return valid ? TRUE : FALSE; }
  int GetSHLevel2State() override { return shLevel2State; }
  int GetSZLevel2State() override { return szLevel2State; }

  bool valid = false;
  bool loggedIn = false;
  int shLevel2State = LEVEL2_STATE_NONE;
  int szLevel2State = LEVEL2_STATE_NONE;

 private:
  int type_;
};

class CHostAccountManager final : public IAccountManager {
 public:
  IBrandixAccount* GetAccount(int accountId) override;
  void AddAccountChangeSink(IAccountChange* sink) override;
  void RemoveAccountChangeSink(IAccountChange* sink) override;

  // Sets the account of an id (made on first use; its type is the id) and
  // tells every sink that it changed.
  void SetAccount(int accountId, bool valid, bool loggedIn, int shLevel2State = LEVEL2_STATE_NONE,
                  int szLevel2State = LEVEL2_STATE_NONE);
  // Takes the account away (GetAccount gives NULL); the sinks hear nothing,
  // as there is no account to name.
  void RemoveAccount(int accountId);
  size_t SinkCount() const { return sinks_.size(); }

 private:
  std::map<int, std::unique_ptr<CHostAccount>> accounts_;
  std::vector<IAccountChange*> sinks_;
};

// The function id of the trade heartbeat message this host sends; the trade
// gateway answers it as any message (header 4 set).
constexpr int kHostTradeHeartbeatFunction = 9100;

// The trade session: SendHeartbeat sends a heartbeat message over the
// connector's trade connection and waits for its answer (up to the reply
// time); WaitHeartbeat then tells whether it came.
class CHostTradeSession final : public ITradeSessionRef {
 public:
  void Release() override;
  BOOL WaitHeartbeat(int wait) override;
  void SendHeartbeat(CConnector* connector) override;

  void AddRef() { references_.fetch_add(1); }
  // References handed out and not yet released.
  int References() const { return references_.load(); }
  void SetReplyTimeMs(int ms) { replyTimeMs_.store(ms); }
  int HeartbeatsSent() const { return sent_.load(); }
  int HeartbeatsAnswered() const { return answered_.load(); }
  // True once `count` heartbeats have been answered, within the time.
  bool WaitAnswered(int count, int timeoutMs);

 private:
  // The heartbeat message (header 6 = `key`), composed with the host's trade
  // library; empty when the library is missing.
  std::string ComposeHeartbeat(int key);
  bool IsAnswer(const std::string& reply);

  std::atomic<int> references_{0};
  std::atomic<int> replyTimeMs_{5000};
  std::atomic<int> sent_{0};
  std::atomic<int> answered_{0};
  std::mutex lock_;
  std::condition_variable changed_;
  bool lastAnswered_ = false;  // guarded by lock_
};

// Counts what the engine's trade and middleware connections report, by
// channel and direction, and frees the copies.
class CHostTradeMonitor final : public ITradeMonitor {
 public:
  void Record(char* data, int length, intptr_t id, int functionId, int direction, int channel) override;
  int Count(int channel, int direction) const;
  // The function ids recorded for a channel and direction, in order.
  std::vector<int> Functions(int channel, int direction) const;

 private:
  mutable std::mutex lock_;
  std::map<std::pair<int, int>, std::vector<int>> records_;  // guarded by lock_
};

class CHostTradeCore final : public IBrandixObj {
 public:
  ITradeSessionRef* GetTradeSession() override;
  ITradeMonitor* GetMonitor() override { return &monitor_; }
  IAccountManager* GetAccountManager() override { return &accounts_; }

  CHostAccountManager& accounts() { return accounts_; }
  CHostTradeSession& session() { return session_; }
  CHostTradeMonitor& monitor() { return monitor_; }
  // Without a session GetTradeSession answers NULL (heartbeats are not sent).
  void SetSessionOffered(bool offered) { sessionOffered_.store(offered); }

 private:
  CHostAccountManager accounts_;
  CHostTradeSession session_;
  CHostTradeMonitor monitor_;
  std::atomic<bool> sessionOffered_{true};
};

// The login function of a trade gateway: units "account" and "password";
// the answer carries the session's token in the unit "cookie".
constexpr int kHostLoginFunction = 9000;

class CHostLoginHelper final : public ILoginHelperObj {
 public:
  std::string GetToken() override;
  // Logs the user in at the trade gateway host:port over the host's trade
  // library and keeps the token it issues. False (the token unchanged) when
  // there is no library, no connection, no answer within the time or no
  // token in it; `error` tells which.
  bool Login(const std::string& gatewayHost, int port, const std::string& user, const std::string& password,
             int timeoutMs, std::string* error = nullptr);
  // The token of the user's login (empty: logged out).
  void SetToken(const std::string& token);
  // How often GetToken was asked.
  int TokenRequests() const { return requests_.load(); }

 private:
  std::mutex lock_;
  std::string token_;  // guarded by lock_
  std::atomic<int> requests_{0};
};

// The two objects, registered with the host under their names.
struct HostTradeObjects {
  CHostTradeCore core;
  CHostLoginHelper login;
  void Register(Host& host);
  void Unregister(Host& host);
  // The accounts of the INI file's [Accounts] section, for the demos:
  //   Level2=<valid>,<logged in>,<Shanghai state>,<Shenzhen state>
  //   HKLevel2=<valid>,<logged in>
  // (e.g. Level2=1,1,3,3). Missing keys leave the account out.
  void ReadAccounts(const std::string& iniPath);
};

}  // namespace qx
