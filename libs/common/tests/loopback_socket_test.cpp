/*
 * Runs the loopback helpers against real sockets of the local machine. A listener on port 0
 * reports the port the system picked, and the tests then connect to that port, try to bind it
 * twice or fill its queue. Failures are told by -1 together with errno, so each test copies errno
 * before an assertion can change it.
 */
#include "libs/common/loopback_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace qx {
namespace {

// Closes the socket when the test leaves, whatever the way.
struct Fd {
  explicit Fd(int descriptor) : fd(descriptor) {}
  // The source gives up its descriptor, so only one owner closes it when a vector of Fd grows.
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

TEST(LoopbackSocket, AListenerOnAPickedPortTakesABlockingConnectAndItsBytes) {
  uint16_t port = 0;
  Fd listener{ListenLoopback(0, 4, &port)};
  ASSERT_GE(listener.fd, 0);
  ASSERT_NE(port, 0);
  EXPECT_TRUE(fcntl(listener.fd, F_GETFD) & FD_CLOEXEC);

  Fd client{ConnectLoopback(port, 10000)};
  ASSERT_GE(client.fd, 0);
  EXPECT_FALSE(fcntl(client.fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(client.fd, F_GETFD) & FD_CLOEXEC);
  Fd server{accept(listener.fd, nullptr, nullptr)};
  ASSERT_GE(server.fd, 0);
  ASSERT_EQ(send(client.fd, "ping", 4, MSG_NOSIGNAL), 4);
  char got[4] = {};
  // A stream may deliver the four bytes in parts; MSG_WAITALL waits for all of them.
  ASSERT_EQ(recv(server.fd, got, sizeof got, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(got, 4), "ping");
}

TEST(LoopbackSocket, APortInUseIsRefusedAndLeavesTheBoundPortAlone) {
  uint16_t port = 0;
  Fd first{ListenLoopback(0, 4, &port)};
  ASSERT_GE(first.fd, 0);
  // The 7 is a sentinel: a failed listen must not write the port.
  uint16_t again = 7;
  Fd second{ListenLoopback(port, 4, &again)};
  const int error = errno;
  EXPECT_EQ(second.fd, -1);
  EXPECT_EQ(error, EADDRINUSE);
  EXPECT_EQ(again, 7);
}

TEST(LoopbackSocket, AClosedPortRefusesConnectsAndStaysTaken) {
  const uint16_t closed = ClosedLoopbackPort();
  ASSERT_NE(closed, 0);
  EXPECT_NE(ClosedLoopbackPort(), closed);  // each call holds a port of its own
  Fd refused{ConnectLoopback(closed, 10000)};
  const int error = errno;
  EXPECT_EQ(refused.fd, -1);
  EXPECT_EQ(error, ECONNREFUSED);
  uint16_t port = 0;
  Fd listener{ListenLoopback(closed, 4, &port)};
  EXPECT_EQ(listener.fd, -1);  // still held by the bound socket
}

TEST(LoopbackSocket, AFreePortCanBeListenedOnAfterwards) {
  const uint16_t free = FreeLoopbackPort();
  ASSERT_NE(free, 0);
  uint16_t port = 0;
  Fd listener{ListenLoopback(free, 4, &port)};
  ASSERT_GE(listener.fd, 0);
  EXPECT_EQ(port, free);
}

// A listener whose accept queue is full drops further attempts: the connect
// neither completes nor is refused, and the bound ends it.
TEST(LoopbackSocket, AConnectThatIsNeverAnsweredEndsAtItsBound) {
  uint16_t port = 0;
  // With a backlog of 0 Linux still queues a connection, which is why at least one connect
  // succeeds before the timeouts begin.
  Fd listener{ListenLoopback(0, 0, &port)};
  ASSERT_GE(listener.fd, 0);
  std::vector<Fd> queued;
  bool timedOut = false;
  // Nothing is accepted, so the queue fills after a few rounds; 16 is only a limit that keeps the
  // loop finite.
  for (int i = 0; i < 16 && !timedOut; ++i) {
    const int fd = ConnectLoopback(port, 300);
    const int error = errno;
    if (fd >= 0) {
      queued.emplace_back(fd);
    } else {
      ASSERT_EQ(error, ETIMEDOUT);
      timedOut = true;
    }
  }
  EXPECT_TRUE(timedOut);
  EXPECT_FALSE(queued.empty());
}

}  // namespace
}  // namespace qx
