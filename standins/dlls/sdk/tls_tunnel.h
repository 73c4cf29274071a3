#pragma once
// TLS for the SDK stand-ins, as a tunnel: the TLS side of a connection is
// carried by a relay thread, and the stand-in reads and writes plain bytes on
// the other end of a socket pair, so its own socket code stays as it is.
// TlsClient makes the client side over a connected socket; TlsFront puts a
// TLS listener in front of a plain loopback server (tests, the stand-in
// host).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx::framewire {

struct TlsClientSettings {
  // Certificates to trust (PEM) when the server's certificate is checked.
  std::string trustFile;
  bool checkServer = true;
  // "" (the library's range), "1.2", "1.3" ("TLSv1.2", "TLSv1.3" as well).
  std::string version;
  // The name or address the server's certificate must be for.
  std::string host;
};

class TlsClient {
 public:
  // Takes over the connected socket `fd` and shakes hands within timeoutMs.
  // On success the plain end (a socket of a pair) for the caller, who owns
  // it; -1 with the reason in `error` (fd is closed then).
  int Start(int fd, const TlsClientSettings& settings, int timeoutMs, std::string* error);
  // Waits for the relay to end (the caller has shut its plain end down).
  ~TlsClient();

 private:
  std::thread m_relay;
};

// Whether a version text is one TlsClientSettings accepts.
bool IsKnownTlsVersion(const std::string& version);

class TlsFront {
 public:
  TlsFront() = default;
  ~TlsFront() { Stop(); }
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  // Listens on 127.0.0.1 (port 0: a free one); each connection's TLS is
  // ended here with the certificate and key (PEM files) and its bytes go on
  // to 127.0.0.1:backendPort.
  bool Start(const std::string& certFile, const std::string& keyFile, uint16_t backendPort,
             uint16_t port = 0);
  void Stop();
  uint16_t port() const { return m_nPort; }
  // Handshakes that failed (a client that does not trust the certificate).
  int FailedHandshakes();

 private:
  void AcceptLoop();

  struct Context;
  std::shared_ptr<Context> m_context;
  int m_listenFd = -1;
  int m_stopFd = -1;  // eventfd: set when stopping
  uint16_t m_nPort = 0;
  uint16_t m_nBackendPort = 0;
  std::thread m_acceptThread;
  std::mutex m_lock;
  std::vector<std::thread> m_relays;  // guarded by m_lock
  int m_nFailed = 0;                  // guarded by m_lock
};

}  // namespace qx::framewire
