// "Dualnet.dll" for tests: answers yfzt_connect_to_ipv6 as the test sets it;
// with answer 1 it really connects (IPv6 or IPv4, whatever the host resolves to).

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "libs/platform/types.h"

namespace {
std::atomic<int> g_answer{2};
std::atomic<int> g_calls{0};
}  // namespace

QX_EXPORT void DualnetStubSetAnswer(int answer) {
  g_answer.store(answer);
}

QX_EXPORT int DualnetStubCalls() {
  return g_calls.load();
}

QX_EXPORT int yfzt_connect_to_ipv6(const char* host, int port, int* socketOut) {
  g_calls.fetch_add(1);
  const int answer = g_answer.load();
  if (answer != 1) return answer;
  char service[16];
  snprintf(service, sizeof service, "%d", port);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, service, &hints, &found) != 0) return 0;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return 0;
  *socketOut = fd;
  return 1;
}
