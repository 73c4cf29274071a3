// The quote connector over real loopback sockets against the quote-server stand-in.

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "modules/network/tests/test_support.h"

namespace nettest {
namespace {

using namespace qx::quotewire;
using namespace std::chrono_literals;

class QuoteConnectorTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    server_.Stop();
    NetworkTest::TearDown();
  }
  // Opens a connector with the A and B receive callbacks and its server session.
  QuotePtr Open() {
    QuotePtr connector = OpenQuote(server_.port());
    if (connector) {
      connector->AddRecvCallback(&RecvA);
      connector->AddRecvCallback(&RecvB);
      session_ = server_.WaitSession(0, 5000);
    }
    return connector;
  }

  qx::QuoteServer server_;
  std::shared_ptr<qx::QuoteSession> session_;
};

TEST_F(QuoteConnectorTest, SynchronousRequestGetsItsReply) {
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  for (size_t size : {8u, 64u, 10240u, 70000u}) {
    Bytes request = Request(100, connector->GetNextRequestId(), size);
    auto reply = Call(*connector, request, 5000);
    ASSERT_TRUE(reply) << size;
    EXPECT_EQ(*reply, request);
  }
  // The server saw exactly the framed requests.
  ASSERT_TRUE(server_.WaitRequests(4, 5000));
  EXPECT_EQ(server_.Requests()[3].packet.size(), 70000u);
  EXPECT_TRUE(ReceivedA().Packets().empty());
}

TEST_F(QuoteConnectorTest, ConcurrentWaitersEachGetTheirOwnKey) {
  // The server holds the first request and answers both in reverse order.
  std::mutex lock;
  std::vector<Bytes> held;
  server_.SetHandler([&](qx::QuoteSession& session, const qx::QuoteRequest& request) {
    std::lock_guard<std::mutex> guard(lock);
    held.push_back(request.packet);
    if (held.size() == 2) {
      session.SendFrame(held[1]);
      session.SendFrame(held[0]);
    }
  });
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  Bytes first = Request(100, 11, 40);
  Bytes second = Request(100, 22, 50);
  auto a = std::async(std::launch::async, [&] { return Call(*connector, first, 5000); });
  ASSERT_TRUE(server_.WaitRequests(1, 5000));
  auto b = std::async(std::launch::async, [&] { return Call(*connector, second, 5000); });
  auto replyA = a.get();
  auto replyB = b.get();
  ASSERT_TRUE(replyA && replyB);
  EXPECT_EQ(*replyA, first);
  EXPECT_EQ(*replyB, second);
}

TEST_F(QuoteConnectorTest, ManyThreadsWaitingAtOnceAllGetTheirReplies) {
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  std::vector<std::future<bool>> calls;
  for (int t = 0; t < 8; ++t) {
    calls.push_back(std::async(std::launch::async, [&, t] {
      for (int i = 0; i < 50; ++i) {
        Bytes request = Request(100, 1000 * (t + 1) + i, 32 + i);
        auto reply = Call(*connector, request, 5000);
        if (!reply || *reply != request) return false;
      }
      return true;
    }));
  }
  for (auto& call : calls) EXPECT_TRUE(call.get());
}

TEST_F(QuoteConnectorTest, LateReplyGoesToTheCallbacksAndLaterWaitsDoNotSpin) {
  std::promise<std::shared_ptr<qx::QuoteSession>> heldSession;
  std::atomic<int> seen{0};
  server_.SetHandler([&](qx::QuoteSession& session, const qx::QuoteRequest& request) {
    if (seen.fetch_add(1) == 0) return;  // the first request is answered later by the test
    qx::QuoteServer::Echo(session, request);
  });
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  Bytes late = Request(100, 7, 24);
  EXPECT_FALSE(Call(*connector, late, 200));
  std::string text;
  EXPECT_EQ(connector->GetLastErrorText(text), "T10119");
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "通讯库错误！类型：行情，T10119"), 1);

  // The late reply is not kept for a waiter that is gone: the callbacks get it.
  ASSERT_TRUE(session_->SendFrame(late));
  ASSERT_TRUE(ReceivedA().WaitCount(1, 5000));
  EXPECT_EQ(ReceivedA().Packets()[0].data, late);
  EXPECT_EQ(ReceivedA().Packets()[0].key, 7);

  // A later request with the same key is answered normally, and nothing of
  // the late reply is left for a later wait (what a timed-out wait costs in
  // CPU is measured by the network benchmark).
  auto reply = Call(*connector, late, 5000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, late);
  server_.SetHandler(&qx::QuoteServer::Silent);
  EXPECT_FALSE(Call(*connector, late, 200));
  EXPECT_EQ(ReceivedA().Packets().size(), 1u);
}

TEST_F(QuoteConnectorTest, PushedPacketsReachEveryCallbackInOrder) {
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  std::vector<Bytes> pushed;
  for (int i = 0; i < 200; ++i) pushed.push_back(Request(500, i % 3 == 0 ? 0 : 90000 + i, 16 + i));
  Bytes stream;
  for (const Bytes& packet : pushed) {
    Bytes frame = Frame(packet);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(session_->Send(stream));
  ASSERT_TRUE(ReceivedA().WaitCount(pushed.size(), 5000));
  ASSERT_TRUE(ReceivedB().WaitCount(pushed.size(), 5000));
  for (RecvRecorder* recorder : {&ReceivedA(), &ReceivedB()}) {
    auto packets = recorder->Packets();
    ASSERT_EQ(packets.size(), pushed.size());
    for (size_t i = 0; i < pushed.size(); ++i) {
      EXPECT_EQ(packets[i].data, pushed[i]);
      EXPECT_EQ(packets[i].key, PacketKey(pushed[i]));
      EXPECT_EQ(packets[i].connector, connector.get());
      EXPECT_EQ(packets[i].size, static_cast<int>(sizeof(RecvNotice)));
      EXPECT_TRUE(packets[i].terminated) << i;
    }
  }
}

// A quote connector that records the thread of every socket read it de-frames.
class ReadThreadConnector : public CQuoteConnector {
 public:
  ReadThreadConnector() : CQuoteConnector(&OnNotice) {}
  void OnReceiveData(const void* data, int length) override {
    {
      std::lock_guard<std::mutex> guard(lock);
      threads.push_back(std::this_thread::get_id());
    }
    CQuoteConnector::OnReceiveData(data, length);
  }
  std::mutex lock;
  std::vector<std::thread::id> threads;
};

TEST_F(QuoteConnectorTest, ACallerReadsItsOwnReplyOnItsThread) {
  std::unique_ptr<ReadThreadConnector, DestroyConnector> connector(new ReadThreadConnector);
  ConnectInfo site = Site("s", "127.0.0.1", server_.port());
  ASSERT_EQ(connector->Open(1, &site, nullptr, 0), 1);
  ASSERT_TRUE(server_.WaitSession(0, 5000));
  // Replies within one read and across many (70000 bytes take several).
  for (size_t size : {8u, 64u, 10240u, 70000u, 64u}) {
    Bytes request = Request(100, connector->GetNextRequestId(), size);
    auto reply = Call(*connector, request, 5000);
    ASSERT_TRUE(reply) << size;
    EXPECT_EQ(*reply, request);
  }
  std::lock_guard<std::mutex> guard(connector->lock);
  ASSERT_FALSE(connector->threads.empty());
  for (std::thread::id id : connector->threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(QuoteConnectorTest, PushesAroundRepliesReachTheCallbacksInOrderWhoeverReadsThem) {
  // Each request is answered between pushes numbered in the order sent,
  // some in the same write as the reply, some in writes of their own.
  constexpr int kThreads = 4;
  constexpr int kRequests = 50;
  constexpr int32_t kFirstPush = 1000000;
  std::atomic<int32_t> next{kFirstPush};
  server_.SetHandler([&](qx::QuoteSession& session, const qx::QuoteRequest& request) {
    session.SendFrame(Request(500, next++, 3000));
    Bytes together = Frame(Request(500, next++, 24));
    const Bytes reply = Frame(request.packet);
    together.insert(together.end(), reply.begin(), reply.end());
    session.Send(together);
    session.SendFrame(Request(500, next++, 40));
  });
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  std::vector<std::future<bool>> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.push_back(std::async(std::launch::async, [&connector, t] {
      for (int i = 0; i < kRequests; ++i) {
        const Bytes request = Request(100, t * kRequests + i + 1, 32 + i);
        auto reply = Call(*connector, request, 10000);
        if (!reply || *reply != request) return false;
      }
      return true;
    }));
  }
  for (auto& caller : callers) EXPECT_TRUE(caller.get());
  const size_t pushes = 3 * kThreads * kRequests;
  ASSERT_TRUE(ReceivedA().WaitCount(pushes, 10000));
  auto packets = ReceivedA().Packets();
  ASSERT_EQ(packets.size(), pushes);
  for (size_t i = 0; i < pushes; ++i) EXPECT_EQ(packets[i].key, kFirstPush + static_cast<int32_t>(i)) << i;
}

TEST_F(QuoteConnectorTest, CompressedReplyIsExpanded) {
  server_.SetHandler([](qx::QuoteSession& session, const qx::QuoteRequest& request) {
    Bytes reply = request.packet;
    reply.resize(20000, 'z');  // compresses well
    session.SendFrame(Compress(reply));
  });
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  Bytes request = Request(100, 5, 64);
  auto reply = Call(*connector, request, 5000);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->size(), 20000u);
  EXPECT_TRUE(std::equal(request.begin(), request.end(), reply->begin()));
  EXPECT_EQ((*reply)[19999], 'z');
}

TEST_F(QuoteConnectorTest, FixedKeyTypesReachTheirWaiters) {
  // Each answer carries an unrelated key; its type decides the key it is waited for under.
  const std::pair<uint16_t, int32_t> fixed[] = {{258, 2}, {269, 3}, {264, 4}, {263, 5}};
  server_.SetHandler([&](qx::QuoteSession& session, const qx::QuoteRequest& request) {
    const int32_t key = PacketKey(request.packet);
    for (auto [type, fixedKey] : fixed) {
      if (fixedKey == key) session.SendFrame(MakePacket(type, 777, Bytes{1, 2, 3}));
    }
  });
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  for (auto [type, key] : fixed) {
    auto reply = Call(*connector, Request(100, key), 5000);
    ASSERT_TRUE(reply) << type;
    EXPECT_EQ(PacketType(*reply), type);
    EXPECT_EQ(PacketKey(*reply), key);
  }
  // Without a waiter the same packet goes to the callbacks under its fixed key.
  ASSERT_TRUE(session_->SendFrame(MakePacket(264, 777)));
  ASSERT_TRUE(ReceivedA().WaitCount(1, 5000));
  EXPECT_EQ(ReceivedA().Packets()[0].key, 4);
}

TEST_F(QuoteConnectorTest, SessionPacketAndNoticeRaiseOwnerEvents) {
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  EXPECT_EQ(connector->GetSessionValue(), 0);
  ASSERT_TRUE(session_->SendFrame(SessionPacket(0, 1, 4242)));
  ASSERT_TRUE(ReceivedA().WaitCount(1, 5000));
  EXPECT_EQ(connector->GetSessionValue(), 4242);
  EXPECT_TRUE(Notices().Notices().empty());

  ASSERT_TRUE(session_->SendFrame(MakePacket(QUOTE_PACKET_NOTICE, 0)));
  ASSERT_TRUE(session_->SendFrame(SessionPacket(0, -1, 0)));
  ASSERT_TRUE(ReceivedA().WaitCount(3, 5000));  // both packets are routed as well
  ASSERT_TRUE(Notices().WaitCount(2, 5000));
  auto notices = Notices().Notices();
  EXPECT_EQ(notices[0].nEventCode, CONNECT_EVENT_NOTICE);
  EXPECT_EQ(notices[1].nEventCode, CONNECT_EVENT_SESSION_ENDED);
  for (const auto& n : notices) {
    EXPECT_EQ(n.pConnector, connector.get());
    EXPECT_EQ(n.nServerType, 1);
  }
  EXPECT_EQ(connector->GetSessionValue(), 0);
}

TEST_F(QuoteConnectorTest, RawRequestGetsTheAlternativeReply) {
  server_.SetHandler([](qx::QuoteSession& session, const qx::QuoteRequest& request) {
    if (request.raw) {
      // A push that is not the reply is dropped six bytes at a time first.
      session.Send(Bytes{9, 9, 9, 9, 9, 9});
      session.Send(
          AltReply("errno=0\nname=" + std::string(request.packet.begin() + 24, request.packet.end())));
    }
  });
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  Bytes token(24, 0);
  PutU16(token, 0, 64001);
  std::string text = "account=12345\n";
  token.insert(token.end(), text.begin(), text.end());
  Bytes data = AltReply("");  // magic + length, then the request bytes
  data.resize(6);
  PutI32(data, 2, static_cast<int32_t>(token.size()));
  data.insert(data.end(), token.begin(), token.end());
  auto reply = Call(*connector, RawRequest(data), 5000);
  ASSERT_TRUE(reply);
  // Only the record's data went out, unframed.
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].raw);
  EXPECT_EQ(requests[0].packet, token);
  // The reply is routed as a raw-request record under key 100.
  const std::string expected = "errno=0\nname=account=12345\n";
  ASSERT_EQ(reply->size(), 20 + expected.size());
  EXPECT_EQ((*reply)[2], 0xFF);
  EXPECT_EQ(PacketKey(*reply), QUOTE_RAW_REQUEST_KEY);
  EXPECT_EQ(GetI32(reply->data() + 16), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(std::string(reply->begin() + 20, reply->end()), expected);
  // Framed traffic goes on afterwards.
  server_.SetHandler(&qx::QuoteServer::Echo);
  Bytes request = Request(100, 3);
  EXPECT_EQ(Call(*connector, request, 5000), request);
}

TEST_F(QuoteConnectorTest, RefusedTypeIsNotSent) {
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  EXPECT_FALSE(Call(*connector, Request(QUOTE_PACKET_REFUSED, 5), 1000));
  // Keys 0 and -1 cannot be waited for: nothing is sent for them either.
  EXPECT_FALSE(Call(*connector, Request(100, 0), 1000));
  EXPECT_FALSE(Call(*connector, Request(100, -1), 1000));
  Bytes request = Request(100, 6);
  EXPECT_EQ(Call(*connector, request, 5000), request);
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].packet, request);
}

TEST_F(QuoteConnectorTest, AsyncSendRepliesGoToTheCallbacks) {
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  Bytes request = Request(100, 31, 48);
  EXPECT_EQ(connector->AsyncSend(request.data(), static_cast<int>(request.size()), 3000), 0);
  EXPECT_EQ(connector->AsyncSend(nullptr, 10, -1), -1);
  ASSERT_TRUE(ReceivedA().WaitCount(1, 5000));
  EXPECT_EQ(ReceivedA().Packets()[0].data, request);
  EXPECT_EQ(ReceivedA().Packets()[0].key, 31);
}

TEST_F(QuoteConnectorTest, ServerClosingRaisesOneLostEvent) {
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  session_->Close();
  ASSERT_TRUE(Notices().WaitCount(1, 5000));
  auto notices = Notices().Notices();
  EXPECT_EQ(notices[0].nEventCode, CONNECT_EVENT_LOST);
  EXPECT_EQ(notices[0].pConnector, connector.get());
  std::string text;
  EXPECT_EQ(connector->GetLastErrorText(text), "T10114");
  EXPECT_TRUE(Logger().WaitCount(LOG_LEVEL_INFO, "通讯库错误！类型：行情，T10114", 1, 5000));
  // Requests written to the dead connection make the send thread fail as
  // well; the loss is still reported once.
  for (int key : {4, 5, 6}) EXPECT_FALSE(Call(*connector, Request(100, key, 20000), 200));
  EXPECT_EQ(Notices().CountOf(CONNECT_EVENT_LOST), 1);
}

TEST_F(QuoteConnectorTest, ClosingFailsAWaitAtOnce) {
  server_.SetHandler(&qx::QuoteServer::Silent);
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  auto call = std::async(std::launch::async, [&] { return Call(*connector, Request(100, 9), 60000); });
  ASSERT_TRUE(server_.WaitRequests(1, 5000));
  connector->CloseConn();
  ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(call.get());
  EXPECT_FALSE(connector->IsConnected());
  // A request on the closed connector fails at once as well: not by its
  // time-out (which would raise event 11).
  auto later = std::async(std::launch::async, [&] { return Call(*connector, Request(100, 10), 600000); });
  ASSERT_EQ(later.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(later.get());
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "T10119"), 0);
  // Closing by the owner is not a lost connection, and every thread ended in time.
  EXPECT_EQ(Notices().CountOf(CONNECT_EVENT_LOST), 0);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_ERROR, ""), 0);
}

// A quote connector that counts its writes to the socket.
class CountingSendConnector : public CQuoteConnector {
 public:
  CountingSendConnector() : CQuoteConnector(&OnNotice) {}
  int SendRaw(const char* data, int length, int timeoutMs) override {
    ++sends;
    return CQuoteConnector::SendRaw(data, length, timeoutMs);
  }
  std::atomic<int> sends{0};
};

TEST_F(QuoteConnectorTest, ClosingWhileSendingToAPeerThatStoppedReading) {
  // The server's reader blocks in its handler, so the client's socket fills up.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server_.SetHandler([released](qx::QuoteSession&, const qx::QuoteRequest&) { released.wait(); });
  std::unique_ptr<CountingSendConnector, DestroyConnector> connector(new CountingSendConnector);
  ConnectInfo site = Site("s", "127.0.0.1", server_.port());
  ASSERT_EQ(connector->Open(1, &site, nullptr, 0), 1);
  const Bytes big = Request(100, 0, 4 << 20);
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(connector->AsyncSend(big.data(), static_cast<int>(big.size()), -1), 0);
  }
  ASSERT_TRUE(server_.WaitRequests(1, 5000));
  // The send thread, blocked on the full socket, leaves at once: it neither
  // waits out its write time-out nor spins on the closed socket.
  const int sendsBefore = connector->sends.load();
  connector->CloseConn();
  EXPECT_LT(connector->sends.load() - sendsBefore, 10);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_ERROR, ""), 0);  // the send thread ended, none was left behind
  EXPECT_EQ(Notices().CountOf(CONNECT_EVENT_LOST), 0);
  release.set_value();
}

TEST_F(QuoteConnectorTest, UnansweredRawRequestDoesNotEatTheNextConnection) {
  server_.SetHandler(&qx::QuoteServer::Silent);
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  EXPECT_FALSE(Call(*connector, RawRequest(Bytes{0xBB, 0x1D, 1, 0, 0, 0, 'x'}), 200));
  connector->CloseConn();
  ASSERT_EQ(connector->Connect(0), 1);
  auto session = server_.WaitSession(1, 5000);
  ASSERT_TRUE(session);
  connector->AddRecvCallback(&RecvA);
  const Bytes push = Request(500, 0, 20);
  ASSERT_TRUE(session->SendFrame(push));
  ASSERT_TRUE(ReceivedA().WaitCount(1, 5000));
  EXPECT_EQ(ReceivedA().Packets()[0].data, push);
}

TEST_F(QuoteConnectorTest, DestroyFailsAWaitAndFreesTheConnectorAfterwards) {
  server_.SetHandler(&qx::QuoteServer::Silent);
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  CQuoteConnector* raw = connector.get();
  auto call = std::async(std::launch::async, [raw] { return Call(*raw, Request(100, 9), 60000); });
  ASSERT_TRUE(server_.WaitRequests(1, 5000));
  connector.reset();  // Destroy while the call waits
  ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(call.get());
}

// ---- hostile byte streams ----

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(QuoteConnectorTest, FramesSplitByteByByteAreAssembled) {
  server_.SetHandler([](qx::QuoteSession& session, const qx::QuoteRequest& request) {
    session.SendSplit(Frame(request.packet));
  });
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  Bytes request = Request(100, 12, 300);
  EXPECT_EQ(Call(*connector, request, 5000), request);
  Bytes pushA = Request(500, 0, 30), pushB = Request(501, 0, 9);
  ASSERT_TRUE(session_->SendSplit(Concat({Frame(pushA), Frame(pushB)})));
  ASSERT_TRUE(ReceivedA().WaitCount(2, 5000));
  EXPECT_EQ(ReceivedA().Packets()[0].data, pushA);
  EXPECT_EQ(ReceivedA().Packets()[1].data, pushB);
}

TEST_F(QuoteConnectorTest, GarbageBeforeAFrameIsSkipped) {
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  Bytes packet = Request(500, 0, 40);
  const Bytes noise[] = {
      {'2', '0'},                      // a stray start of the magic
      {'2', '0', '0'},                 // a longer one
      {0xFF, 0x00, 0x13, 'x', '3'},    // bytes that are no magic at all
      {'2', '2', '0', '2', '0', '0'},  // several false starts
  };
  for (const Bytes& garbage : noise) ASSERT_TRUE(session_->Send(Concat({garbage, Frame(packet)})));
  ASSERT_TRUE(ReceivedA().WaitCount(std::size(noise), 5000));
  for (const auto& received : ReceivedA().Packets()) EXPECT_EQ(received.data, packet);
  Bytes request = Request(100, 13);
  EXPECT_EQ(Call(*connector, request, 5000), request);
  EXPECT_EQ(ReceivedA().Packets().size(), std::size(noise));
}

TEST_F(QuoteConnectorTest, LengthOutOfRangeIsReadAgainOneByteOn) {
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  // 104857600 is one past the largest length: the next four bytes, one byte
  // further on (00 40 06 00), give 409600, and that many bytes make a packet.
  Bytes big = Request(500, 0, 409600);
  ASSERT_TRUE(session_->Send(Concat({FrameHeader(104857600), Bytes{0x00}, big})));
  Bytes after = Request(501, 0, 12);
  ASSERT_TRUE(session_->SendFrame(after));
  ASSERT_TRUE(ReceivedA().WaitCount(2, 5000));
  EXPECT_EQ(ReceivedA().Packets()[0].data, big);
  EXPECT_EQ(ReceivedA().Packets()[1].data, after);
  EXPECT_TRUE(connector->IsConnected());
  EXPECT_EQ(Notices().CountOf(CONNECT_EVENT_LOST), 0);
}

TEST_F(QuoteConnectorTest, CompressedPacketsThatLieAreDropped) {
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  Bytes packet = Request(500, 0, 3000);
  const CompressLie lies[] = {
      {0, 1},          // expands to fewer bytes than it says
      {0, -1},         // expands to more
      {100000, 0},     // compressed bytes beyond the packet
      {-5, 0},         // a stream cut short
      {0, 200000000},  // a size no frame may have
  };
  for (const CompressLie& lie : lies) ASSERT_TRUE(session_->SendFrame(Compress(packet, lie)));
  ASSERT_TRUE(session_->SendFrame(Compress(packet)));
  ASSERT_TRUE(ReceivedA().WaitCount(1, 5000));
  Bytes request = Request(100, 14);
  EXPECT_EQ(Call(*connector, request, 5000), request);
  auto received = ReceivedA().Packets();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].data, packet);
  std::string text;
  EXPECT_EQ(connector->GetLastErrorText(text), "T10120");
  EXPECT_TRUE(connector->IsConnected());
  // One line for the lot; the others are counted when the connection ends.
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "通讯库错误！类型：行情，T10120"), 1);
  connector.reset();
  EXPECT_EQ(
      Logger().Count(LOG_LEVEL_INFO, "通讯库事件13另有" + std::to_string(std::size(lies) - 1) + "次未记录"),
      1);
}

TEST_F(QuoteConnectorTest, ConnectionClosedMidFrame) {
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  Bytes frame = Frame(Request(500, 0, 5000));
  ASSERT_TRUE(session_->Send(frame.data(), frame.size() / 2));
  session_->Close();
  ASSERT_TRUE(Notices().WaitCount(1, 5000));
  EXPECT_EQ(Notices().Notices()[0].nEventCode, CONNECT_EVENT_LOST);
  EXPECT_TRUE(ReceivedA().Packets().empty());
}

// ---- callbacks and threads ----

std::promise<void>* g_entered = nullptr;
std::shared_future<void>* g_release = nullptr;
CConnector* g_closeFromCallback = nullptr;

int BlockingRecv(const char*, int) {
  if (g_entered) g_entered->set_value();
  g_entered = nullptr;
  if (g_release) g_release->wait();
  return 0;
}

int ClosingRecv(const char* notice, int size) {
  if (g_closeFromCallback) g_closeFromCallback->CloseConn();
  return RecvA(notice, size);
}

// A quote connector that reports its destruction.
class ObservedConnector : public CQuoteConnector {
 public:
  explicit ObservedConnector(std::promise<void>* destroyed)
      : CQuoteConnector(&OnNotice), destroyed_(destroyed) {}

 protected:
  ~ObservedConnector() override { destroyed_->set_value(); }

 private:
  std::promise<void>* destroyed_;
};

TEST_F(QuoteConnectorTest, CallbackThatNeverReturnsIsLeftBehindSafely) {
  std::promise<void> destroyed, entered, release;
  std::shared_future<void> released = release.get_future().share();
  g_entered = &entered;
  g_release = &released;
  auto* connector = new ObservedConnector(&destroyed);
  connector->SetThreadStopWait(200);
  ConnectInfo site = Site("s", "127.0.0.1", server_.port());
  ASSERT_TRUE(connector->Open(1, &site, nullptr, 0));
  connector->AddRecvCallback(&BlockingRecv);
  auto session = server_.WaitSession(0, 5000);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->SendFrame(Request(500, 0)));
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

  // The owner lets go while the callback still runs: the wait is bounded,
  // and the thread is left behind.
  connector->Destroy();
  EXPECT_EQ(Logger().Count(LOG_LEVEL_ERROR, "ServerType=1"), 1);
  auto gone = destroyed.get_future();
  EXPECT_EQ(gone.wait_for(50ms), std::future_status::timeout);

  // When the callback returns, its thread lets go and the connector is freed.
  release.set_value();
  EXPECT_EQ(gone.wait_for(5s), std::future_status::ready);
  // The thread still writes its trace's last line after the connector is
  // gone: the test's logger must outlive it.
  EXPECT_TRUE(Logger().WaitCount(LOG_LEVEL_TRACE, "CConnector::CallBackThreadProc  END:", 1, 5000));
  g_release = nullptr;
}

TEST_F(QuoteConnectorTest, CallbackMayCloseItsOwnConnection) {
  QuotePtr connector = OpenQuote(server_.port());
  ASSERT_TRUE(connector);
  connector->AddRecvCallback(&ClosingRecv);
  g_closeFromCallback = connector.get();
  auto session = server_.WaitSession(0, 5000);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->SendFrame(Request(500, 0)));
  ASSERT_TRUE(ReceivedA().WaitCount(1, 5000));
  EXPECT_FALSE(connector->IsConnected());
  EXPECT_EQ(Notices().CountOf(CONNECT_EVENT_LOST), 0);
  // The close did not wait for the thread it ran on.
  EXPECT_EQ(Logger().Count(LOG_LEVEL_ERROR, "未退出"), 0);
  g_closeFromCallback = nullptr;
}

TEST_F(QuoteConnectorTest, CallbacksAreKeptOnceAndDroppedByANewConnect) {
  QuotePtr connector = OpenQuote(server_.port());
  ASSERT_TRUE(connector);
  connector->AddRecvCallback(&RecvA);
  connector->AddRecvCallback(&RecvA);
  connector->AddRecvCallback(&RecvB);
  connector->RemoveRecvCallback(&RecvB);
  auto session = server_.WaitSession(0, 5000);
  ASSERT_TRUE(session->SendFrame(Request(500, 0)));
  ASSERT_TRUE(session->SendFrame(Request(501, 0)));
  ASSERT_TRUE(ReceivedA().WaitCount(2, 5000));
  EXPECT_TRUE(ReceivedB().Packets().empty());

  // Reconnect: the callbacks of the last connection are gone.
  connector->CloseConn();
  ASSERT_EQ(connector->Connect(0), 1);
  auto second = server_.WaitSession(1, 5000);
  ASSERT_TRUE(second);
  connector->AddRecvCallback(&RecvB);
  ASSERT_TRUE(second->SendFrame(Request(502, 0)));
  ASSERT_TRUE(ReceivedB().WaitCount(1, 5000));
  EXPECT_EQ(ReceivedA().Packets().size(), 2u);
  // Request ids start again at 1 on the new connection.
  EXPECT_EQ(connector->GetNextRequestId(), 1);
}

TEST_F(QuoteConnectorTest, StartingThreadsTwiceOrUnconnectedFails) {
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  std::string text;
  EXPECT_FALSE(connector->StartThreads());
  EXPECT_EQ(connector->GetLastErrorText(text), "T10117");
  // The running threads still serve the connection.
  Bytes request = Request(100, 15);
  EXPECT_EQ(Call(*connector, request, 5000), request);

  QuotePtr idle(new CQuoteConnector(&OnNotice));
  EXPECT_FALSE(idle->StartThreads());
  EXPECT_EQ(idle->GetLastErrorText(text), "T10118");
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "通讯库错误！类型：行情，T10118"), 1);
}

TEST_F(QuoteConnectorTest, WorkerThreadsTraceTheirLifetime) {
  QuotePtr connector = Open();
  ASSERT_TRUE(connector);
  connector.reset();
  for (const char* proc :
       {"CConnector::ReceiveThreadProc", "CConnector::SendThreadProc", "CConnector::CallBackThreadProc"}) {
    EXPECT_EQ(Logger().Count(LOG_LEVEL_TRACE, std::string(proc) + "  BEGIN:ServerType:1"), 1) << proc;
    EXPECT_EQ(Logger().Count(LOG_LEVEL_TRACE, std::string(proc) + "  END:"), 1) << proc;
  }
}

}  // namespace
}  // namespace nettest
