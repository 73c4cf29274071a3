// The quote-server stand-in, driven by a plain blocking socket.

#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "standins/servers/quoteserver/quote_server.h"

namespace {

using namespace qx::quotewire;

constexpr int kConnectMs = 10000;

// Loops because TCP may deliver a reply in pieces. A closed connection or an error gives false,
// with out already resized.
bool ReadExactly(int fd, Bytes& out, size_t size) {
  out.resize(size);
  size_t got = 0;
  while (got < size) {
    ssize_t n = recv(fd, out.data() + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

TEST(QuoteServerTest, EchoesFramesAndAnswersRawRequests) {
  qx::QuoteServer server;
  ASSERT_TRUE(server.Start());
  int fd = qx::ConnectLoopback(server.port(), kConnectMs);
  ASSERT_GE(fd, 0);
  const Bytes packet = MakePacket(100, 9, Bytes{1, 2, 3});
  const Bytes frame = Frame(packet);
  // Sent in two pieces: the server assembles the frame.
  ASSERT_EQ(send(fd, frame.data(), 5, 0), 5);
  // The first 5 bytes end inside the header, before the length is complete, so the server must
  // keep them until these arrive.
  ASSERT_EQ(send(fd, frame.data() + 5, frame.size() - 5, 0), static_cast<ssize_t>(frame.size() - 5));
  Bytes reply;
  ASSERT_TRUE(ReadExactly(fd, reply, frame.size()));
  EXPECT_EQ(reply, frame);

  Bytes raw(6, 0);
  PutU16(raw, 0, kAltReplyMagic);
  // The length covers only the three bytes after the 6-byte header.
  PutI32(raw, 2, 3);
  raw.insert(raw.end(), {'a', 'b', 'c'});
  ASSERT_EQ(send(fd, raw.data(), raw.size(), 0), static_cast<ssize_t>(raw.size()));
  const Bytes expected = AltReply("errno=0\n");
  ASSERT_TRUE(ReadExactly(fd, reply, expected.size()));
  EXPECT_EQ(reply, expected);
  // Requests are recorded before the handler answers, so with both replies read this is already
  // satisfied. One reader served both, which fixes their order below.
  ASSERT_TRUE(server.WaitRequests(2, 5000));
  auto requests = server.Requests();
  EXPECT_EQ(requests[0].packet, packet);
  EXPECT_TRUE(requests[1].raw);
  EXPECT_EQ(requests[1].packet, (Bytes{'a', 'b', 'c'}));
  close(fd);
}

TEST(QuoteServerTest, WireHelpersWriteTheDocumentedFields) {
  const Bytes packet = MakePacket(258, -5, Bytes(100, 'x'));
  EXPECT_EQ(PacketType(packet), 258);
  EXPECT_EQ(PacketKey(packet), -5);
  const Bytes frame = Frame(packet);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{'2', '0', '0', '3'}));
  EXPECT_EQ(GetI32(frame.data() + 4), 108);
  // The deltas falsify the size fields only: the first reads 3 too high and the second 107 instead
  // of 108. The zlib data is intact, so it still expands to the whole packet.
  const Bytes zipped = Compress(packet, {3, -1});
  EXPECT_EQ(GetU16(zipped.data()), kCompressedType);
  EXPECT_EQ(GetI32(zipped.data() + 4), static_cast<int32_t>(zipped.size() - 12 + 3));
  EXPECT_EQ(GetI32(zipped.data() + 8), 107);
  Bytes expanded(108);
  uLongf size = expanded.size();
  ASSERT_EQ(uncompress(expanded.data(), &size, zipped.data() + 12, zipped.size() - 12), Z_OK);
  EXPECT_EQ(expanded, packet);
  const Bytes session = SessionPacket(3, 1, 77);
  EXPECT_EQ(session.size(), 24u);
  EXPECT_EQ(GetI32(session.data() + 16), 1);
  EXPECT_EQ(GetI32(session.data() + 20), 77);
}

TEST(QuoteServerTest, StalledListenerNeitherAcceptsNorRefuses) {
  qx::StalledListener listener;
  ASSERT_TRUE(listener.Start());
  // Neither completed nor refused within the bound.
  int fd = qx::ConnectLoopback(listener.port(), 300);
  // Saved at once, before the assertions can make calls that change errno.
  const int error = errno;
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(error, ETIMEDOUT);
  if (fd >= 0) close(fd);

  // For contrast, a closed port also gives -1, but by refusing the connection, so the long timeout
  // is not expected to run out.
  fd = qx::ConnectLoopback(qx::ClosedLoopbackPort(), kConnectMs);
  EXPECT_EQ(fd, -1);
}

}  // namespace
