/*
 * Supplies the far ends that the proxy tests talk to: a loopback TCP server that plays a fixed
 * script to each connection, a launcher for real proxy programs, and temporary folders. The
 * scripted server has one accepting thread and one thread per connection; they share the
 * descriptors, the recorded bytes and the stop flag under one mutex. A script can end by relaying
 * to another loopback port. The launcher returns once the program's port answers, and later ends
 * its whole process group.
 */
#include "modules/network/tests/proxy_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

extern char** environ;

namespace nettest {
namespace {

// send may take only part of the data, so the rest is offered again. MSG_NOSIGNAL turns a peer
// that has gone into a false result instead of a SIGPIPE that would end the test process.
bool SendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// The two directions end separately: when one side finishes sending, only the write half of the
// other is shut down, so a reply still under way gets through.
void Relay(int a, int b) {
  uint8_t buffer[65536];
  bool open[2] = {true, true};
  const int fds[2] = {a, b};
  while (open[0] || open[1]) {
    pollfd p[2] = {{a, static_cast<short>(open[0] ? POLLIN : 0), 0},
                   {b, static_cast<short>(open[1] ? POLLIN : 0), 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = recv(fds[i], buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      if (n == 0) {
        open[i] = false;
        shutdown(fds[1 - i], SHUT_WR);
        continue;
      }
      if (!SendAll(fds[1 - i], buffer, static_cast<size_t>(n))) return;
    }
  }
}

}  // namespace

Bytes ToBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Binding port 0 lets the system pick a free port, which getsockname reads back. The socket is
// closed again so that the caller's daemon can bind the number itself; 0 means failure.
uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// ---- ScriptedProxy ----

ScriptedProxy::~ScriptedProxy() {
  {
    // A connection accepted earlier is in fds_ and is woken here; one accepted later sees
    // stopping_ and is closed by AcceptLoop.
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  // Only the accepting thread adds to threads_, so it is joined first. Descriptors are closed
  // after all joins, lest a number be reused while a thread still works with it.
  for (std::thread& t : threads_) t.join();
  for (int fd : fds_) close(fd);
  if (listenFd_ >= 0) close(listenFd_);
}

bool ScriptedProxy::Start(std::vector<Step> script, uint16_t relayPort) {
  // Set before the accepting thread starts, because the connection threads read both without the
  // lock.
  script_ = std::move(script);
  relayPort_ = relayPort;
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 16) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return false;
  }
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void ScriptedProxy::AcceptLoop() {
  for (;;) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) {
      close(fd);
      return;
    }
    fds_.push_back(fd);
    received_.emplace_back();
    // The thread gets an index, not a reference: received_ may move its elements when the next
    // connection is added.
    threads_.emplace_back([this, fd, index = received_.size() - 1] { Serve(fd, index); });
  }
}

void ScriptedProxy::Serve(int fd, size_t index) {
  auto keep = [&](uint8_t byte) {
    std::lock_guard<std::mutex> guard(lock_);
    received_[index].push_back(byte);
    changed_.notify_all();
  };
  size_t readInScript = 0;  // of this connection
  for (const Step& step : script_) {
    // Reading single bytes leaves whatever follows the step in the socket: if 10 bytes arrive for
    // a step of 4, the other 6 wait for the next step or the relay.
    for (size_t n = 0; n < step.read; ++n) {
      uint8_t byte;
      if (recv(fd, &byte, 1, 0) != 1) return;
      keep(byte);
      ++readInScript;
      if (step.read == kReadHead) {
        std::lock_guard<std::mutex> guard(lock_);
        const Bytes& got = received_[index];
        if (got.size() >= 4 && memcmp(got.data() + got.size() - 4, "\r\n\r\n", 4) == 0) break;
      }
    }
    for (const Bytes& segment : step.segments) {
      if (!SendAll(fd, segment.data(), segment.size())) return;
    }
  }
  if (relayPort_) {
    const int target = ConnectLoopback(relayPort_);
    if (target < 0) return;
    {
      // Closed with the others, and shut down at the end like them.
      std::lock_guard<std::mutex> guard(lock_);
      fds_.push_back(target);
      // The destructor may have gone through fds_ before this descriptor was added, and would then
      // not wake the relay.
      if (stopping_) shutdown(target, SHUT_RDWR);
    }
    Relay(fd, target);
    return;
  }
  // Without a relay the connection stays open, and further input is dropped unrecorded until the
  // peer ends or the destructor shuts it down.
  uint8_t buffer[4096];
  while (recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
}

std::vector<Bytes> ScriptedProxy::Received() {
  std::lock_guard<std::mutex> guard(lock_);
  return received_;
}

// Bytes are summed over all connections: two that sent 3 and 5 satisfy a wait for 2 connections
// and 8 bytes.
bool ScriptedProxy::WaitReceived(size_t connections, size_t bytes, int timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
    size_t total = 0;
    for (const Bytes& b : received_) total += b.size();
    return received_.size() >= connections && total >= bytes;
  });
}

// ---- Daemon ----

bool Daemon::Start(const std::vector<std::string>& argv, uint16_t port, int readyTimeoutMs) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child leader of a new group numbered like its pid, so Stop can signal it and
  // its helpers without hitting the test.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  const int rc = posix_spawn(&pid_, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    pid_ = -1;
    return false;
  }
  // Nothing tells when a daemon listens: its port is tried until it answers.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readyTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // A daemon that exited early is reaped here, and pid_ is cleared so that Stop signals nothing.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    const int fd = ConnectLoopback(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    poll(nullptr, 0, 5);
  }
  // On a timeout pid_ stays set, so Stop can still end the program.
  return false;
}

void Daemon::Stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  // A daemon can miss the signal (tinyproxy may take it just before it
  // blocks in poll for good): it gets a few seconds, then is killed.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    poll(nullptr, 0, 5);
  }
  // Helpers it forked leave with it.
  kill(-pid_, SIGKILL);
  pid_ = -1;
}

// ---- TempFolder ----

TempFolder::TempFolder(const std::string& tag) {
  // The process id keeps parallel test processes apart. Within one process, folders alive together
  // need different tags, since creating one empties its path first.
  path_ = std::filesystem::temp_directory_path() / ("qx-" + tag + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::Write(const std::string& name, const std::string& text) const {
  const std::filesystem::path file = path_ / name;
  // The temporary stream closes at the end of the statement, so the text is written out before a
  // daemon gets the path.
  std::ofstream(file, std::ios::binary) << text;
  return file.string();
}

}  // namespace nettest
