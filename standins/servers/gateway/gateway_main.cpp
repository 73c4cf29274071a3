// The stand-in gateway program "Ferrypass.exe": a local HTTP CONNECT proxy.
// It listens on 127.0.0.1 and relays each connection to the site its
// CONNECT request names. It reads "Ferrypass.ini" beside itself:
//
//   [Gateway]
//   Port=7788              the port it listens on
//   ListenAfterFile=       when set, it listens only once this file exists
//                          (tests stand for a program that starts slowly)
//
// It ends when the process that started it ends, and exits with 1 when it
// cannot listen (another one holds the port).

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "libs/common/loopback_socket.h"
#include "libs/platform/ini.h"
#include "libs/platform/module.h"

namespace {

constexpr int kDefaultPort = 7788;
constexpr size_t kMaxRequestHead = 8192;
constexpr int kParentCheckMs = 200;

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SendText(int fd, const std::string& text) {
  return SendAll(fd, text.data(), text.size());
}

int ConnectTarget(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    close(fd);
    freeaddrinfo(found);
    return -1;
  }
  freeaddrinfo(found);
  return fd;
}

// Copies both ways until both sides have ended; an end on one side is
// passed on to the other as the end of what it will get.
void Relay(int a, int b) {
  bool open[2] = {true, true};
  const int fds[2] = {a, b};
  char buffer[65536];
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

void Serve(int client) {
  std::string head;
  char buffer[4096];
  size_t end = std::string::npos;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    if (head.size() > kMaxRequestHead) {
      close(client);
      return;
    }
    const ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(client);
      return;
    }
    head.append(buffer, static_cast<size_t>(n));
  }
  const std::string early = head.substr(end + 4);
  // "CONNECT host:port HTTP/1.x"; an IPv6 host comes in brackets.
  const size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  const size_t targetStart = line.find(' ');
  const size_t targetEnd = line.rfind(' ');
  if (line.compare(0, 8, "CONNECT ") != 0 || targetEnd <= targetStart) {
    SendText(client, "HTTP/1.0 405 Method Not Allowed\r\n\r\n");
    close(client);
    return;
  }
  std::string target = line.substr(targetStart + 1, targetEnd - targetStart - 1);
  const size_t colon = target.rfind(':');
  std::string host = colon == std::string::npos ? target : target.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : target.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const int server = port.empty() ? -1 : ConnectTarget(host, port);
  if (server < 0) {
    SendText(client, "HTTP/1.0 502 Bad Gateway\r\n\r\n");
    close(client);
    return;
  }
  int one = 1;
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (SendText(client, "HTTP/1.0 200 Connection established\r\n\r\n") && SendText(server, early)) {
    Relay(client, server);
  }
  close(server);
  close(client);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

int main() {
  const pid_t parent = getppid();
  const std::string ini = qx::ExecutableFolder() + "Ferrypass.ini";
  const int port = static_cast<int>(GetPrivateProfileIntA("Gateway", "Port", kDefaultPort, ini.c_str()));
  char waitFile[1024] = {};
  GetPrivateProfileStringA("Gateway", "ListenAfterFile", "", waitFile, sizeof waitFile, ini.c_str());
  while (waitFile[0] && !FileExists(waitFile)) {
    if (getppid() != parent) return 0;
    poll(nullptr, 0, 10);
  }

  uint16_t bound = 0;
  const int listener = qx::ListenLoopback(static_cast<uint16_t>(port), 64, &bound);
  if (listener < 0) {
    fprintf(stderr, "Ferrypass: cannot listen on 127.0.0.1:%d: %s\n", port, strerror(errno));
    return 1;
  }
  for (;;) {
    pollfd p{listener, POLLIN, 0};
    const int r = poll(&p, 1, kParentCheckMs);
    if (getppid() != parent) return 0;
    if (r <= 0) continue;
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(Serve, client).detach();
  }
}
