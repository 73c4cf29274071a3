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

// A port that was free a moment ago on 127.0.0.1 (0 when none was found).
uint16_t FreeLoopbackPort();

}  // namespace qx
