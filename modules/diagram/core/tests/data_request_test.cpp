// Market-data requests and subscriptions against the engine stand-in: the
// packets as the engine received them, the process-wide sink's notices, and
// subscriptions of shared diagrams across their holders.

#include "modules/diagram/core/diagram_data_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "libs/common/module_logger.h"
#include "libs/platform/message.h"
#include "libs/test_support/recording_logger.h"
#include "modules/diagram/core/request_collector.h"
#include "modules/diagram/core/tests/diagram_module_fixture.h"
#include "standins/host/mdengine/market_data_engine.h"

namespace qx::test {
namespace {

// Counts the engine calls per handle and passes them to the stand-in.
class CountingEngine : public IQXFVEngine {
 public:
  // The wrapped engine is borrowed and has to outlive this object.
  explicit CountingEngine(IQXFVEngine& inner) : m_inner(inner) {}
  intptr_t AddSink(IFolvaneSink* sink, const char* filter, const char* name, int reserved) override {
    // One string per registration, such as "NotNotify name 1", lets a test compare filter, name
    // and last argument in one go; a null filter is written as NULL.
    m_added.push_back(std::string(filter ? filter : "NULL") + " " + name + " " + std::to_string(reserved));
    return m_inner.AddSink(sink, filter, name, reserved);
  }
  int RemoveSink(intptr_t handle) override {
    // Counted per handle, so a subscription removed twice shows up as 2 instead of being hidden in
    // a total.
    ++m_removed[handle];
    return m_inner.RemoveSink(handle);
  }
  int SendRequest(intptr_t handle, const void* data, int length, int reserved, int flags) override {
    return m_inner.SendRequest(handle, data, length, reserved, flags);
  }
  int GetSecurityFlags(const CodeInfo* code) override { return m_inner.GetSecurityFlags(code); }
  int GetSecurityKind(const CodeInfo* code) override { return m_inner.GetSecurityKind(code); }
  void RunHotKeyAction() override { m_inner.RunHotKeyAction(); }
  int GetStockUserInfo(int type, std::vector<StockUserInfo>& out, int a, int b) override {
    return m_inner.GetStockUserInfo(type, out, a, b);
  }
  int ResolveCodes(const std::vector<CodeInfo>& codes, std::vector<StockUserInfo>& out, int r) override {
    return m_inner.ResolveCodes(codes, out, r);
  }
  BOOL GetStockInfo(const CodeInfo* code, StockUserInfo* out) override {
    return m_inner.GetStockInfo(code, out);
  }
  int GetBlockMembers(const CodeInfo* code, std::vector<CodeInfo>& out) override {
    return m_inner.GetBlockMembers(code, out);
  }

  IQXFVEngine& m_inner;
  std::vector<std::string> m_added;
  std::map<intptr_t, int> m_removed;
};

// Handles what is queued for this (the UI) thread.
void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// The type goes in low byte first, and a length of 1 keeps only that byte. The 0x55 filling shows
// up stray writes, while bytes 18 and 19 start at 0 so that setting the push word is a visible
// change.
std::vector<uint8_t> Packet(uint16_t type, size_t length, uint8_t fill = 0x55) {
  std::vector<uint8_t> bytes(length, fill);
  if (length >= 1) bytes[0] = static_cast<uint8_t>(type);
  if (length >= 2) bytes[1] = static_cast<uint8_t>(type >> 8);
  if (length >= 20) bytes[18] = bytes[19] = 0;
  return bytes;
}

// What a quote packet should look like once sent. It needs at least 20 bytes.
std::vector<uint8_t> Patched(std::vector<uint8_t> bytes) {
  bytes[18] = 1;
  bytes[19] = 0;
  return bytes;
}

FolvaneNotice Notice(int32_t serverType, int32_t type, const std::string& file = "", int32_t market = 0) {
  // Zeroed, so a name shorter than the field ends in a NUL.
  FolvaneNotice notice{};
  notice.serverType = serverType;
  notice.type = type;
  if (type == FOLVANE_NOTICE_MARKET) {
    std::memcpy(notice.payload, &market, sizeof market);
  } else {
    // Cut at the field size: a name of exactly that length fills the payload and leaves no NUL,
    // which is the edge case NoticeFileName has to handle.
    std::memcpy(notice.payload, file.data(), std::min(file.size(), sizeof notice.payload));
  }
  return notice;
}

class DataRequestTest : public DiagramModules {
 protected:
  void SetUp() override {
    DiagramModules::SetUp();
    GetModuleLoggerHolder()->m_pLogger.store(&m_logger);
  }
  void TearDown() override {
    // Detached before the fixture's members go, since the holder keeps a plain pointer to
    // m_logger.
    GetModuleLoggerHolder()->m_pLogger.store(nullptr);
    DiagramModules::TearDown();
  }

  // A diagram the factory made and a region would hold.
  IDiagram* Make(const char* location, BOOL shared) {
    int created = 0;
    IDiagram* diagram = m_factory.CreateDiagram(location, shared, &created);
    // This does not stop the test: after a failure the caller gets the null pointer.
    EXPECT_NE(diagram, nullptr) << location;
    return diagram;
  }

  // Leaves out the handle, so expected lists need only bytes and flags.
  std::vector<std::pair<std::vector<uint8_t>, int>> SentPackets() const {
    std::vector<std::pair<std::vector<uint8_t>, int>> sent;
    for (const auto& r : m_engine.Requests()) sent.emplace_back(r.bytes, r.flags);
    return sent;
  }

  RecordingLogger m_logger;
  CMarketDataEngine m_engine{7};
  CountingEngine m_counting{m_engine};
  // Declared after both engines, so it is destroyed before them.
  CDiagramFactory m_factory{Lookup()};
};

TEST_F(DataRequestTest, RegistersItselfAndOneSubscriptionPerDiagram) {
  CDiagramDataRequest sink(&m_counting, &m_factory);
  IDiagram* diagram = Make("DiagFull.Alpha", TRUE);
  // The name is read once, at registration, so it has to be set before RegisterSubscription to
  // appear in the engine's record.
  diagram->SetName("K线:DiagFull.Alpha");
  EXPECT_TRUE(sink.RegisterSubscription(diagram));
  // The second call must not reach the engine either: the list below has one entry for the sink
  // and one for the diagram.
  EXPECT_FALSE(sink.RegisterSubscription(diagram));
  EXPECT_FALSE(sink.RegisterSubscription(nullptr));
  EXPECT_EQ(m_counting.m_added,
            (std::vector<std::string>{"NULL CDiagramDataRequest 1", "NotNotify K线:DiagFull.Alpha 1"}));
  EXPECT_FALSE(sink.UnregisterSubscription(Make("DiagFull.Beta", FALSE)));

  // Without an engine no union is ever made, so Submit fails at the lookup.
  CDiagramDataRequest noEngine(nullptr, &m_factory);
  EXPECT_FALSE(noEngine.RegisterSubscription(diagram));
  EXPECT_FALSE(noEngine.Submit(diagram, nullptr, TRUE, TRUE));
}

TEST_F(DataRequestTest, SendsPacketsAsTheEngineExpectsThem) {
  CDiagramDataRequest sink(&m_engine, &m_factory);
  IDiagram* diagram = Make("DiagFull.Alpha", FALSE);
  ASSERT_TRUE(sink.RegisterSubscription(diagram));

  // Each entry pairs the bytes a diagram adds with the bytes the engine should receive.
  struct Entry {
    std::vector<uint8_t> added;  // empty: AddRequest(NULL, 0)
    std::vector<uint8_t> sent;   // empty: a reset
  };
  const Entry entries[] = {
      {Packet(0x0A13, 24), Patched(Packet(0x0A13, 24))},  // quote class: push word set
      {Packet(0x0B13, 24), Packet(0x0B13, 24)},           // another class: unchanged
      {Packet(0x1A00, 20), Patched(Packet(0x1A00, 20))},  // only bits 8-11 count
      {Packet(0x0A13, 4), Packet(0x0A13, 4)},             // too short for the push word
      {Packet(0x0A13, 19), Packet(0x0A13, 19)},           // one byte short of it
      {Packet(0x0A13, 1), Packet(0x0A13, 1)},             // too short for the type
      {{}, {}},                                           // an empty entry is a reset
  };
  auto* collector = new CRequestCollector;
  for (const Entry& e : entries)
    collector->AddRequest(e.added.empty() ? nullptr : e.added.data(), static_cast<int>(e.added.size()));
  const uint8_t ignored = 0;
  collector->AddRequest(&ignored, -3);  // a negative length is an empty entry too
  // From here the engine's record holds this submission alone.
  m_engine.ClearRequests();
  EXPECT_TRUE(sink.SubmitCollector(diagram, collector, TRUE));

  // One reset for resetFirst, then the seven table entries, then one reset for the negative
  // length: nine requests in all.
  std::vector<std::pair<std::vector<uint8_t>, int>> expected{{{}, FOLVANE_SEND_RESET}};
  for (const Entry& e : entries)
    expected.emplace_back(e.sent, e.sent.empty() ? FOLVANE_SEND_RESET : FOLVANE_SEND_PACKET);
  expected.emplace_back(std::vector<uint8_t>{}, FOLVANE_SEND_RESET);
  EXPECT_EQ(SentPackets(), expected);
  // The resets must go out on the diagram's own handle too, not on the process-wide sink's.
  for (const auto& r : m_engine.Requests()) EXPECT_EQ(r.handle, m_engine.Requests().front().handle);

  // Without resetFirst nothing comes before the packets.
  m_engine.ClearRequests();
  EXPECT_TRUE(sink.SubmitCollector(diagram, collector, FALSE));
  // Eight this time. The collector still has its packets after the first submission and can be
  // sent again.
  EXPECT_EQ(SentPackets().size(), expected.size() - 1);
  // SubmitCollector did not take ownership, so the test frees the collector itself.
  collector->Release();

  // A collector of someone else's, or a diagram without subscription.
  class ForeignCollector : public IRequestCollector {
   public:
    void AddRequest(const void*, int) override {}
    void Release() override {}
  } foreign;
  // The diagram does have a subscription, so FALSE can only come from the failed cast of the
  // collector.
  EXPECT_FALSE(sink.SubmitCollector(diagram, &foreign, FALSE));
  auto* other = new CRequestCollector;
  // Here the collector is the right kind and the missing subscription alone causes the FALSE.
  EXPECT_FALSE(sink.SubmitCollector(Make("DiagFull.Beta", FALSE), other, FALSE));
  other->Release();
}

// Both calls ask for a partial request. The first is widened because the diagram is new, so
// CollectRequests is logged with 1 and then with 0, and SetInitialized comes once between them.
TEST_F(DataRequestTest, SubmitAsksAnUninitialisedDiagramForEverythingOnce) {
  CDiagramDataRequest sink(&m_engine, &m_factory);
  IDiagram* diagram = Make("DiagFull.Alpha", FALSE);
  ASSERT_TRUE(sink.RegisterSubscription(diagram));
  // Cleared after registration, so that only the two submissions are compared.
  g_events.clear();
  m_engine.ClearRequests();
  EXPECT_TRUE(sink.Submit(diagram, nullptr, FALSE, FALSE));
  EXPECT_TRUE(sink.Submit(diagram, nullptr, FALSE, FALSE));
  EXPECT_EQ(EventsWith("Alpha"),
            (std::vector<std::string>{"DiagFull:Alpha CollectRequests 1", "DiagFull:Alpha SetInitialized 1",
                                      "DiagFull:Alpha CollectRequests 0"}));
  ASSERT_EQ(m_engine.Requests().size(), 2u);
  EXPECT_EQ(m_engine.Requests()[0].bytes[18], 1);  // the quote packet was patched

  // The answers come later, from the UI thread's queue, to the diagram.
  EXPECT_EQ(CountEvents("DiagFull:Alpha OnData 60"), 0);
  Pump();
  EXPECT_EQ(CountEvents("DiagFull:Alpha OnData 60"), 2);  // header and one quote each
  // Asking for everything does not help a diagram that was never registered.
  EXPECT_FALSE(sink.Submit(Make("DiagFull.Beta", FALSE), nullptr, TRUE, FALSE));
}

// One row holds a notice and all its visible effects: the return value, the reset, the message
// with its entries, and the log line.
struct NoticeCase {
  const char* name;
  FolvaneNotice notice;
  int result;
  bool resets;  // every diagram gets SetInitialized(FALSE)
  int message;  // diagram message sent to every diagram, 0 for none
  CDiagramDataRequest::ParamEntries entries;
  const char* logLine;  // part of the level-10000 line, "" for none
};

// Runs each kind of notice through the sink. The market row shows a number on its way to text:
// 0x1101 is stored as four raw bytes and arrives as "4353" (4096 + 256 + 1). That row also expects
// a result of 0 although its message was sent.
TEST_F(DataRequestTest, NoticesBecomeDiagramMessagesAndResets) {
  const std::string longName(sizeof(FolvaneNotice::payload), 'x');  // fills the field, no NUL
  const NoticeCase cases[] = {
      {"level-2 reconnected", Notice(2, 1), 1, true, 0, {}, "收到Level2数据引擎断线重连通知"},
      {"HK reconnected", Notice(6, 1), 1, true, 0, {}, "收到HK数据引擎断线重连通知"},
      {"other server reconnected", Notice(3, 1), 0, false, 0, {}, ""},
      {"engine started", Notice(5, 2), 1, true, 0, {}, "数据引擎初始化通知, 服务器类型5"},
      {"block file", Notice(1, 3, "blockcode.xml"), 1, false, 1017, {{"file_name", "blockcode.xml"}}, ""},
      {"unlisted file", Notice(1, 3, "other.xml"), 1, false, 1017, {{"file_name", "other.xml"}}, ""},
      {"file name of a whole field", Notice(1, 3, longName), 1, false, 1017, {{"file_name", longName}}, ""},
      {"market notice",
       Notice(4, 4, "", 0x1101),
       0,
       false,
       1021,
       {{"serer_type", "4"}, {"market", "4353"}},
       ""},
      {"unknown type", Notice(2, 9), 0, false, 0, {}, ""},
  };
  CDiagramDataRequest sink(&m_engine, &m_factory);
  std::vector<std::pair<int, CDiagramDataRequest::ParamEntries>> built;
  // Stands in for the module's builder. The marker lives on the stack, which is enough because
  // send returns only after the diagrams were called.
  sink.SetParamBuilder(
      [&](const CDiagramDataRequest::ParamEntries& entries, const std::function<void(void*)>& send) {
        int marker = 0;
        // Only the entries are compared later; the 0 just fills the pair.
        built.emplace_back(0, entries);
        send(&marker);
      });
  // One shared and one owned diagram, so a broadcast has to cover both of the factory's
  // containers.
  Make("DiagFull.Alpha", TRUE);
  Make("DiagFull.Beta", FALSE);
  for (const NoticeCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_events.clear();
    built.clear();
    m_logger.Clear();
    EXPECT_EQ(sink.OnNotice(&c.notice), c.result);
    const int resets =
        CountEvents("DiagFull:Alpha SetInitialized 0") + CountEvents("DiagFull:Beta SetInitialized 0");
    // Two means one reset for each diagram, and 0 that neither was touched.
    EXPECT_EQ(resets, c.resets ? 2 : 0);
    const std::string msg = " OnDiagramMsg " + std::to_string(c.message);
    EXPECT_EQ(CountEvents("DiagFull:Alpha" + msg) + CountEvents("DiagFull:Beta" + msg), c.message ? 2 : 0);
    // One build for two diagrams: both are handed the same parameter object.
    EXPECT_EQ(built.size(), c.message ? 1u : 0u);
    if (!built.empty()) {
      EXPECT_EQ(built[0].second, c.entries);
    }
    // An empty text skips the log check; it does not assert that nothing was logged.
    if (*c.logLine) {
      EXPECT_EQ(m_logger.Count(LOG_LEVEL_DEBUG, c.logLine), 1);
    }
  }
  EXPECT_EQ(sink.OnNotice(nullptr), 0);
}

// NeedInit is static and is called here without a sink or diagrams. The names differ from the
// listed ones by case or by a suffix to show that the match is exact.
TEST_F(DataRequestTest, NeedInitNamesTheFilesThatChangeEveryDiagramsData) {
  const struct {
    FolvaneNotice notice;
    BOOL needed;
  } cases[] = {
      {Notice(0, 3, "stock_option_ref_0xd01.xml"), TRUE},
      {Notice(0, 3, "stock_option_ref_0xd02.xml"), TRUE},
      {Notice(0, 3, "blockcode.xml"), TRUE},
      {Notice(0, 3, "BlockCode.xml"), FALSE},
      {Notice(0, 3, "blockcode.xml.bak"), FALSE},
      {Notice(2, 4), FALSE},
  };
  for (const auto& c : cases) {
    m_logger.Clear();
    EXPECT_EQ(CDiagramDataRequest::NeedInit(&c.notice), c.needed) << c.notice.payload;
    // The log line is written for each file notice, listed or not, and for no other type. These
    // names are short enough to end in a NUL, so the payload can be used as a string.
    EXPECT_EQ(m_logger.Count(LOG_LEVEL_DEBUG, std::string("数据引擎文件下载完成，文件名") + c.notice.payload),
              c.notice.type == FOLVANE_NOTICE_FILE ? 1 : 0);
  }
  EXPECT_FALSE(CDiagramDataRequest::NeedInit(nullptr));
}

TEST_F(DataRequestTest, ASharedDiagramKeepsItsDataUntilItsLastHolderGoes) {
  CDiagramDataRequest sink(&m_counting, &m_factory);
  IDiagram* diagram = Make("DiagFull.Alpha", TRUE);  // region A
  ASSERT_TRUE(sink.RegisterSubscription(diagram));
  // The same pointer comes back and the hold count is now 2.
  ASSERT_EQ(Make("DiagFull.Alpha", TRUE), diagram);  // region B gets the same one
  EXPECT_FALSE(sink.RegisterSubscription(diagram));

  // Region A goes as a region does: subscription, then the diagram.
  EXPECT_TRUE(sink.UnregisterSubscription(diagram));
  EXPECT_TRUE(m_factory.ReleaseDiagram(diagram));
  EXPECT_TRUE(sink.HasSubscription(diagram));
  // The engine must not have been asked to remove anything, not even for a moment.
  EXPECT_TRUE(m_counting.m_removed.empty());
  g_events.clear();
  EXPECT_TRUE(sink.Submit(diagram, nullptr, TRUE, FALSE));
  // Delivers the answer, which proves that the kept subscription still works and is not merely
  // still listed.
  Pump();
  EXPECT_EQ(CountEvents("DiagFull:Alpha OnData 60"), 1);  // region B still gets data

  // Data on its way when region B goes is never delivered to the freed diagram.
  m_engine.Tick();
  EXPECT_TRUE(sink.Submit(diagram, nullptr, TRUE, FALSE));
  const FolvaneNotice reset = Notice(5, 2);
  m_engine.PostNotice(reset);
  // Makes sure that something really is on its way; otherwise the empty event list at the end
  // would prove nothing.
  EXPECT_GT(m_engine.Pending(), 0u);
  // The hold count is 1 now, so this call ends the subscription. The destroy hook in the release
  // below then finds no union, which is why the handle is counted once.
  EXPECT_TRUE(sink.UnregisterSubscription(diagram));
  EXPECT_TRUE(m_factory.ReleaseDiagram(diagram));
  EXPECT_FALSE(sink.HasSubscription(diagram));
  ASSERT_EQ(m_counting.m_removed.size(), 1u);
  EXPECT_EQ(m_counting.m_removed.begin()->second, 1);
  // Cleared after the release, so the events of the destruction itself do not count.
  g_events.clear();
  Pump();
  EXPECT_EQ(m_engine.Pending(), 0u);
  // The posted notice still reaches the sink, but the factory has no diagram left to reset.
  EXPECT_TRUE(g_events.empty());
}

TEST_F(DataRequestTest, TheFactoryDropsTheSubscriptionOfEveryDiagramItDestroys) {
  CDiagramDataRequest sink(&m_counting, &m_factory);
  IDiagram* owned = Make("DiagFull.Alpha", FALSE);
  IDiagram* shared = Make("DiagFull.Beta", TRUE);
  ASSERT_TRUE(sink.RegisterSubscription(owned));
  ASSERT_TRUE(sink.RegisterSubscription(shared));
  // Two diagrams and the process-wide sink itself.
  EXPECT_EQ(m_engine.Subscriptions().size(), 3u);

  // A holder that only releases the diagram still ends its subscription.
  EXPECT_TRUE(m_factory.ReleaseDiagram(owned));
  EXPECT_FALSE(sink.HasSubscription(owned));
  // Unload takes the rest.
  m_factory.Unload();
  EXPECT_FALSE(sink.HasSubscription(shared));
  EXPECT_EQ(m_engine.Subscriptions().size(), 1u);  // the process-wide sink's own
  // Whichever way a subscription ended, its handle was removed exactly once.
  for (const auto& [handle, count] : m_counting.m_removed) EXPECT_EQ(count, 1) << handle;
}

// The inner scope destroys the sink before the factory unloads. Its destructor runs CloseFrame
// again, with an empty map and a handle of 0, so nothing more is removed.
TEST_F(DataRequestTest, FrameCloseEndsEverySubscriptionOnce) {
  {
    CDiagramDataRequest sink(&m_counting, &m_factory);
    ASSERT_TRUE(sink.RegisterSubscription(Make("DiagFull.Alpha", FALSE)));
    ASSERT_TRUE(sink.RegisterSubscription(Make("DiagFull.Beta", TRUE)));
    sink.CloseFrame();
    EXPECT_TRUE(m_engine.Subscriptions().empty());
    // Two diagram handles and the sink's own.
    EXPECT_EQ(m_counting.m_removed.size(), 3u);
  }
  // Destroying the sink and then the diagrams removes nothing twice.
  m_factory.Unload();
  // The diagrams are destroyed after the sink has cleared its hook, so the count stays at three.
  EXPECT_EQ(m_counting.m_removed.size(), 3u);
  for (const auto& [handle, count] : m_counting.m_removed) EXPECT_EQ(count, 1) << handle;
}

TEST_F(DataRequestTest, NoticesArriveOnTheUiThreadOnlyForLiveDiagrams) {
  CDiagramDataRequest sink(&m_engine, &m_factory);
  IDiagram* gone = Make("DiagFull.Alpha", FALSE);
  Make("DiagFull.Beta", FALSE);
  const FolvaneNotice notice = Notice(2, 1);
  // Posted while both diagrams exist and delivered after one is gone. The sink lists the diagrams
  // on delivery, so the released one is not called.
  m_engine.PostNotice(notice);
  EXPECT_TRUE(m_factory.ReleaseDiagram(gone));
  g_events.clear();
  Pump();
  // The whole event list is compared, so a call to the released diagram would fail the test.
  EXPECT_EQ(g_events, std::vector<std::string>{"DiagFull:Beta SetInitialized 0"});
}

// Owned diagrams are called in the order they were made, so Alpha handles the message while Beta
// is still in the copied list. Its hold count has dropped to 0 by then, and the check before each
// call skips it.
TEST_F(DataRequestTest, ADiagramReleasedDuringABroadcastGetsNoMore) {
  CDiagramDataRequest sink(&m_engine, &m_factory);
  Make("DiagFull.Alpha", FALSE);
  IDiagram* beta = Make("DiagFull.Beta", FALSE);
  // Releases Beta from inside Alpha's handler, in the middle of the broadcast loop.
  g_onEvent = [&](const std::string& event) {
    if (event == "DiagFull:Alpha OnDiagramMsg 1017") m_factory.ReleaseDiagram(beta);
  };
  g_events.clear();
  const FolvaneNotice notice = Notice(1, 3, "blockcode.xml");
  EXPECT_EQ(sink.OnNotice(&notice), 1);
  EXPECT_EQ(EventsWith("OnDiagramMsg"), std::vector<std::string>{"DiagFull:Alpha OnDiagramMsg 1017"});
  // The nested release destroys Beta at once and once only; the broadcast does not put it off.
  EXPECT_EQ(CountEvents("DiagFull:Beta Destroy"), 1);
}

}  // namespace
}  // namespace qx::test
