#pragma once
// A session of the quote SDK stand-in: its connection with a loopback server
// over the framing of standins/dlls/sdk/frame_wire.h, and its thread.
//
// On the wire: right after accepting, the server sends a hello frame
// (kK8HelloTag). The application login is a kK8AppLoginTag frame ("key\0secret")
// answered by a kK8AppLoginTag frame: empty when accepted, else the decimal
// error number. An account login is a kK8AccountTag frame
// ("variant\0account\0password") answered by one with the result text. A
// message travels as a kK8MessageTag frame (k8_model.h).
//
// Connect, Login and CloseConnection hand their work to the session's
// thread, which also reads the socket and makes every callback, in the
// order the work was handed over (a close reported after CloseConnection
// returned, before what a later Connect brings). The thread
// runs from StartAllSessions until StopAllSessions or the session's end;
// work handed over before the start waits for it.
//
// Locks: m_lock (work queue, callback, state) and m_writeLock (socket
// writes) are leaves; no callback runs under either.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "libs/interfaces/k8sdk.h"
#include "standins/dlls/k8sdk/k8_model.h"
#include "standins/dlls/sdk/frame_wire.h"

namespace qx::k8 {

constexpr int32_t kK8HelloTag = -1;
constexpr int32_t kK8AppLoginTag = 1;
constexpr int32_t kK8AccountTag = 2;
constexpr int32_t kK8MessageTag = 3;

// Error numbers of OnError.
constexpr int K8_ERR_APP_LOGIN_TIMEOUT = -3;

// How long the session waits for a server's hello after the TCP connect,
// and for an account's answer.
constexpr int kHelloWaitMs = 2000;
constexpr int kAccountWaitMs = 5000;

// Failures that tests ask for (QxK8SdkScript): after `skip` calls of the
// named session operation ("Connect", "Login", "LoginAccount"), the next
// returns `result` (LoginAccount: NULL) without doing its work.
bool Scripted(const char* operation, int* result);
void Script(const char* operation, int skip, int result);
void ClearScripts();

// While set, CloseConnection from another thread than the session's leaves
// the connection open; the next Connect closes it first and reports that
// close then (as an SDK that reports its closes late).
void SetLazyClose(bool lazy);

// SetProxy: the sessions' connects go through the proxy (SDK types 1 HTTP
// CONNECT, 2 SOCKS4, 3 SOCKS5, with the user and password given; another
// type: directly) until StopAll. LastProxy: the settings the SDK was given
// last (one line), empty when none.
void SetProxy(int type, const char* address, int port, const char* user, const char* password);
std::string LastProxy();
// The values of the last CallSync, "a b c" (a session's CallSync returns its
// first value when connected, -1 otherwise).
std::string LastCallSync();

class Session final : public Counted<IK8Session> {
 public:
  // Keeps a copy of the options' servers and policy.
  explicit Session(const SessionOptions& options);
  ~Session() override;

  IK8Message* CreateMessage(int kind, int functionId, int reserved) override;
  int CallSync(int a, int b, int c) override;
  int Send(IK8Message* message, int timeoutMs, int flags) override;
  void SetCallback(K8SdkCallback* callback) override;
  int Connect() override;
  int Login(int timeoutMs) override;
  void SetAppInfo(const char* key, const char* secret) override;
  IK8LoginResult* LoginAccount(const char* account, const char* password, int reserved) override;
  IK8LoginResult* LoginAccount2(const char* account, const char* password, int reserved) override;
  void CloseConnection() override;

  // Starts the thread (once) / stops it and forgets the callback. Stop from
  // the session's own thread only marks it to end.
  void Start();
  void Stop();

 private:
  enum class Work { Connect, Login, Close };
  struct Item {
    Work work;
    int value;
  };

  void Run();
  void Post(Work work, int value);
  void DoConnect();
  void DoLogin(int timeoutMs);
  // Closes the connection (m_fd) and reports the reason; nothing when none.
  void DoClose(int reason);
  // Reads what the socket has into m_reader and handles whole frames. False
  // when the connection ended.
  bool ReadSocket(int waitMs);
  void HandleFrame(int32_t tag, const std::string& payload);
  IK8LoginResult* AccountLogin(int variant, const char* account, const char* password);
  bool OnOwnThread() const { return std::this_thread::get_id() == m_threadId.load(); }
  K8SdkCallback* Callback();
  bool Write(int32_t tag, const std::string& payload);

  std::vector<ServerAddress> m_servers;
  int m_nAttempts;
  std::string m_strKey;     // guarded by m_lock
  std::string m_strSecret;  // guarded by m_lock

  std::mutex m_lock;
  std::condition_variable m_changed;
  K8SdkCallback* m_pCallback = nullptr;  // guarded by m_lock
  std::deque<Item> m_work;               // guarded by m_lock
  bool m_bStop = false;                  // guarded by m_lock
  bool m_bStarted = false;               // guarded by m_lock
  bool m_bAccountAnswered = false;       // guarded by m_lock
  std::string m_strAccountAnswer;        // guarded by m_lock
  // The application login's deadline in ms of the steady clock, 0 none (thread only).
  long long m_llLoginDeadline = 0;

  std::mutex m_writeLock;
  int m_fd = -1;  // the connection; written by the thread under m_writeLock
  int m_wakeFd = -1;
  framewire::FrameReader m_reader;  // the thread's
  std::thread m_thread;
  std::atomic<std::thread::id> m_threadId{};
};

// Every session alive, for StartAllSessions and StopAllSessions.
void StartAll();
void StopAll();

}  // namespace qx::k8
