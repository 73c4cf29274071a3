/*
 * Carries TLS for code that reads and writes plain bytes, with one relay thread per connection
 * moving data between a TLS socket and a plain one. The client side shakes hands on the caller's
 * thread, then gives one end of a socket pair to Relay and returns the other. The listening side
 * accepts in its own thread and starts a thread per client, which shakes hands, connects to the
 * backend and then runs the same Relay. Relay owns the TLS object and both sockets from the moment
 * it is entered. An eventfd that is written once and not read stops the accept loop, the
 * handshakes and the relays of a front together.
 */
#include "standins/dlls/sdk/tls_tunnel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "libs/common/loopback_socket.h"
#include "standins/dlls/sdk/frame_wire.h"

namespace qx::framewire {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes a direction buffers before it stops reading its source.
constexpr size_t kRelayBuffer = 256 * 1024;

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Takes the oldest queued error, usually the cause, and drops the rest. An empty queue gets the
// general text, as when the peer just closes the connection.
std::string SslErrorText() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "the TLS handshake failed";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// Runs the handshake on a non-blocking socket until done, failed, out of
// time or (stopFd set) stopped.
bool Handshake(SSL* ssl, int fd, Clock::time_point deadline, int stopFd, std::string* error) {
  for (;;) {
    // SSL_get_error also looks at this thread's error queue, so an entry left by an earlier call
    // would make a plain "want read" look like a failure.
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl);
    if (r == 1) return true;
    const int code = SSL_get_error(ssl, r);
    if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
      const long verify = SSL_get_verify_result(ssl);
      if (error) {
        *error = verify != X509_V_OK ? std::string("the server's certificate is not trusted: ") +
                                           X509_verify_cert_error_string(verify)
                                     : SslErrorText();
      }
      return false;
    }
    // Measured anew each round, so interrupted polls and slow peers cannot stretch the deadline.
    // Less than a whole millisecond left counts as none.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      if (error) *error = "the TLS handshake took too long";
      return false;
    }
    // The wait follows what the TLS library asked for: a handshake step may need to write before
    // it can read.
    pollfd fds[2] = {{fd, static_cast<short>(code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0},
                     {stopFd, POLLIN, 0}};
    // With no stopFd only the first entry is polled. A poll that times out leads to one more
    // handshake step before the time check above reports it.
    const int ready = poll(fds, stopFd >= 0 ? 2 : 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) {
      if (error) *error = "the connection failed";
      return false;
    }
    if (stopFd >= 0 && (fds[1].revents & POLLIN)) {
      if (error) *error = "stopped";
      return false;
    }
  }
}

// Carries bytes between the TLS socket and the plain one until either side
// ends (or stopFd is set); then frees the TLS object and closes both.
void Relay(SSL* ssl, int tlsFd, int plainFd, int stopFd) {
  SetNonBlocking(plainFd);
  std::string toTls;    // read from the plain side, not yet written as TLS
  std::string toPlain;  // read from TLS, not yet written to the plain side
  bool plainEnded = false;
  bool tlsEnded = false;
  bool tlsWantsWrite = false;
  char chunk[16384];
  for (bool failed = false; !failed;) {
    bool moved = false;
    // TLS out.
    tlsWantsWrite = false;
    while (!toTls.empty()) {
      ERR_clear_error();
      // After a "want" result the retry must offer the same bytes again. That holds because toTls
      // is only appended to until a write succeeds; the moving-buffer mode set on the context
      // allows the string's storage to change meanwhile.
      const int n = SSL_write(ssl, toTls.data(), static_cast<int>(std::min<size_t>(toTls.size(), 1 << 20)));
      if (n > 0) {
        toTls.erase(0, static_cast<size_t>(n));
        moved = true;
        continue;
      }
      const int code = SSL_get_error(ssl, n);
      if (code == SSL_ERROR_WANT_WRITE) tlsWantsWrite = true;
      if (code != SSL_ERROR_WANT_WRITE && code != SSL_ERROR_WANT_READ) failed = true;
      break;
    }
    // TLS in, everything the record layer holds.
    while (!tlsEnded && !failed && toPlain.size() < kRelayBuffer) {
      ERR_clear_error();
      const int n = SSL_read(ssl, chunk, sizeof chunk);
      if (n > 0) {
        toPlain.append(chunk, static_cast<size_t>(n));
        moved = true;
        continue;
      }
      const int code = SSL_get_error(ssl, n);
      if (code == SSL_ERROR_WANT_WRITE) tlsWantsWrite = true;
      // The peer's orderly TLS close. What is already in toPlain is still delivered before the
      // loop ends.
      if (code == SSL_ERROR_ZERO_RETURN) tlsEnded = true;
      if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE && code != SSL_ERROR_ZERO_RETURN) {
        failed = true;
      }
      break;
    }
    // Plain out.
    while (!toPlain.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
      // would end the process.
      const ssize_t n = send(plainFd, toPlain.data(), toPlain.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        toPlain.erase(0, static_cast<size_t>(n));
        moved = true;
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) failed = true;
      break;
    }
    // Plain in.
    while (!plainEnded && !failed && toTls.size() < kRelayBuffer) {
      const ssize_t n = recv(plainFd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        toTls.append(chunk, static_cast<size_t>(n));
        moved = true;
        continue;
      }
      if (n == 0) plainEnded = true;
      // A read error counts as an end, not a failure, so bytes already in toTls still go out.
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) plainEnded = true;
      break;
    }
    // The end of one side ends the whole tunnel once that side's own bytes are delivered; the
    // opposite direction is not kept open.
    if (failed || (plainEnded && toTls.empty()) || (tlsEnded && toPlain.empty())) break;
    // Bytes moved: another pass at once, as the other side may take them now.
    if (moved) continue;
    // An ended plain side is not polled for input: it would stay readable and make poll return at
    // once. The plain side is asked for POLLOUT only while bytes wait for it.
    pollfd fds[3] = {{tlsFd, static_cast<short>((tlsEnded ? 0 : POLLIN) | (tlsWantsWrite ? POLLOUT : 0)), 0},
                     {plainFd,
                      static_cast<short>((plainEnded || toTls.size() >= kRelayBuffer ? 0 : POLLIN) |
                                         (toPlain.empty() ? 0 : POLLOUT)),
                      0},
                     {stopFd, POLLIN, 0}};
    const int ready = poll(fds, stopFd >= 0 ? 3 : 2, -1);
    if (ready < 0 && errno != EINTR) break;
    if (stopFd >= 0 && (fds[2].revents & POLLIN)) break;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) || (fds[1].revents & (POLLERR | POLLNVAL))) break;
  }
  // Sends the close notice without waiting for the peer's. SSL_free leaves the socket open, as
  // SSL_set_fd does not hand over its ownership, hence the separate close.
  SSL_shutdown(ssl);
  SSL_free(ssl);
  close(tlsFd);
  shutdown(plainFd, SHUT_RDWR);
  close(plainFd);
}

// Gives 0 both for an empty text and for an unknown one; IsKnownTlsVersion tells them apart.
int VersionOf(const std::string& version) {
  if (version == "1.2" || version == "TLSv1.2") return TLS1_2_VERSION;
  if (version == "1.3" || version == "TLSv1.3") return TLS1_3_VERSION;
  return 0;
}

}  // namespace

bool IsKnownTlsVersion(const std::string& version) {
  return version.empty() || VersionOf(version) != 0;
}

int TlsClient::Start(int fd, const TlsClientSettings& settings, int timeoutMs, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    close(fd);
    return -1;
  };
  // A negative timeout becomes 0, which still allows a first handshake step.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return fail("no TLS context");
  // The TLS object holds its own reference to the context, so dropping this one on return does not
  // affect the relay.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ownedCtx(ctx, &SSL_CTX_free);
  if (!IsKnownTlsVersion(settings.version)) return fail("unknown TLS version \"" + settings.version + "\"");
  // Equal lower and upper bounds pin one version; 0 leaves the library's range as it is.
  if (const int version = VersionOf(settings.version)) {
    SSL_CTX_set_min_proto_version(ctx, version);
    SSL_CTX_set_max_proto_version(ctx, version);
  }
  if (settings.checkServer) {
    // An empty trustFile is refused here; the system's certificates are not used in its place.
    if (settings.trustFile.empty() ||
        SSL_CTX_load_verify_locations(ctx, settings.trustFile.c_str(), nullptr) != 1) {
      ERR_clear_error();
      return fail("cannot read the certificates to trust (" + settings.trustFile + ")");
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return fail("no TLS object");
  if (settings.checkServer && !settings.host.empty()) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    in_addr address{};
    if (inet_pton(AF_INET, settings.host.c_str(), &address) == 1) {
      X509_VERIFY_PARAM_set1_ip_asc(param, settings.host.c_str());
    } else {
      X509_VERIFY_PARAM_set1_host(param, settings.host.c_str(), 0);
      SSL_set_tlsext_host_name(ssl, settings.host.c_str());
    }
  }
  // Must come before the handshake: a blocking socket would hold SSL_do_handshake past the
  // deadline.
  SetNonBlocking(fd);
  SSL_set_fd(ssl, fd);
  SSL_set_connect_state(ssl);
  std::string why;
  if (!Handshake(ssl, fd, deadline, -1, &why)) {
    SSL_free(ssl);
    return fail(why);
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    SSL_free(ssl);
    return fail("no socket pair");
  }
  try {
    // From here the thread owns ssl, fd and pair[1]; if it cannot be started, they are still
    // released below. Start may succeed only once per object, as assigning over a joinable thread
    // terminates the process.
    m_relay = std::thread([ssl, fd, relayEnd = pair[1]] { Relay(ssl, fd, relayEnd, -1); });
  } catch (...) {
    SSL_free(ssl);
    close(pair[0]);
    close(pair[1]);
    return fail("no relay thread");
  }
  return pair[0];
}

// This relay has no stopFd, so the join waits until one side ends or fails. Destroying the object
// with the plain end still open can block for as long as the peer stays connected.
TlsClient::~TlsClient() {
  if (m_relay.joinable()) m_relay.join();
}

// Shared by the front and its relay threads, and freed with the last holder.
struct TlsFront::Context {
  SSL_CTX* ctx = nullptr;
  ~Context() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

bool TlsFront::Start(const std::string& certFile, const std::string& keyFile, uint16_t backendPort,
                     uint16_t port) {
  // Ends an earlier run first, so Start can be called again. The count of failed handshakes
  // carries on.
  Stop();
  auto context = std::make_shared<Context>();
  context->ctx = SSL_CTX_new(TLS_server_method());
  if (!context->ctx || SSL_CTX_use_certificate_chain_file(context->ctx, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context->ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    ERR_clear_error();
    return false;
  }
  SSL_CTX_set_mode(context->ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  m_listenFd = ListenLoopback(port, 16, &m_nPort);
  if (m_listenFd < 0) return false;
  m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_stopFd < 0) {
    close(m_listenFd);
    m_listenFd = -1;
    return false;
  }
  // Set before the accept thread starts, since that thread and the relays read these without the
  // lock.
  m_context = context;
  m_nBackendPort = backendPort;
  m_acceptThread = std::thread([this] { AcceptLoop(); });
  return true;
}

void TlsFront::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before accepting, so a stop wins over a client that is waiting.
    if (fds[1].revents & POLLIN) return;
    const int client = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard<std::mutex> guard(m_lock);
    // The thread gets its own reference to the context. It stays in m_relays after it has
    // finished, until Stop joins it.
    m_relays.emplace_back([this, client, context = m_context] {
      SSL* ssl = SSL_new(context->ctx);
      std::string why;
      SetNonBlocking(client);
      if (ssl) {
        SSL_set_fd(ssl, client);
        SSL_set_accept_state(ssl);
      }
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      // A handshake cut short by Stop counts as failed too.
      if (!ssl || !Handshake(ssl, client, deadline, m_stopFd, &why)) {
        if (ssl) SSL_free(ssl);
        close(client);
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_nFailed;
        return;
      }
      // The backend is reached only after a good handshake, so a refused client leaves no
      // connection there. A failure here is not added to m_nFailed.
      const int backend = ConnectWithin("127.0.0.1", m_nBackendPort, 5000, &why);
      if (backend < 0) {
        SSL_free(ssl);
        close(client);
        return;
      }
      Relay(ssl, client, backend, m_stopFd);
    });
  }
}

int TlsFront::FailedHandshakes() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_nFailed;
}

// The order matters: signal, join the accept thread so that no relay can be added, join the
// relays, and only then close the descriptors they poll. A second call finds nothing left to do.
void TlsFront::Stop() {
  if (m_stopFd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(m_stopFd, &one, sizeof one);
  }
  if (m_acceptThread.joinable()) m_acceptThread.join();
  // Joined outside the lock, because a relay whose handshake fails takes m_lock before it ends and
  // would otherwise wait on this thread forever.
  std::vector<std::thread> relays;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    relays.swap(m_relays);
  }
  for (std::thread& relay : relays) relay.join();
  if (m_listenFd >= 0) close(m_listenFd);
  if (m_stopFd >= 0) close(m_stopFd);
  m_listenFd = -1;
  m_stopFd = -1;
  m_context.reset();
}

}  // namespace qx::framewire
