#pragma once
// A loopback server of the quote SDK stand-in (k8_session.h): greets each
// session, logs the application and its accounts in, answers requests,
// keeps each session's subscribed securities, pushes market data and drops
// sessions on request. Tests, benchmarks and the stand-in host run it in
// process.
//
// Requests: a subscription (function 4001, 4003 or 4005, body field 13 the
// mode: 0 replace, 1 add, 2 cancel; group 20030 of records with field 48
// the code) changes the session's set and is not answered. Every other
// request is answered with a message of its function and request id whose
// body is the request's, unless answers are switched off.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "standins/dlls/k8sdk/k8_model.h"
#include "standins/dlls/sdk/frame_server.h"

namespace qx {

// A request as the server read it.
struct K8ServerRequest {
  int functionId = 0;
  int requestId = 0;
  int mode = -1;                    // body field 13, -1 when absent
  std::vector<std::string> codes;   // field 48 of each record of group 20030
  std::vector<std::string> extras;  // field 167 of each record of group 20030
};

class K8Server {
 public:
  K8Server();
  ~K8Server();
  bool Start(uint16_t port = 0) { return m_server.Start(port); }
  void Stop() { m_server.Stop(); }
  uint16_t port() const { return m_server.port(); }

  // The application's key and secret the server accepts (empty: any).
  void SetApp(const std::string& key, const std::string& secret);
  // An account the server accepts with its password.
  void AddAccount(const std::string& account, const std::string& password);
  // What later sessions and requests get: no hello (the connect never
  // completes), no answer to the application login or to account logins,
  // no answer to requests.
  void SetGreeting(bool on);
  void SetAnswerAppLogin(bool on);
  void SetAnswerAccounts(bool on);
  void SetAnswerRequests(bool on);

  // A push of `functionId` for `code` to every session that subscribed the
  // code (for 3001: subscription 4001), `count` times; the body carries
  // field 10 (the sequence number from `first` on) and group 20030 with one
  // record (field 48 the code). Returns the messages sent.
  int PushQuote(int functionId, const std::string& code, int count, int first = 0);
  // A message as it is to every session; false when no session took it.
  bool PushMessage(const std::string& bytes);
  // Raw bytes of a frame payload to every session (damaged messages).
  bool PushRaw(const std::string& payload);
  // Closes every session.
  void DropAll();
  // Greets the sessions that were accepted without a greeting.
  void GreetWaiting();

  // Waits until `count` requests (of any function) have come.
  bool WaitRequests(size_t count, int timeoutMs);
  std::vector<K8ServerRequest> Requests();
  // Account logins seen, "variant account length" each, the length being
  // the password's (passwords are not kept).
  std::vector<std::string> AccountLogins();
  FrameServer& frames() { return m_server; }

 private:
  void Handle(FrameSession& session, int32_t tag, const std::string& payload);

  FrameServer m_server;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::string m_strKey, m_strSecret;              // guarded by m_lock
  std::map<std::string, std::string> m_accounts;  // guarded by m_lock
  bool m_bGreet = true, m_bAppAnswer = true, m_bAccountAnswer = true,
       m_bRequestAnswer = true;              // guarded by m_lock
  std::vector<K8ServerRequest> m_requests;   // guarded by m_lock
  std::vector<std::string> m_accountLogins;  // guarded by m_lock
  // Subscribed codes per session and subscription function; guarded by m_lock.
  std::map<FrameSession*, std::map<int, std::set<std::string>>> m_subscribed;
  std::vector<FrameSession*> m_ungreeted;  // guarded by m_lock
};

}  // namespace qx
