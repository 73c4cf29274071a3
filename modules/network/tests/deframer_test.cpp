// The quote connector's de-framer and router, fed directly without a socket.

#include <zlib.h>

#include <numeric>
#include <random>

#include "modules/network/tests/test_support.h"

namespace nettest {
namespace {

using namespace qx::quotewire;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A quote connector whose router only records the packets.
class RecordingDeframer : public CQuoteConnector {
 public:
  RecordingDeframer() : CQuoteConnector(nullptr) {}
  ~RecordingDeframer() override = default;
  void OnPacket(PacketBuffer& packet) override {
    packets.emplace_back(packet.data, packet.data + packet.length);
  }
  void Feed(const Bytes& bytes) { OnReceiveData(bytes.data(), static_cast<int>(bytes.size())); }
  // Feeds the stream in pieces that end at the given offsets.
  void FeedSplit(const Bytes& bytes, std::initializer_list<size_t> cuts) {
    size_t start = 0;
    for (size_t cut : cuts) {
      OnReceiveData(bytes.data() + start, static_cast<int>(cut - start));
      start = cut;
    }
    OnReceiveData(bytes.data() + start, static_cast<int>(bytes.size() - start));
  }
  std::vector<Bytes> packets;
};

class DeframerTest : public NetworkTest {};

TEST_F(DeframerTest, FrameSplitAtEveryPointIsOnePacket) {
  const Bytes packet = Request(500, 42, 37);
  const Bytes stream = Concat({Frame(packet), Frame(Request(501, 43, 8))});
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    for (size_t second = cut; second < stream.size(); second += 5) {
      RecordingDeframer deframer;
      deframer.FeedSplit(stream, {cut, second});
      ASSERT_EQ(deframer.packets.size(), 2u) << cut << "/" << second;
      EXPECT_EQ(deframer.packets[0], packet);
    }
  }
  RecordingDeframer bytewise;
  for (uint8_t b : stream) bytewise.Feed(Bytes{b});
  ASSERT_EQ(bytewise.packets.size(), 2u);
  EXPECT_EQ(bytewise.packets[0], packet);
}

Bytes Text(const char* text) {
  return Bytes(text, text + strlen(text));
}

Bytes I32(int32_t v) {
  Bytes b(4);
  PutI32(b, 0, v);
  return b;
}

// Feeds `stream` in pieces that end at the sorted offsets `cuts`.
std::vector<Bytes> Deliveries(const Bytes& stream, const std::vector<size_t>& cuts) {
  RecordingDeframer deframer;
  size_t start = 0;
  for (size_t cut : cuts) {
    deframer.Feed(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(start),
                        stream.begin() + static_cast<std::ptrdiff_t>(cut)));
    start = cut;
  }
  deframer.Feed(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(start), stream.end()));
  return deframer.packets;
}

TEST_F(DeframerTest, DeliveriesDoNotDependOnWhereReadsEnd) {
  const Bytes p1 = Request(500, 1, 21), p2 = Request(501, 2, 9);
  // Broken-off magics ahead of frames and of junk that a magic completed
  // across a read boundary would turn into a packet ("20" + "X03"), a magic
  // broken off by the start of a real one ("2002003"), an empty frame, and a
  // partial magic at the very end.
  const Bytes stream =
      Concat({Frame(p1), Text("20X03"), I32(5), Text("abcde"), Text("200"), Frame(p2), Text("2002003"),
              I32(3), Text("xyz"), Text("2X"), FrameHeader(0), Text("20"), Frame(p1), Text("200")});
  const std::vector<Bytes> expected = {p1, p2, Text("xyz"), p1};
  ASSERT_EQ(Deliveries(stream, {}), expected);
  // The case of the first junk on its own: "20" in one read, "X03..." in the next.
  EXPECT_TRUE(Deliveries(Concat({Text("20X03"), I32(5), Text("abcde")}), {2}).empty());
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    ASSERT_EQ(Deliveries(stream, {cut}), expected) << "cut at " << cut;
    for (size_t second = cut + 1; second < stream.size(); ++second) {
      ASSERT_EQ(Deliveries(stream, {cut, second}), expected) << "cuts at " << cut << ", " << second;
    }
  }
  std::vector<size_t> everyByte(stream.size() - 1);
  std::iota(everyByte.begin(), everyByte.end(), size_t{1});
  EXPECT_EQ(Deliveries(stream, everyByte), expected);
}

TEST_F(DeframerTest, LongStreamInRandomPiecesGivesTheSamePackets) {
  // Frames between junk made of magic bytes (never the whole magic), so
  // that false starts fall on every kind of read boundary.
  std::mt19937 random(20030);
  Bytes stream;
  std::vector<Bytes> expected;
  const uint8_t junkBytes[] = {'2', '0', '0', '3', 'X', 0};
  for (int i = 0; i < 200; ++i) {
    Bytes junk(random() % 12);
    for (uint8_t& b : junk) b = junkBytes[random() % std::size(junkBytes)];
    for (size_t j = 0; j + 4 <= junk.size(); ++j) {
      if (memcmp(junk.data() + j, "2003", 4) == 0) junk[j + 3] = 'X';
    }
    const Bytes packet = Request(static_cast<uint16_t>(600 + i), i, 8 + random() % 40);
    stream = Concat({stream, junk, Frame(packet)});
    expected.push_back(packet);
  }
  stream = Concat({stream, Text("20")});
  ASSERT_EQ(Deliveries(stream, {}), expected);
  for (int round = 0; round < 300; ++round) {
    std::vector<size_t> cuts;
    for (size_t at = 1 + random() % 16; at < stream.size(); at += 1 + random() % 16) cuts.push_back(at);
    ASSERT_EQ(Deliveries(stream, cuts), expected) << "round " << round;
  }
}

TEST_F(DeframerTest, GarbageAndFalseMagicStartsAreSkipped) {
  const Bytes packet = Request(500, 1, 12);
  const struct {
    Bytes garbage;
    size_t packets;
  } cases[] = {
      {{'2', '0'}, 1},           {{'x', '2', '0', '0'}, 1},
      {{'2', '0', '0', '2'}, 1}, {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
      {Bytes(10000, 0xAB), 1},
  };
  for (const auto& c : cases) {
    RecordingDeframer deframer;
    deframer.Feed(Concat({c.garbage, Frame(packet)}));
    ASSERT_EQ(deframer.packets.size(), c.packets);
    EXPECT_EQ(deframer.packets[0], packet);
  }
}

TEST_F(DeframerTest, EmptyFrameYieldsNothingAndTheNextIsRead) {
  RecordingDeframer deframer;
  const Bytes packet = Request(500, 2, 9);
  deframer.Feed(Concat({FrameHeader(0), Frame(packet), FrameHeader(0)}));
  deframer.Feed(Frame(packet));
  ASSERT_EQ(deframer.packets.size(), 2u);
  EXPECT_EQ(deframer.packets[1], packet);
}

TEST_F(DeframerTest, RejectedLengthIsReadAgainOneByteFurtherOn) {
  // A refused length keeps the magic and moves the length window one byte on:
  // with one 00 byte after it, the window is the refused length's last three
  // bytes and that 00.
  const struct {
    int32_t refused;
    int32_t next;
  } cases[] = {
      {104857600, 0x00064000},   // 00 00 40 06 | 00: one past the largest length
      {INT32_MIN, 0x00800000},   // 00 00 00 80 | 00: negative
      {0x7FFFFFFF, 0x007FFFFF},  // FF FF FF 7F | 00
  };
  for (const auto& c : cases) {
    const Bytes body = Request(500, 0, static_cast<size_t>(c.next));
    RecordingDeframer deframer;
    deframer.FeedSplit(Concat({FrameHeader(c.refused), Bytes{0x00}, body}), {6, 9, 5000});
    ASSERT_EQ(deframer.packets.size(), 1u) << c.refused;
    EXPECT_EQ(deframer.packets[0], body);
  }
}

TEST_F(DeframerTest, AlternativeReplyIsReadAfterARawRequest) {
  const std::string text = "errno=0\nfield=value\n";
  const Bytes reply = AltReply(text);
  const Bytes junk = {1, 2, 3, 4, 5, 6};
  const Bytes next = Request(500, 9, 16);
  // Six junk bytes are dropped, then the reply, then an ordinary frame.
  const Bytes stream = Concat({junk, reply, Frame(next)});
  for (size_t cut = 1; cut < stream.size(); cut += 3) {
    RecordingDeframer deframer;
    ASSERT_EQ(deframer.QueueRequest(RawRequest(Bytes{7, 7}).data(), 22), QUOTE_RAW_REQUEST_KEY);
    deframer.FeedSplit(stream, {cut});
    ASSERT_EQ(deframer.packets.size(), 2u) << cut;
    const Bytes& record = deframer.packets[0];
    ASSERT_EQ(record.size(), 20 + text.size());
    EXPECT_EQ(PacketType(record), 0);
    EXPECT_EQ(record[2], 0xFF);
    EXPECT_EQ(PacketKey(record), QUOTE_RAW_REQUEST_KEY);
    EXPECT_EQ(GetI32(record.data() + 16), static_cast<int32_t>(text.size()));
    EXPECT_EQ(std::string(record.begin() + 20, record.end()), text);
    EXPECT_EQ(deframer.packets[1], next);
  }
}

// Whole frames the server sends before the reply to a raw request are
// de-framed as any other, whatever their length and wherever the reads end;
// the reply after them is still found.
TEST_F(DeframerTest, FramesBeforeTheAlternativeReplyAreRoutedAndTheReplyFound) {
  const std::string text = "errno=0\n";
  for (size_t size : {1u, 6u, 23u, 4000u}) {
    Bytes early = Bytes(size, 0x41);
    if (size >= 8) early = Request(500, 7, size);
    const Bytes stream = Concat({Frame(early), Frame(early), AltReply(text)});
    for (size_t cut = 1; cut < stream.size(); cut += size < 100 ? 1 : 97) {
      RecordingDeframer deframer;
      ASSERT_EQ(deframer.QueueRequest(RawRequest(Bytes{7, 7}).data(), 22), QUOTE_RAW_REQUEST_KEY);
      deframer.FeedSplit(stream, {cut});
      ASSERT_EQ(deframer.packets.size(), 3u) << size << " cut " << cut;
      EXPECT_EQ(deframer.packets[0], early);
      EXPECT_EQ(deframer.packets[1], early);
      const Bytes& record = deframer.packets[2];
      EXPECT_EQ(PacketKey(record), QUOTE_RAW_REQUEST_KEY);
      EXPECT_EQ(std::string(record.begin() + 20, record.end()), text) << size << " cut " << cut;
    }
  }
}

TEST_F(DeframerTest, ShortOrOversizedAlternativeReplies) {
  {
    // Shorter than its 24-byte head: a record without data.
    RecordingDeframer deframer;
    deframer.QueueRequest(RawRequest(Bytes{1}).data(), 21);
    Bytes reply(6, 0);
    PutU16(reply, 0, QUOTE_ALT_REPLY_MAGIC);
    PutI32(reply, 2, 10);
    deframer.Feed(Concat({reply, Bytes(10, 'q')}));
    ASSERT_EQ(deframer.packets.size(), 1u);
    EXPECT_EQ(deframer.packets[0].size(), 20u);
    EXPECT_EQ(GetI32(deframer.packets[0].data() + 16), 0);
  }
  {
    // A length no reply may have is dropped like junk; the real reply after it is read.
    RecordingDeframer deframer;
    deframer.QueueRequest(RawRequest(Bytes{1}).data(), 21);
    Bytes huge(6, 0);
    PutU16(huge, 0, QUOTE_ALT_REPLY_MAGIC);
    PutI32(huge, 2, -1);
    deframer.Feed(Concat({huge, AltReply("ok")}));
    ASSERT_EQ(deframer.packets.size(), 1u);
    EXPECT_EQ(std::string(deframer.packets[0].begin() + 20, deframer.packets[0].end()), "ok");
  }
}

TEST_F(DeframerTest, RawRequestRecordsAreChecked) {
  RecordingDeframer deframer;
  Bytes record = RawRequest(Bytes{1, 2, 3});
  // A data length beyond the record, a negative one, or a record too short to hold it.
  for (int32_t length : {4, 1000, -3, 0}) {
    Bytes bad = record;
    PutI32(bad, 16, length);
    EXPECT_EQ(deframer.QueueRequest(bad.data(), static_cast<int>(bad.size())), -1) << length;
  }
  EXPECT_EQ(deframer.QueueRequest(record.data(), 19), -1);
  EXPECT_EQ(deframer.QueueRequest(record.data(), static_cast<int>(record.size())), QUOTE_RAW_REQUEST_KEY);
}

// ---- router ----

class RouterTest : public NetworkTest {
 protected:
  void Route(CQuoteConnector& connector, const Bytes& bytes) {
    PacketBuffer packet;
    ASSERT_TRUE(packet.Allocate(static_cast<int>(bytes.size())));
    memcpy(packet.data, bytes.data(), bytes.size());
    connector.OnPacket(packet);
  }
};

TEST_F(RouterTest, SessionPacketsAndNotices) {
  QuotePtr connector(new CQuoteConnector(&OnNotice));
  connector->SetServerType(7);
  Route(*connector, SessionPacket(0, 1, 99));
  EXPECT_EQ(connector->GetSessionValue(), 99);
  // Too short to carry a value: nothing is read past its end.
  Bytes shortSession = SessionPacket(0, 1, 55);
  shortSession.resize(22);
  Route(*connector, shortSession);
  EXPECT_EQ(connector->GetSessionValue(), 99);
  Route(*connector, Bytes{0x02, 0x0F});
  Route(*connector, Bytes{0x13});
  EXPECT_TRUE(Notices().Notices().empty());
  Route(*connector, SessionPacket(0, -1, 0));
  EXPECT_EQ(connector->GetSessionValue(), 0);
  Route(*connector, Bytes{0x13, 0x01});  // a notice of type 275 may be just its type
  auto notices = Notices().Notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].nEventCode, CONNECT_EVENT_SESSION_ENDED);
  EXPECT_EQ(notices[1].nEventCode, CONNECT_EVENT_NOTICE);
  EXPECT_EQ(notices[1].nServerType, 7);
}

TEST_F(RouterTest, CompressedPacketsThatCannotBeExpandedRaiseEvent13) {
  QuotePtr connector(new CQuoteConnector(&OnNotice));
  const Bytes packet = Request(500, 0, 100);
  Bytes truncated = Compress(packet);
  truncated.resize(11);
  Bytes noZlib = Compress(packet);
  std::fill(noZlib.begin() + 12, noZlib.end(), 0x55);
  Bytes zeroSizes = Compress(packet);
  PutI32(zeroSizes, 4, 0);
  const Bytes bad[] = {truncated, noZlib, zeroSizes, Compress(packet, {0, 1}), Compress(packet, {1, 0})};
  for (const Bytes& b : bad) Route(*connector, b);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "通讯库错误！类型：行情，T10120"), 1);
  std::string text;
  EXPECT_EQ(connector->GetLastErrorText(text), "T10120");
  connector.reset();
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "通讯库事件13另有4次未记录"), 1);
}

TEST_F(RouterTest, RequestKeys) {
  QuotePtr connector(new CQuoteConnector(nullptr));
  Bytes heartbeat = {0x05, 0x09, 0xFE, 0x00};  // 2309: -2 whatever follows
  EXPECT_EQ(connector->GetRequestKey(heartbeat.data(), 4), -2);
  EXPECT_EQ(connector->GetRequestKey(Request(100, 77).data(), 16), 77);
  EXPECT_EQ(connector->GetRequestKey(Request(100, 77).data(), 7), 0);
  EXPECT_EQ(connector->GetRequestKey(nullptr, 16), 0);
}

TEST_F(RouterTest, PacketBufferAllocation) {
  PacketBuffer buffer;
  EXPECT_FALSE(buffer.Allocate(0));
  EXPECT_EQ(buffer.data, nullptr);
  buffer.requestKey = 12;  // set before the first allocation: kept
  ASSERT_TRUE(buffer.Allocate(5));
  EXPECT_EQ(buffer.requestKey, 12);
  EXPECT_EQ(buffer.length, 5);
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(buffer.data[i], 0);
  buffer.position = 3;
  EXPECT_FALSE(buffer.Allocate(0));  // frees and clears every field
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.requestKey, 0);
  EXPECT_EQ(buffer.position, 0);
  EXPECT_FALSE(buffer.Allocate(-4));
  EXPECT_FALSE(buffer.Allocate(INT_MAX));
}

TEST_F(RouterTest, RequestIdsWrapPastMinusTwoToOne) {
  struct IdConnector : CQuoteConnector {
    IdConnector() : CQuoteConnector(nullptr) {}
    void SetId(int id) { m_nRequestId = id; }
  };
  auto* connector = new IdConnector;
  EXPECT_EQ(connector->GetNextRequestId(), 1);
  connector->SetId(INT_MAX);
  EXPECT_EQ(connector->GetNextRequestId(), INT_MIN);
  connector->SetId(-3);
  EXPECT_EQ(connector->GetNextRequestId(), -2);
  EXPECT_EQ(connector->GetNextRequestId(), 1);
  connector->Destroy();
}

}  // namespace
}  // namespace nettest
