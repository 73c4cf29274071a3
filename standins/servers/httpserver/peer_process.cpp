#include "standins/servers/httpserver/peer_process.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "libs/common/loopback_socket.h"

extern char** environ;

namespace qx {

PeerProcess::~PeerProcess() {
  Stop();
}

bool PeerProcess::Start(const std::vector<std::string>& argv) {
  Stop();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_strOutput.clear();
    m_bEnded = false;
  }
  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0) return false;
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // A group of its own, so that Stop ends the children it forks too (they
  // hold the output open).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const int rc = posix_spawn(&m_pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(output[1]);
  if (rc != 0) {
    m_pid = -1;
    close(input[1]);
    close(output[0]);
    return false;
  }
  m_nInputFd = input[1];
  m_reader = std::thread([this, fd = output[0]] { ReadOutput(fd); });
  return true;
}

void PeerProcess::ReadOutput(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_strOutput.append(buffer, static_cast<size_t>(got));
    }
    m_changed.notify_all();
  }
  close(fd);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bEnded = true;
  }
  m_changed.notify_all();
}

bool PeerProcess::WaitForEnd(int timeoutMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_bEnded; });
}

void PeerProcess::CloseInput() {
  if (m_nInputFd >= 0) close(m_nInputFd);
  m_nInputFd = -1;
}

bool PeerProcess::WaitForLine(const std::string& text, int timeoutMs, std::string* line) {
  std::unique_lock<std::mutex> guard(m_lock);
  size_t found = std::string::npos;
  m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
    size_t pos = m_strOutput.find(text);
    // Only whole lines count.
    if (pos != std::string::npos && m_strOutput.find('\n', pos) != std::string::npos) found = pos;
    return found != std::string::npos || m_bEnded;
  });
  if (found == std::string::npos) return false;
  if (line) {
    const size_t start = m_strOutput.rfind('\n', found);
    const size_t begin = start == std::string::npos ? 0 : start + 1;
    *line = m_strOutput.substr(begin, m_strOutput.find('\n', found) - begin);
  }
  return true;
}

bool PeerProcess::WriteInput(const std::string& text) {
  if (m_nInputFd < 0) return false;
  return write(m_nInputFd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void PeerProcess::Stop() {
  if (m_pid > 0) {
    kill(-m_pid, SIGKILL);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
  }
  if (m_nInputFd >= 0) close(m_nInputFd);
  m_nInputFd = -1;
  if (m_reader.joinable()) m_reader.join();
}

std::string PeerProcess::Output() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_strOutput;
}

bool FtpStandin::Start(const std::string& root, const std::string& user, const std::string& password) {
  m_strUser = user;
  m_strPassword = password;
  if (!m_process.Start({"/usr/bin/python3", QX_FTP_SERVER_SCRIPT, root, user, password})) return false;
  std::string line;
  if (!m_process.WaitForLine("PORT ", 20000, &line)) return false;
  m_nPort = static_cast<uint16_t>(std::stoi(line.substr(line.find("PORT ") + 5)));
  return m_nPort != 0;
}

std::string FtpStandin::Url(const std::string& file) const {
  return "ftp://" + m_strUser + ":" + m_strPassword + "@127.0.0.1:" + std::to_string(m_nPort) + "/" + file;
}

bool TinyproxyStandin::Start(const std::string& folder) {
  // The port is chosen here and may be taken meanwhile: a few tries.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const uint16_t port = FreeLoopbackPort();
    if (port == 0) return false;
    const std::string config = folder + "/tinyproxy.conf";
    std::ofstream(config) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 64\n"
                          << "LogLevel Info\nAllow 127.0.0.1\n";
    if (!m_process.Start({"/usr/bin/tinyproxy", "-d", "-c", config})) return false;
    if (m_process.WaitForLine("Accepting connections", 20000)) {
      m_nPort = port;
      return true;
    }
    m_process.Stop();
  }
  return false;
}

bool ProxyDaemon::Run(const std::vector<std::string>& argv, uint16_t port) {
  if (port == 0 || !m_process.Start(argv)) return false;
  // Nothing tells when every one of them listens: the port is tried until
  // it answers, within a bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int fd = ConnectLoopback(port, static_cast<int>(left.count()));
    if (fd >= 0) {
      close(fd);
      m_nPort = port;
      return true;
    }
    if (m_process.WaitForEnd(10)) break;  // a short pause, or it ended
  }
  m_process.Stop();
  return false;
}

bool ProxyDaemon::StartMicrosocks(const std::string& user, const std::string& password) {
  const uint16_t port = FreeLoopbackPort();
  std::vector<std::string> argv = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
  if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
  return Run(argv, port);
}

bool ProxyDaemon::StartTinyproxy(const std::string& folder, const std::string& user,
                                 const std::string& password) {
  const uint16_t port = FreeLoopbackPort();
  const std::string config = folder + "/tinyproxy-auth.conf";
  std::ofstream out(config);
  out << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Connect\n";
  if (!user.empty()) out << "BasicAuth " << user << " " << password << "\n";
  out.close();
  return Run({"/usr/bin/tinyproxy", "-d", "-c", config}, port);
}

bool ProxyDaemon::StartDante(const std::string& folder, const std::string& user,
                             const std::string& password) {
  if (!user.empty()) {
    if (geteuid() != 0) return false;
    if (!getpwnam(user.c_str())) {
      PeerProcess add;
      add.Start({"/usr/sbin/useradd", "-M", "-s", "/usr/sbin/nologin", user});
      add.WaitForEnd(10000);
      if (!getpwnam(user.c_str())) return false;
    }
    PeerProcess chpasswd;
    if (!chpasswd.Start({"/usr/sbin/chpasswd"}) || !chpasswd.WriteInput(user + ":" + password + "\n"))
      return false;
    chpasswd.CloseInput();
    chpasswd.WaitForEnd(10000);
  }
  const uint16_t port = FreeLoopbackPort();
  const std::string config = folder + "/danted.conf";
  std::ofstream(config) << "logoutput: stderr\ninternal: 127.0.0.1 port = " << port
                        << "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: "
                        << (user.empty() ? "none" : "username")
                        << "\nuser.privileged: root\nuser.unprivileged: nobody\n"
                           "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                           "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8\n"
                           "  command: connect\n  protocol: tcp\n  log: connect disconnect error }\n";
  return Run({"/usr/sbin/danted", "-f", config, "-p", folder + "/danted.pid"}, port);
}

}  // namespace qx
