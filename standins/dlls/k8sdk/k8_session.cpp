/*
 * Runs quote sessions against a loopback server, each with one worker thread fed by a work queue
 * and woken through an eventfd. Connect, Login and CloseConnection queue items; the worker takes
 * them in order, then polls the socket, splits its bytes into frames and turns those into
 * callbacks. Messages and account logins are instead written straight from the calling thread
 * under the write lock. Scripted failures, the proxy and the list of live sessions are shared by
 * the whole process, each behind a global lock. A stopped session cannot be started again.
 */
#include "standins/dlls/k8sdk/k8_session.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>

#include "standins/dlls/sdk/proxy_connect.h"

namespace qx::k8 {

namespace {

std::mutex g_scriptLock;
// The calls still to let through, and what the one after them returns.
struct ScriptEntry {
  int skip;
  int result;
};
std::map<std::string, ScriptEntry> g_scripts;     // guarded by g_scriptLock
std::string g_lastProxy;                          // guarded by g_scriptLock
std::optional<framewire::ProxySettings> g_proxy;  // the proxy connects go through; guarded by g_scriptLock
std::string g_lastCallSync;                       // guarded by g_scriptLock
std::atomic<bool> g_lazyClose{false};

// Taken before a session's m_lock, as StartAll does; taking it while holding an m_lock could
// deadlock.
std::mutex g_sessionsLock;
// Plain pointers that hold no reference: the constructor adds a session and the destructor removes
// it.
std::vector<Session*> g_sessions;  // guarded by g_sessionsLock

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// A script fires once. After Script("Login", 2, -5) two calls return false while skip goes 2, 1,
// 0; the third stores -5, erases the entry and returns true, and the fourth finds nothing. *result
// is left alone whenever this returns false.
bool Scripted(const char* operation, int* result) {
  std::lock_guard<std::mutex> guard(g_scriptLock);
  auto it = g_scripts.find(operation);
  if (it == g_scripts.end()) return false;
  if (it->second.skip > 0) {
    --it->second.skip;
    return false;
  }
  *result = it->second.result;
  g_scripts.erase(it);
  return true;
}

void Script(const char* operation, int skip, int result) {
  std::lock_guard<std::mutex> guard(g_scriptLock);
  // Replaces a script still pending for the same operation, along with its remaining skip count.
  g_scripts[operation] = {skip, result};
}

void ClearScripts() {
  std::lock_guard<std::mutex> guard(g_scriptLock);
  g_scripts.clear();
}

void SetLazyClose(bool lazy) {
  g_lazyClose.store(lazy);
}

void SetProxy(int type, const char* address, int port, const char* user, const char* password) {
  std::lock_guard<std::mutex> guard(g_scriptLock);
  // Recorded even when the settings select no proxy. Type 3, "h", 1080 and no user or password
  // give "3 h:1080" followed by two spaces.
  g_lastProxy = std::to_string(type) + " " + (address ? address : "") + ":" + std::to_string(port) + " " +
                (user ? user : "") + " " + (password ? password : "");
  // The SDK's types: 1 HTTP, 2 SOCKS4, 3 SOCKS5; any other sets no proxy.
  g_proxy.reset();
  if (type < 1 || type > 3 || !address || !*address) return;
  static const framewire::ProxyKind kKinds[] = {framewire::ProxyKind::Http, framewire::ProxyKind::Socks4,
                                                framewire::ProxyKind::Socks5};
  framewire::ProxySettings proxy;
  // Types start at 1 and the table at 0, so type 2 picks kKinds[1], Socks4. The range check above
  // keeps the index between 0 and 2.
  proxy.kind = kKinds[type - 1];
  proxy.host = address;
  proxy.port = port;
  proxy.user = user ? user : "";
  proxy.password = password ? password : "";
  g_proxy = std::move(proxy);
}

std::optional<framewire::ProxySettings> CurrentProxy() {
  std::lock_guard<std::mutex> guard(g_scriptLock);
  return g_proxy;
}

std::string LastCallSync() {
  std::lock_guard<std::mutex> guard(g_scriptLock);
  return g_lastCallSync;
}

std::string LastProxy() {
  std::lock_guard<std::mutex> guard(g_scriptLock);
  return g_lastProxy;
}

void StartAll() {
  std::lock_guard<std::mutex> guard(g_sessionsLock);
  for (Session* session : g_sessions) session->Start();
}

void StopAll() {
  std::vector<Session*> sessions;
  {
    std::lock_guard<std::mutex> guard(g_sessionsLock);
    sessions = g_sessions;
    // Kept alive while they stop.
    for (Session* session : sessions) session->AddRef();
  }
  // Done without g_sessionsLock: Stop waits for a thread whose callback may be creating a session,
  // and the last Release runs the destructor, which takes that lock.
  for (Session* session : sessions) {
    session->Stop();
    session->Release();
  }
  // The proxy belongs to the sessions' run: a later start connects directly
  // unless it is given one again.
  std::lock_guard<std::mutex> guard(g_scriptLock);
  g_proxy.reset();
}

// ---- the session ----

Session::Session(const SessionOptions& options)
    : m_servers(options.servers), m_nAttempts(std::max(1, options.attempts)) {
  // Non-blocking, so that the worker's drain returns at once when nobody has written to it.
  m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::lock_guard<std::mutex> guard(g_sessionsLock);
  g_sessions.push_back(this);
}

Session::~Session() {
  {
    // Off the list first, so StartAll can no longer reach a session that is ending. The lock is
    // let go before Stop, which may wait for the thread.
    std::lock_guard<std::mutex> guard(g_sessionsLock);
    g_sessions.erase(std::remove(g_sessions.begin(), g_sessions.end(), this), g_sessions.end());
  }
  Stop();
  if (m_thread.joinable()) m_thread.detach();
  if (m_fd >= 0) close(m_fd);
  if (m_wakeFd >= 0) close(m_wakeFd);
}

void Session::Start() {
  std::lock_guard<std::mutex> guard(m_lock);
  // A stop is final: m_bStop is never cleared, so a later Start does nothing.
  if (m_bStarted || m_bStop) return;
  m_bStarted = true;
  m_thread = std::thread([this] { Run(); });
  m_threadId = m_thread.get_id();
}

// Ends every kind of wait: m_changed wakes a caller waiting for an account answer, and the eventfd
// wakes the worker's poll. Called from another thread, it joins the worker, so no callback is
// still running when it returns. The worker cannot join itself, hence the OnOwnThread test.
void Session::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bStop = true;
    m_pCallback = nullptr;
    m_work.clear();
  }
  m_changed.notify_all();
  const uint64_t one = 1;
  if (m_wakeFd >= 0) (void)!write(m_wakeFd, &one, sizeof one);
  if (m_thread.joinable() && !OnOwnThread()) m_thread.join();
}

// The pointer is copied under m_lock but called after the lock is released, so a callback may call
// session methods that take m_lock.
K8SdkCallback* Session::Callback() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_bStop ? nullptr : m_pCallback;
}

void Session::Post(Work work, int value) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Queued before the wake-up is written; the other way round, the worker could wake, find
    // nothing and go back to sleep.
    m_work.push_back({work, value});
  }
  const uint64_t one = 1;
  (void)!write(m_wakeFd, &one, sizeof one);
}

IK8Message* Session::CreateMessage(int /*kind*/, int functionId, int /*reserved*/) {
  return new (std::nothrow) Message(functionId);
}

int Session::CallSync(int a, int b, int c) {
  {
    // The values are recorded whether or not the session is connected.
    std::lock_guard<std::mutex> guard(g_scriptLock);
    g_lastCallSync = std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c);
  }
  std::lock_guard<std::mutex> guard(m_writeLock);
  return m_fd >= 0 ? a : -1;
}

bool Session::Write(int32_t tag, const std::string& payload) {
  const std::string frame = framewire::Frame(tag, payload);
  // Held for the whole send, so frames from different threads do not mix and DoClose cannot close
  // the descriptor halfway.
  std::lock_guard<std::mutex> guard(m_writeLock);
  return m_fd >= 0 && framewire::SendAll(m_fd, frame.data(), frame.size());
}

int Session::Send(IK8Message* message, int, int) {
  // A null message, or one of another implementation, gives null here and is refused.
  auto* own = dynamic_cast<Message*>(message);
  if (!own) return -1;
  return Write(kK8MessageTag, own->Serialize()) ? 0 : -1;
}

void Session::SetCallback(K8SdkCallback* callback) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_pCallback = callback;
}

// Returning 0 means only that the work is queued. The outcome comes later as OnConnect, or as
// OnCore when no server could be reached.
int Session::Connect() {
  int result = 0;
  if (Scripted("Connect", &result)) return result;
  Post(Work::Connect, 0);
  return 0;
}

int Session::Login(int timeoutMs) {
  int result = 0;
  if (Scripted("Login", &result)) return result;
  {
    std::lock_guard<std::mutex> guard(m_writeLock);
    // Checked at the call, so a first Login made right after Connect fails until the worker has
    // finished connecting.
    if (m_fd < 0) return -1;
  }
  Post(Work::Login, timeoutMs);
  return 0;
}

void Session::SetAppInfo(const char* key, const char* secret) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_strKey = key ? key : "";
  m_strSecret = secret ? secret : "";
}

IK8LoginResult* Session::LoginAccount(const char* account, const char* password, int) {
  return AccountLogin(1, account, password);
}

IK8LoginResult* Session::LoginAccount2(const char* account, const char* password, int) {
  return AccountLogin(2, account, password);
}

// Sends the request and blocks for its answer, up to kAccountWaitMs. Null means scripted failure,
// failed send, stop or timeout; a refusal by the server still gives a result object, holding its
// text and -1.
IK8LoginResult* Session::AccountLogin(int variant, const char* account, const char* password) {
  int ignored = 0;
  if (Scripted("LoginAccount", &ignored)) return nullptr;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Cleared before the request goes out: a leftover answer is dropped, and a quick new one is
    // not lost.
    m_bAccountAnswered = false;
  }
  std::string payload = std::to_string(variant);
  payload.push_back('\0');
  payload += account ? account : "";
  payload.push_back('\0');
  payload += password ? password : "";
  if (!Write(kK8AccountTag, payload)) return nullptr;
  const long long deadline = NowMs() + kAccountWaitMs;
  if (OnOwnThread()) {
    // The answer comes on the socket this thread reads.
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bAccountAnswered || m_bStop) break;
      }
      const long long left = deadline - NowMs();
      // ReadSocket handles whatever frames arrive, so other callbacks can run nested inside this
      // wait.
      if (left <= 0 || !ReadSocket(static_cast<int>(left))) break;
    }
  }
  std::unique_lock<std::mutex> lock(m_lock);
  // NowMs counts from the steady clock's epoch, so the deadline converts straight back to a time
  // point. If the answer is already there, this returns at once.
  m_changed.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadline)),
                       [this] { return m_bAccountAnswered || m_bStop; });
  if (!m_bAccountAnswered) return nullptr;
  m_bAccountAnswered = false;
  return new (std::nothrow) LoginResult(m_strAccountAnswer, m_strAccountAnswer == "suc" ? 0 : -1);
}

// On the worker the close and its OnClose happen inside this call. From another thread it is
// queued while the worker runs; before the start or after a stop the socket is closed here with no
// callback.
void Session::CloseConnection() {
  if (OnOwnThread()) {
    DoClose(K8_CLOSE_REQUESTED);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // DoConnect begins with a DoClose, which later closes and reports the connection left open
    // here.
    if (m_bStarted && !m_bStop && g_lazyClose.load()) return;
    if (m_bStarted && !m_bStop) {
      // The thread closes it and reports the close, after this returns.
      m_work.push_back({Work::Close, 0});
      // Post is not used because it would lock m_lock again, and std::mutex is not recursive.
      const uint64_t one = 1;
      (void)!write(m_wakeFd, &one, sizeof one);
      return;
    }
  }
  std::lock_guard<std::mutex> guard(m_writeLock);
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
}

// ---- the thread ----

void Session::Run() {
  m_threadId = std::this_thread::get_id();
  for (;;) {
    Item item{};
    bool haveItem = false;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_bStop) break;
      if (!m_work.empty()) {
        item = m_work.front();
        m_work.pop_front();
        haveItem = true;
      }
    }
    if (haveItem) {
      if (item.work == Work::Connect) DoConnect();
      if (item.work == Work::Login) DoLogin(item.value);
      if (item.work == Work::Close) DoClose(K8_CLOSE_REQUESTED);
      // Empties the queue before waiting on the socket.
      continue;
    }
    int waitMs = 1000;
    if (m_llLoginDeadline) {
      const long long left = m_llLoginDeadline - NowMs();
      if (left <= 0) {
        // Cleared before the callback, so the timeout is reported once and a late answer is
        // ignored. The connection stays open.
        m_llLoginDeadline = 0;
        if (K8SdkCallback* callback = Callback()) callback->OnError(this, K8_ERR_APP_LOGIN_TIMEOUT);
        continue;
      }
      // With 300 ms left the wait is 300; with 5000 left it is 1000, and the rest is worked out
      // again on the next pass.
      waitMs = static_cast<int>(std::min<long long>(left, waitMs));
    }
    if (m_fd >= 0) {
      if (!ReadSocket(waitMs)) DoClose(K8_CLOSE_LOST);
    } else {
      pollfd wake{m_wakeFd, POLLIN, 0};
      poll(&wake, 1, waitMs);
    }
    // Several wake-ups add up in the eventfd and one read clears them. No work is lost: Post
    // queues first, so the next pass finds the item.
    uint64_t drained = 0;
    (void)!read(m_wakeFd, &drained, sizeof drained);
  }
  // A connection still open at the stop is closed without OnClose.
  std::lock_guard<std::mutex> guard(m_writeLock);
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
}

bool Session::ReadSocket(int waitMs) {
  pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
  // A timeout, a failed poll or a bare wake-up does not mean the connection ended. A hang-up or
  // error goes on to read, whose result decides.
  if (poll(fds, 2, waitMs) <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return true;
  char buffer[65536];
  const ssize_t got = read(m_fd, buffer, sizeof buffer);
  if (got <= 0) return false;
  m_reader.Append(buffer, static_cast<size_t>(got));
  int32_t tag = 0;
  std::string payload;
  // One read may bring several frames or part of one; an incomplete tail stays in m_reader for the
  // next read.
  for (;;) {
    const framewire::FrameReader::Result r = m_reader.Next(tag, payload);
    if (r == framewire::FrameReader::BROKEN) return false;
    if (r == framewire::FrameReader::NEED_MORE) return true;
    HandleFrame(tag, payload);
  }
}

void Session::HandleFrame(int32_t tag, const std::string& payload) {
  if (tag == kK8AccountTag) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_strAccountAnswer = payload;
      m_bAccountAnswered = true;
    }
    m_changed.notify_all();
    return;
  }
  if (tag == kK8AppLoginTag) {
    if (!m_llLoginDeadline) return;  // late: the login already failed
    m_llLoginDeadline = 0;
    K8SdkCallback* callback = Callback();
    if (!callback) return;
    // An empty payload means accepted; otherwise "-7" becomes OnError with -7, and text that is no
    // number becomes 0.
    if (payload.empty()) {
      callback->OnSdkLogin(this);
    } else {
      callback->OnError(this, static_cast<int>(strtol(payload.c_str(), nullptr, 10)));
    }
    return;
  }
  if (tag == kK8MessageTag) {
    Message* message = Message::Parse(payload);
    if (!message) return;  // not a message: dropped, as a real SDK drops damaged data
    if (K8SdkCallback* callback = Callback()) callback->OnReceived(this, message);
    message->Release();
  }
}

void Session::DoClose(int reason) {
  {
    std::lock_guard<std::mutex> guard(m_writeLock);
    // Makes a repeated close harmless: each connection gets at most one OnClose.
    if (m_fd < 0) return;
    close(m_fd);
    m_fd = -1;
  }
  // Leftover bytes and the login deadline belong to the old connection and must not carry over to
  // the next. Both are reset before the callback runs.
  m_reader = framewire::FrameReader();
  m_llLoginDeadline = 0;
  if (K8SdkCallback* callback = Callback()) callback->OnClose(this, reason);
}

void Session::DoConnect() {
  DoClose(K8_CLOSE_REQUESTED);
  // Each attempt goes through the whole server list: 2 attempts over 3 servers make up to 6 tries
  // before the single OnCore.
  for (int attempt = 0; attempt < m_nAttempts; ++attempt) {
    for (const ServerAddress& server : m_servers) {
      {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bStop) return;
      }
      std::string error;
      // Read anew for each try, so a proxy set meanwhile applies from the next server on.
      const std::optional<framewire::ProxySettings> proxy = CurrentProxy();
      const int fd = proxy ? framewire::ConnectThroughProxy(*proxy, server.host.c_str(), server.port,
                                                            kHelloWaitMs, &error)
                           : framewire::ConnectWithin(server.host.c_str(), server.port, kHelloWaitMs, &error);
      if (fd < 0) continue;
      // Connected once the server's hello has come.
      framewire::FrameReader reader;
      bool greeted = false;
      const long long deadline = NowMs() + kHelloWaitMs;
      while (!greeted) {
        const long long left = deadline - NowMs();
        if (left <= 0) break;
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left)) < 0) break;
        {
          std::lock_guard<std::mutex> guard(m_lock);
          // Leaves greeted false, so the descriptor is closed below and the stop check at the next
          // try, if there is one, returns.
          if (m_bStop) break;
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        reader.Append(buffer, static_cast<size_t>(got));
        int32_t tag = 0;
        std::string payload;
        if (reader.Next(tag, payload) == framewire::FrameReader::FRAME) greeted = tag == kK8HelloTag;
      }
      if (!greeted) {
        close(fd);
        continue;
      }
      {
        // Published only after the hello; until then Write, Login and CallSync treat the session
        // as unconnected.
        std::lock_guard<std::mutex> guard(m_writeLock);
        m_fd = fd;
      }
      // Frames that came with the hello.
      m_reader = std::move(reader);
      if (K8SdkCallback* callback = Callback()) {
        callback->OnConnect(this, server.host.c_str(), server.port, 0, 0);
      }
      return;
    }
  }
  if (K8SdkCallback* callback = Callback()) callback->OnCore(this);
}

void Session::DoLogin(int timeoutMs) {
  std::string payload;
  {
    // The key and secret are read when the login's turn comes, so a SetAppInfo made after Login
    // was queued can still count. The lock is released before Write takes m_writeLock.
    std::lock_guard<std::mutex> guard(m_lock);
    payload = m_strKey;
    payload.push_back('\0');
    payload += m_strSecret;
  }
  if (!Write(kK8AppLoginTag, payload)) {
    if (K8SdkCallback* callback = Callback()) callback->OnError(this, K8_ERR_APP_LOGIN_TIMEOUT);
    return;
  }
  // Set after the send without missing the answer, because this same thread reads it later. A
  // timeout of 0 or less becomes 1 ms.
  m_llLoginDeadline = NowMs() + std::max(1, timeoutMs);
}

}  // namespace qx::k8
