#pragma once
// Loopback peers that run as programs of their own, for tests and
// benchmarks: a child process started without a shell, whose standard
// output and error are read into a buffer (so it never blocks on them), and
// the FTP server (pyftpdlib) and HTTP proxy (tinyproxy) built on it. Each
// runs on 127.0.0.1 and a free port and is killed by Stop or the destructor.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx {

class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts argv[0] (a path) with the arguments, after stopping what ran before.
  bool Start(const std::vector<std::string>& argv);
  // True once a line of the output contains `text`, within the time; the
  // first such line goes to `line`. False as well when the process ends.
  bool WaitForLine(const std::string& text, int timeoutMs, std::string* line = nullptr);
  bool WriteInput(const std::string& text);
  // Ends the process's input (it reads end of file).
  void CloseInput();
  // True once the process's output has closed (it ended), within the time.
  bool WaitForEnd(int timeoutMs);
  // Kills the process and waits for it.
  void Stop();
  std::string Output();

 private:
  void ReadOutput(int fd);

  pid_t m_pid = -1;
  int m_nInputFd = -1;
  std::thread m_reader;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::string m_strOutput;  // guarded by m_lock
  bool m_bEnded = false;    // guarded by m_lock: the output has closed
};

// Bytes after which "hold-*" files pause and "cut-*" files end.
constexpr uint64_t kFtpSpecialOffset = 256 * 1024;

// pyftpdlib serving a folder read-only to one user.
class FtpStandin {
 public:
  bool Start(const std::string& root, const std::string& user, const std::string& password);
  void Stop() { m_process.Stop(); }
  uint16_t Port() const { return m_nPort; }
  // "ftp://user:password@127.0.0.1:port/<file>".
  std::string Url(const std::string& file) const;
  // True once a "hold-*" file has reached its pause, within the time.
  bool WaitHeld(int timeoutMs) { return m_process.WaitForLine("HELD", timeoutMs); }
  // Lets paused files go on (and every later one pass).
  void Release() { m_process.WriteInput("open\n"); }

 private:
  PeerProcess m_process;
  std::string m_strUser;
  std::string m_strPassword;
  uint16_t m_nPort = 0;
};

// tinyproxy in the foreground with its own configuration in `folder`.
class TinyproxyStandin {
 public:
  bool Start(const std::string& folder);
  void Stop() { m_process.Stop(); }
  uint16_t Port() const { return m_nPort; }

 private:
  PeerProcess m_process;
  uint16_t m_nPort = 0;
};

// A proxy of a Debian package in the foreground on a free loopback port,
// with a configuration of its own; its output is its record of what it was
// asked (dante names the user of each SOCKS5 session with credentials, as
// "username%<user>@"; tinyproxy each CONNECT request).
class ProxyDaemon {
 public:
  // microsocks: SOCKS5; with a user, only that user and password are let in.
  bool StartMicrosocks(const std::string& user, const std::string& password);
  // tinyproxy: HTTP CONNECT; with a user, Basic authorization is required.
  bool StartTinyproxy(const std::string& folder, const std::string& user, const std::string& password);
  // dante: SOCKS4 and SOCKS5. With a user, SOCKS5 asks for it (dante's
  // username method checks the system's users: the user is made with the
  // password, which needs root) and SOCKS4 is not offered.
  bool StartDante(const std::string& folder, const std::string& user, const std::string& password);
  void Stop() { m_process.Stop(); }
  uint16_t Port() const { return m_nPort; }
  std::string Output() { return m_process.Output(); }
  // True once a line of its output holds `text`, within the time (its log
  // is read on a thread of its own, so a line may come a little after the
  // request it records was answered).
  bool WaitForRecord(const std::string& text, int timeoutMs) {
    return m_process.WaitForLine(text, timeoutMs);
  }

 private:
  // Starts argv on `port` and waits until the port takes connections.
  bool Run(const std::vector<std::string>& argv, uint16_t port);

  PeerProcess m_process;
  uint16_t m_nPort = 0;
};

}  // namespace qx
