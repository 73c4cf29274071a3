/*
 * Runs a client session over a framed socket: Create checks the configuration, Connect opens the
 * socket and waits for the server's hello, and a callback thread then delivers what arrives until
 * the session ends. Send writes directly while nothing is queued; otherwise the callback thread
 * writes the rest, woken through an eventfd. State and queue are shared under m_lock, and error
 * texts under a lock of their own. Tests can script failures or hold a Send through the
 * module-wide functions at the top.
 */
#include "standins/dlls/sdk/q9_connection.h"

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>

namespace qx::q9 {

namespace {

struct ScriptEntry {
  int skip;
  int result;
};

// Module statics go with the module: nothing of them outlives an unload.
std::mutex& ScriptLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, ScriptEntry>& Scripts() {
  static std::map<std::string, ScriptEntry> scripts;  // guarded by ScriptLock
  return scripts;
}
std::string& LastRows() {
  static std::string rows;  // guarded by ScriptLock
  return rows;
}

// A held send (HoldNextSend).
struct SendHold {
  // Separate from a connection's m_lock, so a held Send blocks neither the callback thread nor the
  // delivery of its answer.
  std::mutex lock;
  std::condition_variable released;
  bool holdNext = false;  // guarded by lock
  bool release = false;   // guarded by lock
};
SendHold& Hold() {
  static SendHold hold;
  return hold;
}

// Takes the request by clearing holdNext before it waits, so just one Send is held. A ReleaseSend
// that comes before the wait is not lost: `release` is already true and the wait ends at once.
void WaitIfHeld() {
  SendHold& hold = Hold();
  std::unique_lock<std::mutex> guard(hold.lock);
  if (!hold.holdNext) return;
  hold.holdNext = false;
  hold.released.wait_for(guard, std::chrono::seconds(10), [&] { return hold.release; });
  hold.release = false;
}

// Fallback for codes without a recorded failure; null tells GetErrorMsg to build an "unknown
// error" text.
const char* DefaultText(int code) {
  switch (code) {
    case Q9_ERR_CONFIG:
      return "the configuration names no server";
    case Q9_ERR_CONNECT:
      return "cannot connect to the server";
    case Q9_ERR_TIMEOUT:
      return "the server did not answer in time";
    case Q9_ERR_REFUSED:
      return "the server refused the session";
    case Q9_ERR_CLOSED:
      return "the connection is closed";
    case Q9_ERR_ARGUMENT:
      return "bad argument";
    case Q9_ERR_UNSUPPORTED:
      return "setting not supported";
    case Q9_ERR_SEND_QUEUE_FULL:
      return "the send queue is full";
    default:
      return nullptr;
  }
}

// "host:port" (the first of a comma-separated list).
bool ParseServer(const std::string& servers, std::string& host, int& port) {
  const std::string first = servers.substr(0, servers.find(','));
  // The last colon is used, so a host that contains colons itself keeps them.
  const size_t colon = first.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = first.substr(0, colon);
  char* end = nullptr;
  const long value = strtol(first.c_str() + colon + 1, &end, 10);
  // Refuses an empty port, trailing characters such as "9000x", and values outside 1 to 65535. A
  // number too large for strtol comes back as an extreme value and fails the range check too.
  if (end == first.c_str() + colon + 1 || *end != '\0' || value <= 0 || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

}  // namespace

// Counts down and fires once. With skip 2, the first two calls return false and do their normal
// work; the third gets the result and the entry is erased.
bool Scripted(const char* operation, int* result) {
  std::lock_guard<std::mutex> guard(ScriptLock());
  auto it = Scripts().find(operation);
  if (it == Scripts().end()) return false;
  if (it->second.skip > 0) {
    --it->second.skip;
    return false;
  }
  *result = it->second.result;
  Scripts().erase(it);
  return true;
}

void Script(const char* operation, int skip, int result) {
  std::lock_guard<std::mutex> guard(ScriptLock());
  // A new script for the same operation replaces the old one, along with what was left of its skip
  // count.
  Scripts()[operation] = ScriptEntry{skip, result};
}

void ClearScripts() {
  std::lock_guard<std::mutex> guard(ScriptLock());
  Scripts().clear();
}

std::string LastConfigRows() {
  std::lock_guard<std::mutex> guard(ScriptLock());
  return LastRows();
}

void HoldNextSend() {
  std::lock_guard<std::mutex> guard(Hold().lock);
  Hold().holdNext = true;
  // Clears a release left over from earlier, which would otherwise let the next Send through
  // without waiting.
  Hold().release = false;
}

void ReleaseSend() {
  std::lock_guard<std::mutex> guard(Hold().lock);
  Hold().release = true;
  Hold().released.notify_all();
}

Connection::Connection(Config* config) : m_pConfig(config) {
  m_pConfig->AddRef();
  std::lock_guard<std::mutex> guard(ScriptLock());
  // Copied now, so tests can still read the rows after the connection and its configuration are
  // gone.
  LastRows() = m_pConfig->Rows();
}

// Close has already joined the callback thread unless this runs on that very thread, which cannot
// join itself. The descriptors are closed only here, after the loop has stopped using them, so
// their numbers cannot be reused by another open file while it still polls them.
Connection::~Connection() {
  Close();
  if (m_thread.joinable()) {
    // The callback thread let go last: it ends by itself.
    if (m_thread.get_id() == std::this_thread::get_id()) {
      m_thread.detach();
    } else {
      m_thread.join();
    }
  }
  if (m_fd >= 0) close(m_fd);
  if (m_wakeFd >= 0) close(m_wakeFd);
  m_pConfig->Release();
}

// Returns the code so that callers can record and return in one statement. It is also called with
// m_lock held, so code that holds m_errorLock must not take m_lock.
int Connection::Fail(int code, const std::string& text) {
  std::lock_guard<std::mutex> guard(m_errorLock);
  m_errors[code] = text;
  return code;
}

// The callback is stored last. A first Create that fails on its settings therefore leaves
// m_pCallback null, and Connect refuses to run.
int Connection::Create(IQ9CallbackInterface* callback) {
  int scripted = 0;
  // A scripted result bypasses Fail, so no text is recorded for it and GetErrorMsg shows an
  // earlier or default one.
  if (Scripted("Create", &scripted)) return scripted;
  if (!callback) return Fail(Q9_ERR_ARGUMENT, "no callback interface");
  if (!ParseServer(m_pConfig->Get("q9sdk", "servers"), m_strHost, m_nPort)) {
    return Fail(Q9_ERR_CONFIG, "the configuration names no server (q9sdk.servers)");
  }
  const std::string level = m_pConfig->Get("safe", "safe_level");
  if (strcasecmp(level.c_str(), "SSL") == 0) {
    // TLS: the certificates to trust, whether the server's certificate is
    // checked, the protocol version. The password would open a client
    // certificate; a file of certificates to trust carries none.
    framewire::TlsClientSettings tls;
    tls.trustFile = m_pConfig->Get("safe", "cert_file");
    const std::string check = m_pConfig->Get("safe", "check_server_cert");
    tls.checkServer =
        !(check == "0" || strcasecmp(check.c_str(), "false") == 0 || strcasecmp(check.c_str(), "no") == 0);
    tls.version = m_pConfig->Get("safe", "version");
    tls.host = m_strHost;
    if (!framewire::IsKnownTlsVersion(tls.version)) {
      return Fail(Q9_ERR_UNSUPPORTED, "TLS version \"" + tls.version + "\" is not supported by this SDK");
    }
    m_tls = std::move(tls);
  } else if (!level.empty() && level != "none") {
    return Fail(Q9_ERR_UNSUPPORTED, "safe level \"" + level + "\" is not supported by this SDK");
  }
  // The presence of the "ip" key decides whether a proxy is wanted. A key with an empty value does
  // not mean "direct"; it fails below with Q9_ERR_CONFIG.
  if (m_pConfig->Has("proxy", "ip")) {
    const std::string type = m_pConfig->Get("proxy", "proxy_type");
    framewire::ProxySettings proxy;
    if (type == "http") {
      proxy.kind = framewire::ProxyKind::Http;
    } else if (type == "socks4") {
      proxy.kind = framewire::ProxyKind::Socks4;
    } else if (type == "socks5") {
      proxy.kind = framewire::ProxyKind::Socks5;
    } else {
      return Fail(Q9_ERR_UNSUPPORTED, "proxy type \"" + type + "\" is not supported by this SDK");
    }
    proxy.host = m_pConfig->Get("proxy", "ip");
    proxy.port = atoi(m_pConfig->Get("proxy", "port").c_str());
    proxy.user = m_pConfig->Get("proxy", "user_name");
    proxy.password = m_pConfig->Get("proxy", "password");
    if (proxy.host.empty() || proxy.port <= 0 || proxy.port > 65535) {
      return Fail(Q9_ERR_CONFIG, "the proxy has no address");
    }
    m_proxy = std::move(proxy);
  }
  const int limit = atoi(m_pConfig->Get("q9sdk", "send_queue_size").c_str());
  // A missing, non-numeric or non-positive size reads as 0 or less and leaves the limit at its
  // default of 100.
  if (limit > 0) m_nQueueLimit = static_cast<size_t>(limit);
  std::lock_guard<std::mutex> guard(m_lock);
  m_pCallback = callback;
  return 0;
}

int Connection::Connect(int timeoutMs) {
  int scripted = 0;
  if (Scripted("Connect", &scripted)) return scripted;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_pCallback) return Fail(Q9_ERR_ARGUMENT, "the connection was not created");
    if (m_bClosed) return Fail(Q9_ERR_CLOSED, "the connection is closed");
    if (m_bConnected) return 0;
  }
  std::string why;
  // The server's hello within what is left of the time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  int fd = m_proxy ? framewire::ConnectThroughProxy(*m_proxy, m_strHost.c_str(), m_nPort, timeoutMs, &why)
                   : framewire::ConnectWithin(m_strHost.c_str(), m_nPort, timeoutMs, &why);
  if (fd < 0) {
    return Fail(Q9_ERR_CONNECT,
                "cannot connect to " + m_strHost + ":" + std::to_string(m_nPort) + " (" + why + ")");
  }
  if (m_tls) {
    // From here on the socket is the plain end of the TLS tunnel.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    m_tlsClient = std::make_unique<framewire::TlsClient>();
    fd = m_tlsClient->Start(fd, *m_tls, static_cast<int>(std::max<long long>(left.count(), 0)), &why);
    if (fd < 0)
      return Fail(Q9_ERR_CONNECT,
                  "TLS with " + m_strHost + ":" + std::to_string(m_nPort) + " failed: " + why);
  }
  int code = 0;
  std::string text;
  // Looks for a whole frame in the reader first and goes to the socket only when there is none.
  // `continue` returns to the loop condition, so setting `code` or `hello` ends the loop.
  for (bool hello = false; !hello && code == 0;) {
    int32_t tag = 0;
    std::string payload;
    const framewire::FrameReader::Result r = m_reader.Next(tag, payload);
    if (r == framewire::FrameReader::FRAME) {
      if (tag == kQ9HelloTag) {
        m_strLogin = payload;
        hello = true;
      } else if (tag == kQ9RefuseTag) {
        code = Q9_ERR_REFUSED;
        text = "the server refused the session: " + payload;
      } else {
        code = Q9_ERR_REFUSED;
        text = "the server did not greet";
      }
      continue;
    }
    if (r == framewire::FrameReader::BROKEN) {
      code = Q9_ERR_CLOSED;
      text = "the server's framing is broken";
      continue;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      code = Q9_ERR_TIMEOUT;
      text = "the server sent no hello in time";
      continue;
    }
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      code = Q9_ERR_CLOSED;
      text = "the server closed the connection";
      continue;
    }
    // One recv may bring frames that follow the hello. They stay in m_reader, and CallbackLoop
    // delivers them before it polls.
    m_reader.Append(chunk, static_cast<size_t>(n));
  }
  if (code != 0) {
    // m_fd is not set yet, so the destructor will not close this descriptor again.
    close(fd);
    return Fail(code, text);
  }
  m_strLocal = framewire::LocalEndpoint(fd);
  // Must exist before the thread starts, since the loop polls it. Being non-blocking, it cannot
  // stall Wake.
  m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_wakeFd < 0) {
    close(fd);
    return Fail(Q9_ERR_CONNECT, "no wake-up descriptor");
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_fd = fd;
    m_bConnected = true;
  }
  // Taken before the thread starts, so the object cannot go away under a loop that has just begun;
  // CallbackLoop releases it as its last step.
  AddRef();  // the callback thread's own
  m_thread = std::thread([this] { CallbackLoop(); });
  return 0;
}

// Can be called repeatedly and from any thread, the callback thread included. The thread object is
// moved out under the lock, so only one caller joins it, and the join comes after the lock is
// dropped because the loop needs m_lock to finish.
void Connection::Close() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bClosed) {
      m_bClosed = true;
      // Shut down, not closed: the callback thread may still be polling this descriptor.
      if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
    }
    // Called on the callback thread: its current call is its last.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) thread = std::move(m_thread);
  }
  Wake();
  if (thread.joinable()) thread.join();
}

int Connection::Send(const void* data, int length, int /*flags*/) {
  int scripted = 0;
  if (Scripted("Send", &scripted)) return scripted;
  if (!data || length <= 0) return Fail(Q9_ERR_ARGUMENT, "nothing to send");
  bool wake = false;
  int id;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bConnected || m_bClosed) return Fail(Q9_ERR_CLOSED, "the connection is closed");
    // Checked before an id is taken, so a message refused for a full queue uses up no number.
    if (m_pending.size() >= m_nQueueLimit) {
      return Fail(Q9_ERR_SEND_QUEUE_FULL, "the send queue is full (" + std::to_string(m_nQueueLimit) + ")");
    }
    id = ++m_nNextPacketId;
    if (id <= 0) id = m_nNextPacketId = 1;
    std::string frame = framewire::Frame(id, data, static_cast<size_t>(length));
    size_t written = 0;
    // Writing directly is allowed only with an empty queue. Otherwise this frame would overtake
    // earlier ones or land in the middle of one that is half written.
    if (m_pending.empty()) {
      const ssize_t n = send(m_fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n == static_cast<ssize_t>(frame.size())) {
        written = frame.size();
        frame.clear();
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return Fail(Q9_ERR_CLOSED, "the connection is closed");
      }
      if (!frame.empty()) {
        written = n > 0 ? static_cast<size_t>(n) : 0;
        // The frame is queued whole and this offset marks what has gone out. If the socket takes
        // 40 of 100 bytes, FlushLocked later sends the remaining 60.
        m_nFrontWritten = written;
        wake = true;
      }
    }
    if (!frame.empty()) m_pending.push_back(std::move(frame));
  }
  // The callback thread may be polling without POLLOUT; waking it makes it look at the queue
  // again. A frame added behind others needs no wake, as the first one caused it.
  if (wake) Wake();
  WaitIfHeld();
  return id;
}

const char* Connection::GetErrorMsg(int code) {
  std::lock_guard<std::mutex> guard(m_errorLock);
  // The pointer handed out refers to this copy, not to m_errors, so a later Fail cannot change
  // text a caller is reading. It can change on the next GetErrorMsg for the same code; entries for
  // other codes do not move it.
  std::string& text = m_shownErrors[code];
  auto it = m_errors.find(code);
  if (it != m_errors.end()) {
    text = it->second;
  } else {
    const char* fixed = DefaultText(code);
    text = fixed ? fixed : "unknown error " + std::to_string(code);
  }
  return text.c_str();
}

const char* Connection::GetLoginInfo() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Connect writes the text without the lock and only then sets m_bConnected under it, so the
  // flags keep a half-written string from being read. The text stays available after the session
  // ends.
  return m_bConnected || m_bClosed ? m_strLogin.c_str() : "";
}

// Returns what framewire::LocalEndpoint gave for the socket when Connect succeeded.
const char* Connection::GetMacAddress() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_bConnected || m_bClosed ? m_strLocal.c_str() : "";
}

void Connection::Wake() {
  if (m_wakeFd < 0) return;
  const uint64_t one = 1;
  // Adds 1 to the eventfd's counter. Several wakes before the loop runs add up and are cleared by
  // one read. The result can be ignored, because a full counter already makes the descriptor
  // readable.
  [[maybe_unused]] const ssize_t n = write(m_wakeFd, &one, sizeof one);
}

// True also covers a socket that is full for now: the rest stays queued for the next POLLOUT.
bool Connection::FlushLocked() {
  while (!m_pending.empty()) {
    const std::string& frame = m_pending.front();
    const ssize_t n = send(m_fd, frame.data() + m_nFrontWritten, frame.size() - m_nFrontWritten,
                           MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    m_nFrontWritten += static_cast<size_t>(n);
    if (m_nFrontWritten < frame.size()) return true;
    m_pending.pop_front();
    // Goes together with the pop, since the offset belongs to whichever frame is in front.
    m_nFrontWritten = 0;
  }
  return true;
}

void Connection::CallbackLoop() {
  IQ9CallbackInterface* callback;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    callback = m_pCallback;
  }
  char chunk[65536];
  int32_t tag = 0;
  std::string payload;
  // Frames read with the hello come first.
  for (;;) {
    framewire::FrameReader::Result r;
    while ((r = m_reader.Next(tag, payload)) == framewire::FrameReader::FRAME) {
      {
        std::lock_guard<std::mutex> guard(m_lock);
        // Leaves only the inner loop. The same flag is tested again below before polling, and that
        // ends the outer one.
        if (m_bClosed) break;
      }
      // Called without m_lock, so the callback may call Send or Close. The payload buffer is
      // reused for the next frame, so its pointer holds only during the call. Frames with negative
      // tags are dropped.
      if (tag >= 0) callback->OnReceived(this, tag, payload.data(), static_cast<int>(payload.size()));
    }
    if (r == framewire::FrameReader::BROKEN) break;
    bool wantOut;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_bClosed) break;
      wantOut = !m_pending.empty();
    }
    // POLLOUT is asked for only while frames wait; an idle socket is nearly always writable, and
    // poll would return at once again and again.
    pollfd fds[2] = {{m_fd, static_cast<short>(POLLIN | (wantOut ? POLLOUT : 0)), 0}, {m_wakeFd, POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] const ssize_t n = read(m_wakeFd, &count, sizeof count);
    }
    if (fds[0].revents & POLLOUT) {
      std::lock_guard<std::mutex> guard(m_lock);
      if (!FlushLocked()) break;
    }
    // A hang-up or error also goes through recv, which returns any data still buffered before it
    // reports the end.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        break;
      }
      m_reader.Append(chunk, static_cast<size_t>(n));
    }
  }
  bool notify;
  {
    // The state changes before OnClose runs, so a Send made from that callback gets Q9_ERR_CLOSED.
    // Frames still queued are discarded.
    std::lock_guard<std::mutex> guard(m_lock);
    notify = m_bConnected;
    m_bConnected = false;
    m_bClosed = true;
    m_pending.clear();
  }
  if (notify) callback->OnClose(this);
  // Must stay last: this may destroy the object, so no member can be touched afterwards.
  Release();  // the thread's own reference
}

}  // namespace qx::q9
