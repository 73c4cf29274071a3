// The quote-SDK connector through the connection manager and the channel
// facade: data reaching subscribers on the UI thread, routing of replies,
// snapshots and pushes, kick-outs, channels that outlive their connector,
// and the end with sessions open.

#include <gtest/gtest.h>

#include "modules/network/channels.h"
#include "modules/network/k8sdk_channel.h"
#include "modules/network/k8sdk_connector.h"
#include "modules/network/tests/k8sdk_fixture.h"
#include "modules/network/tests/manager_fixture.h"
#include "standins/dlls/k8sdk/k8_model.h"

namespace nettest {
namespace {

// Taken as plain values while OnK8Data runs, so the test can read them later without touching the
// message again.
struct Delivery {
  DWORD thread = 0;
  int functionId = 0;
  int sequence = 0;  // body field 10
  int requestId = 0;
};

// The members have no lock. Tests read them on the thread that pumps messages, which is also where
// data is delivered, so a delivery from another thread would be a race as well as a failed check.
class SinkRecorder : public IK8DataSink {
 public:
  void OnChannelClosed(IK8SDKChannel*) override { ++closed; }
  void OnK8Data(CConnector*, int, IK8Message* message) override {
    Delivery d;
    d.thread = GetCurrentThreadId();
    d.functionId = message->FunctionId();
    IK8Record* body = message->Body();
    // -1 marks a message without field 10. Message() sets that field even for 0, so -1 in a test
    // means the server's echo of a request that never had it.
    d.sequence = body && body->HasField(10) ? body->Field(10)->GetInt() : -1;
    d.requestId = GetK8RequestId(message);
    deliveries.push_back(d);
  }
  size_t Count() const { return deliveries.size(); }
  std::vector<Delivery> deliveries;  // the UI thread's (and the snapshot caller's)
  int closed = 0;
};

// A message of the server's, as bytes.
std::string Message(int functionId, int requestId, const std::vector<std::string>& codes, bool group = true,
                    int sequence = 0, int groupTag = K8_GROUP_CODES) {
  auto* message = new qx::k8::Message(functionId);
  // Id 0 leaves the message without an id, which makes it a push and not a reply. The number of
  // codes matters too: a push with one code is matched against the subscribed codes, while one
  // with two goes to all push subscribers.
  if (requestId) SetK8RequestId(message, requestId);
  message->Body()->Field(10)->SetInt(sequence);
  if (group) {
    IK8Group* records = message->Body()->AddGroup(groupTag);
    for (const std::string& code : codes) records->AddEntry()->Field(K8_FIELD_CODE)->SetString(code.c_str());
  }
  // The bytes are copied out before Release, which gives up the only reference held here.
  std::string bytes = message->Serialize();
  message->Release();
  return bytes;
}

class K8ConnectorTest : public K8Test {
 protected:
  // The base fixture comes first because the site needs the port of its server. The notices are
  // cleared after the callback is added, so that tests can count from zero: a login is then notice
  // 1.
  void SetUp() override {
    K8Test::SetUp();
    CK8SDKManager::GetInstance().SetSdkFolder(K8StandinFolder());
    CK8SDKManager::GetInstance().SetWaitBounds(10000, 10000);
    manager = CConnectorManagerImp::Create();
    manager->AddNotifyCallback(&OnNotice);
    Notices().Clear();
    LoadSiteRecord record{};
    record.nServerType = K8_SERVER_TYPE;
    record.info = Site("k8", "127.0.0.1", server.port());
    ASSERT_EQ(manager->LoadSites(&record, 1, nullptr, 0, 0), 0);
    // The lambda reads the member at each call and returns a copy of the shared pointer. Once
    // TearDown has reset the manager, the facade gets an empty pointer and not a dangling one.
    channels = std::make_unique<CChannelsImp>([this] { return manager; });
  }
  void TearDown() override {
    // As the module ends: the SDK first, then the connections.
    CK8SDKManager::GetInstance().Uninitialize();
    if (manager) manager->Shutdown();
    manager.reset();
    K8Test::TearDown();
  }
  // Logged in through K8Connect; the connector.
  CConnector* LogIn() {
    // K8Connect hands back the connector while the outcome arrives through the connect callback,
    // hence the wait. The checks are EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    CConnector* connector = manager->K8Connect(K8_SERVER_TYPE, kK8Account, kK8Password, &connect);
    EXPECT_NE(connector, nullptr);
    EXPECT_TRUE(connect.WaitResults(1, 10000));
    EXPECT_EQ(connect.Results(), std::vector<int>{K8_CONNECT_OK});
    return connector;
  }
  // Asks the server to add one code to the subscription. SendRequest gives 0 here, not a request
  // id as for function 5000, and a channel without a connector gives 0 too. Only
  // server.WaitRequests shows that the request really went out.
  void SubscribeCode(IK8SDKChannel* channel, int functionId, const char* code, IK8DataSink* who) {
    IK8Message* request = channel->CreateRequest(functionId);
    ASSERT_NE(request, nullptr);
    request->Body()->Field(K8_FIELD_SUBSCRIBE_MODE)->SetInt(K8_SUBSCRIBE_ADD);
    request->Body()->AddGroup(K8_GROUP_CODES)->AddEntry()->Field(K8_FIELD_CODE)->SetString(code);
    EXPECT_EQ(channel->SendRequest(request, who), 0);
    request->Release();
  }
  // Data is posted as window messages to the thread that runs the test. A plain sleep or a wait on
  // a condition would never see a delivery; the queue has to be pumped.
  bool Pump(const std::function<bool()>& done) { return PumpUntil(done, 20000); }

  // Declared before the manager: they outlive it.
  SinkRecorder sinkA, sinkB;
  std::shared_ptr<CConnectorManagerImp> manager;
  std::unique_ptr<CChannelsImp> channels;
};

// The sink is named both by SubscribeKey and by the 4001 request, yet each push must arrive once.
// The push for 00701 is sent first with sequence -7: if it got through, it would sit at index 0,
// where 0 is expected, and raise the count to 201.
TEST_F(K8ConnectorTest, PushedDataReachesItsSubscriberOnTheUiThreadInOrder) {
  LogIn();
  IK8SDKChannel* channel = channels->GetK8Channel(K8_SERVER_TYPE);
  ASSERT_NE(channel, nullptr);
  channel->SubscribeKey(3001, &sinkA);
  SubscribeCode(channel, 4001, "00700", &sinkA);
  // Pushing before the server has the subscription would race with it.
  ASSERT_TRUE(server.WaitRequests(1, 10000));
  // A single-security push of a code nobody subscribed comes first.
  ASSERT_TRUE(server.PushMessage(Message(3001, 0, {"00701"}, true, -7)));
  ASSERT_EQ(server.PushQuote(3001, "00700", 200), 200);
  ASSERT_TRUE(Pump([&] { return sinkA.Count() >= 200; }));
  ASSERT_EQ(sinkA.Count(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(sinkA.deliveries[static_cast<size_t>(i)].sequence, i);
    EXPECT_EQ(sinkA.deliveries[static_cast<size_t>(i)].thread, GetCurrentThreadId());
  }
  channel->Release();
}

// A message is tried as a snapshot by its function id, then as a reply by its request id, and is
// treated as a push last. Sink A takes pushes only, so whatever shows up there has fallen through
// the first two steps.
TEST_F(K8ConnectorTest, RepliesSnapshotsAndPushesAreRoutedInThatOrder) {
  LogIn();
  IK8SDKChannel* channel = channels->GetK8Channel(K8_SERVER_TYPE);
  ASSERT_NE(channel, nullptr);
  // A: every push; B: pushes of 5100 only, and snapshots of 6001.
  channel->SubscribeSink(&sinkA);
  channel->SubscribeKey(5100, &sinkB);
  channel->AddSnapshotSink(6001, &sinkB);
  // The last argument decides the source: true asks the server, false further down only looks in
  // the cache. The three subscriptions before it send nothing, which is why this request is
  // Requests()[0].
  ASSERT_TRUE(channel->RequestSnapshot(6001, "0070012345", 3, true));
  ASSERT_TRUE(server.WaitRequests(1, 10000));
  // The snapshot request: six characters of the code, the login text, a replace.
  EXPECT_EQ(server.Requests()[0].codes, std::vector<std::string>{"007001"});
  EXPECT_EQ(server.Requests()[0].extras, std::vector<std::string>{"LT3"});
  EXPECT_EQ(server.Requests()[0].mode, 0);
  // Its answer (the echo) is a snapshot: B only.
  ASSERT_TRUE(Pump([&] { return sinkB.Count() >= 1; }));
  EXPECT_EQ(sinkB.deliveries[0].functionId, 6001);

  // A reply goes once to its sink; a second message of the same id is a push.
  IK8Message* request = channel->CreateRequest(5000);
  // The echo carries this id and goes to B alone, although A subscribes to all pushes. That uses
  // up the id, so the next message with it reaches A as {5000, 1} and not B, whose only push
  // subscription is 5100.
  const int requestId = channel->SendRequest(request, &sinkB);
  request->Release();
  ASSERT_GT(requestId, 0);
  ASSERT_TRUE(Pump([&] { return sinkB.Count() >= 2; }));
  ASSERT_TRUE(server.PushMessage(Message(5000, requestId, {"1", "2"}, true, 1)));
  // Pushes: two records go to all; so does one without a code group; 5100
  // also to B.
  ASSERT_TRUE(server.PushMessage(Message(5001, 0, {"1", "2"}, false, 2)));
  ASSERT_TRUE(server.PushMessage(Message(5100, 0, {"1", "2"}, true, 3, K8_GROUP_CODES_ALT)));
  ASSERT_TRUE(Pump([&] { return sinkA.Count() >= 3 && sinkB.Count() >= 3; }));
  // A snapshot answer: cached, to B only.
  ASSERT_TRUE(server.PushMessage(Message(6001, 0, {"1", "2"}, true, 4)));
  ASSERT_TRUE(Pump([&] { return sinkB.Count() >= 4; }));
  // Lists the deliveries as pairs of function id and sequence, in order of arrival. In B's list
  // the two entries with -1 are echoes; 5100 is the one push that both sinks get.
  auto sequences = [](const SinkRecorder& sink) {
    std::vector<std::pair<int, int>> out;
    for (const Delivery& d : sink.deliveries) out.emplace_back(d.functionId, d.sequence);
    return out;
  };
  EXPECT_EQ(sequences(sinkA), (std::vector<std::pair<int, int>>{{5000, 1}, {5001, 2}, {5100, 3}}));
  EXPECT_EQ(sequences(sinkB),
            (std::vector<std::pair<int, int>>{{6001, -1}, {5000, -1}, {5100, 3}, {6001, 4}}));

  // The cached snapshot, handed over on this thread without the queue.
  EXPECT_TRUE(channel->RequestSnapshot(6001, nullptr, 0, false));
  ASSERT_EQ(sinkB.Count(), 5u);
  EXPECT_EQ(sinkB.deliveries[4].sequence, 4);
  EXPECT_FALSE(channel->RequestSnapshot(6002, nullptr, 0, false));
  channel->Release();
}

TEST_F(K8ConnectorTest, RightsChangesKickTheAccountOut) {
  LogIn();
  IK8SDKChannel* channel = channels->GetK8Channel(K8_SERVER_TYPE);
  channel->SubscribeSink(&sinkA);
  // Builds a rights notice: 1 gives the text "all", which lets the account stay, and 0 gives JSON
  // whose user entry is a number and not a list, which does not.
  auto notice = [](int rights) {
    auto* message = new qx::k8::Message(K8_FUNCTION_RIGHTS_NOTICE);
    message->Body()->Field(K8_FIELD_RIGHTS)->SetString(rights ? "all" : "{\"user\":1}");
    message->Body()->AddGroup(K8_GROUP_CODES);
    std::string bytes = message->Serialize();
    message->Release();
    return bytes;
  };
  ASSERT_TRUE(server.PushMessage(notice(1)));
  ASSERT_TRUE(server.PushMessage(notice(0)));
  // This function id kicks the account out by itself; the message carries no rights text to judge.
  ASSERT_TRUE(server.PushMessage(Message(K8_FUNCTION_RIGHTS_CHANGED, 0, {"1", "2"})));
  ASSERT_TRUE(Notices().WaitCount(3, 10000));  // logged in, then two kick-outs
  EXPECT_EQ(Notices().CountOf(K8_EVENT_KICKED), 2);
  // The notice that lets the account stay goes on to the subscribers.
  ASSERT_TRUE(Pump([&] { return sinkA.Count() >= 1; }));
  EXPECT_EQ(sinkA.deliveries[0].functionId, K8_FUNCTION_RIGHTS_NOTICE);
  channel->Release();
}

// Needs no server or login, since K8RightsAllowStay judges a message built here. In the JSON form
// user and app must both grant the right and must name the same market: ALL with ALL passes,
// XHKG-ML2 with XHKG-ML2 passes, a mix of the two fails.
TEST(K8Rights, OnlyTheListedRightsLetTheAccountStay) {
  struct Row {
    const char* text;  // NULL: no field
    bool stays;
  };
  // Brackets nested 2000 deep, alone and below user, must end in a refusal and not exhaust the
  // stack of a recursive parser. Both strings are locals because the rows keep only their c_str
  // pointers.
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  const std::string deepUser = "{\"user\":" + deep + ",\"app\":[]}";
  const Row rows[] = {
      {"ALL", true},
      {"all", true},
      {nullptr, false},
      {"", false},
      {"{not json", false},
      {"{\"user\":{},\"app\":[]}", false},
      {R"({"user":[{"right":[{"marketMic":"XHKG-ML2"}]}],"app":[{"right":[{"marketMic":"XHKG-ML2"}]}]})",
       true},
      {R"({"user":[{"right":[{"marketMic":"XHKG-ML2"}]}],"app":[{"right":[{"marketMic":"ALL"}]}]})", false},
      {R"({"user":[{"right":[{"marketMic":"ALL"}]}],"app":[{"right":[{"marketMic":"XHKG-ML2"}]}]})", false},
      {R"({"user":[{"right":[{"marketMic":"ALL"}]}],"app":[{"right":[{"marketMic":"ALL"}]}]})", true},
      {R"({"user":["x"],"app":["y"]})", false},
      {R"({"user":[],"app":[]})", false},
      {R"({"user":[{"right":[{"marketMic":123456789012345678901234567890}]}],"app":[]})", false},
      {R"({"user":[{"right":"ALL"}],"app":[{"right":[1]}]})", false},
      {deep.c_str(), false},
      {deepUser.c_str(), false},
  };
  for (const Row& row : rows) {
    auto* message = new qx::k8::Message(K8_FUNCTION_RIGHTS_NOTICE);
    // A null text leaves the field out, which is a different case from the row with an empty
    // string.
    if (row.text) message->Body()->Field(K8_FIELD_RIGHTS)->SetString(row.text);
    EXPECT_EQ(K8RightsAllowStay(message), row.stays)
        << (row.text ? std::string(row.text).substr(0, 80) : "none");
    message->Release();
  }
  // The false builds a message without a body, so the check must not reach for the field through a
  // null body.
  auto* bodiless = new qx::k8::Message(K8_FUNCTION_RIGHTS_NOTICE, false);
  EXPECT_FALSE(K8RightsAllowStay(bodiless));
  bodiless->Release();
}

TEST_F(K8ConnectorTest, AChannelOutlivesItsConnector) {
  CConnector* connector = LogIn();
  IK8SDKChannel* channel = channels->CreateK8Channel(connector);
  ASSERT_NE(channel, nullptr);
  manager->DestroyConnect(connector);
  EXPECT_EQ(channel->CreateRequest(5000), nullptr);
  // Built directly, because CreateRequest now returns null. The refused send does not take over
  // the reference, so it is still released here.
  auto* message = new qx::k8::Message(5000);
  EXPECT_EQ(channel->SendRequest(message, &sinkA), 0);
  message->Release();
  EXPECT_EQ(channel->CallSync(1, 2, 3), -1);
  EXPECT_FALSE(channel->RequestSnapshot(6001, "000001", 0, true));
  const int ids[] = {3001};
  // The rest do nothing and must not touch the connector.
  channel->RemoveSnapshotSink(&sinkA);
  channel->AddSnapshotSink(6001, &sinkA);
  channel->DetachSnapshotSink(&sinkA);
  channel->Subscribe(ids, 1, &sinkA);
  channel->SubscribeKey(3001, &sinkA);
  channel->SubscribeSink(&sinkA);
  channel->Unsubscribe(ids, 1, &sinkA);
  channel->UnsubscribeKey(3001, &sinkA);
  channel->UnsubscribeSink(&sinkA);
  channel->SetSessionOption(1);
  channel->Release();
  // OnChannelClosed is for sinks whose reply is still pending. The refused send left none, so
  // releasing the channel tells the sink nothing.
  EXPECT_EQ(sinkA.closed, 0);
}

// The connector pointer dangles from here on and may serve only as a value to look up among the
// live ones. The last two lookups go by server type: one whose connector is gone, and one that
// never had any. HTTP channels need no connector and are still created.
TEST_F(K8ConnectorTest, TheFacadeRefusesConnectorsThatAreNotLive) {
  CConnector* connector = LogIn();
  manager->DestroyConnect(connector);
  // Not live any more (and never dereferenced).
  std::string text = "old";
  void* reply = nullptr;
  int replyLength = 0;
  EXPECT_EQ(channels->SendRcv(connector, "x", 1, 100, &reply, &replyLength), -1);
  EXPECT_EQ(channels->FreeBuffer(connector, nullptr), -1);
  EXPECT_EQ(channels->AsyncSend(connector, "x", 1, 100), -1);
  EXPECT_EQ(channels->AddRecvCallback(connector, &RecvA), -1);
  EXPECT_EQ(channels->RemoveRecvCallback(connector, &RecvA), -1);
  EXPECT_EQ(channels->GetLastErrorText(connector, text), "T10114");
  EXPECT_EQ(channels->GetNextRequestId(connector), -1);
  EXPECT_FALSE(channels->Login(connector, kK8Account, kK8Password));
  EXPECT_EQ(channels->CreateK8Channel(connector), nullptr);
  EXPECT_EQ(channels->GetK8Channel(K8_SERVER_TYPE), nullptr);
  EXPECT_EQ(channels->GetK8Channel(7), nullptr);
  IHttpChannels* http = channels->CreateHttpChannels();
  ASSERT_NE(http, nullptr);
  http->Release();
}

// Here the connector is live, so the -1 results come from its kind and not from a failed lookup. A
// wrong password fails even after a good login, and the K8Connect that follows still succeeds on
// the same connector.
TEST_F(K8ConnectorTest, ASynchronousConnectServesNoRawRequests) {
  CConnector* connector = manager->CreateConnector(K8_SERVER_TYPE, "", 0, FALSE);
  ASSERT_NE(connector, nullptr);
  void* reply = nullptr;
  int replyLength = 0;
  EXPECT_EQ(channels->SendRcv(connector, "x", 1, 100, &reply, &replyLength), -1);
  EXPECT_EQ(channels->AsyncSend(connector, "x", 1, 100), -1);
  EXPECT_TRUE(channels->Login(connector, kK8Account, kK8Password));
  EXPECT_FALSE(channels->Login(connector, kK8Account, "wrong"));
  // The same connector serves every connect of the type.
  EXPECT_EQ(manager->K8Connect(K8_SERVER_TYPE, kK8Account, kK8Password, &connect), connector);
  ASSERT_TRUE(connect.WaitResults(1, 10000));
  EXPECT_EQ(connect.Results(), std::vector<int>{K8_CONNECT_OK});
}

TEST_F(K8ConnectorTest, ClosingAChannelGivesUpOnlyItsOwnReplies) {
  LogIn();
  // Without answers both requests stay pending, which is the state in which releasing a channel
  // must notify its sink.
  server.SetAnswerRequests(false);
  IK8SDKChannel* first = channels->GetK8Channel(K8_SERVER_TYPE);
  IK8SDKChannel* second = channels->GetK8Channel(K8_SERVER_TYPE);
  for (auto [channel, sink] : {std::pair{first, &sinkA}, std::pair{second, &sinkB}}) {
    IK8Message* request = channel->CreateRequest(5000);
    EXPECT_GT(channel->SendRequest(request, sink), 0);
    request->Release();
  }
  first->Release();
  EXPECT_EQ(sinkA.closed, 1);
  EXPECT_EQ(sinkB.closed, 0);
  second->Release();
  EXPECT_EQ(sinkB.closed, 1);
}

TEST_F(K8ConnectorTest, DataQueuedForASubscriberThatLeftIsNotDelivered) {
  LogIn();
  IK8SDKChannel* channel = channels->GetK8Channel(K8_SERVER_TYPE);
  channel->SubscribeSink(&sinkA);
  ASSERT_TRUE(server.PushMessage(Message(5001, 0, {"1", "2"})));
  // Wait until it is queued for this thread, without taking it.
  auto queued = [] {
    MSG msg;
    // PM_NOREMOVE leaves the message in the queue, so the sink can unsubscribe between queuing and
    // handling. Delivery therefore has to look up the subscribers when the message is handled, not
    // when it is queued.
    return PeekMessageA(&msg, nullptr, WM_K8SDK_DATA_ARRIVED, WM_K8SDK_DATA_ARRIVED, PM_NOREMOVE) != FALSE;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!queued() && std::chrono::steady_clock::now() < deadline) {
    // The 100 ms limit matters: this wait does not wake for messages that an earlier PeekMessage
    // has already seen, so the loop must come round and look again.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_POSTMESSAGE);
  }
  ASSERT_TRUE(queued());
  channel->UnsubscribeSink(&sinkA);
  channel->Release();
  // Handles what is queued.
  PumpUntil([] { return false; }, 0);
  EXPECT_EQ(sinkA.Count(), 0u);
}

TEST_F(K8ConnectorTest, TheEndWithSessionsOpenReleasesEverything) {
  LogIn();
  IK8SDKChannel* channel = channels->GetK8Channel(K8_SERVER_TYPE);
  channel->SubscribeSink(&sinkA);
  ASSERT_TRUE(server.PushMessage(Message(5001, 0, {"1", "2"})));
  ASSERT_TRUE(server.PushMessage(Message(5001, 0, {"1", "2"})));
  // Stopped with data queued and never handled.
  ASSERT_TRUE(Logger().WaitCount(LOG_LEVEL_DEBUG, "同步数据信息到主线程", 2, 10000));
  // The second round runs with everything already stopped and must change nothing. This thread
  // never pumps in this test, so the two queued messages stay undelivered and the sink's count
  // stays 0.
  for (int round = 0; round < 2; ++round) {
    CK8SDKManager::GetInstance().Uninitialize();
    manager->Shutdown();
    EXPECT_FALSE(CK8SDKManager::GetInstance().IsLoaded());
  }
  EXPECT_EQ(sinkA.Count(), 0u);
  // The channel outlived it all.
  EXPECT_EQ(channel->CreateRequest(5000), nullptr);
  channel->Release();
}

}  // namespace
}  // namespace nettest
