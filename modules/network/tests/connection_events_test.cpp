// Connection events through the check thread to the notify callbacks, the
// asynchronous connects reported on the UI thread through the sync window,
// and the shut-down with threads that do not end in time.

#include <future>

#include "libs/platform/wnd.h"
#include "modules/network/tests/manager_fixture.h"

namespace nettest {
namespace {

using qx::quotewire::MakePacket;
using qx::quotewire::SessionPacket;

// What the notify callbacks got, in order: who, event code, server type.
struct Delivery {
  char who;
  int code;
  int serverType;
  CConnector* connector;
  DWORD thread;
  // Compares only who and code, so an expected list from D can leave the other fields blank: {'A',
  // 2} matches a delivery of event 2 to A with whatever server type, connector and thread. Tests
  // that care about those fields check them one by one.
  bool operator==(const Delivery& o) const { return who == o.who && code == o.code; }
};

// Guards g_deliveries, which callbacks fill on the check thread while the test thread reads it.
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<Delivery> g_deliveries;
CConnectorManagerImp* g_manager = nullptr;
HANDLE g_entered = nullptr;  // set by a blocking or sending callback once inside
HANDLE g_release = nullptr;  // lets blocking callbacks return
std::atomic<bool> g_blockingReturned{false};
HWND g_uiWindow = nullptr;

void Record(char who, const ConnectNotify* notify) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_deliveries.push_back(
      {who, notify->nEventCode, notify->nServerType, notify->pConnector, GetCurrentThreadId()});
  g_changed.notify_all();
}

// Counts all deliveries since the test began, as the list is not emptied within a test, so a later
// wait must name the running total. It does not pump messages, and returns false on a time-out.
bool WaitDeliveries(size_t count, int timeoutMs = 5000) {
  std::unique_lock<std::mutex> guard(g_lock);
  return g_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return g_deliveries.size() >= count; });
}

std::vector<Delivery> Deliveries() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_deliveries;
}

std::vector<Delivery> D(std::initializer_list<std::pair<char, int>> items) {
  std::vector<Delivery> out;
  for (auto [who, code] : items) out.push_back({who, code, 0, nullptr, 0});
  return out;
}

int NotifyA(ConnectNotify* notify) {
  Record('A', notify);
  return 0;
}

int NotifyB(ConnectNotify* notify) {
  Record('B', notify);
  return 0;
}

// Removes itself from inside its own call, on the thread that delivers. A removal that waited for
// the running call here would wait for itself.
int SelfRemoving(ConnectNotify* notify) {
  Record('S', notify);
  g_manager->RemoveNotifyCallback(&SelfRemoving);
  return 0;
}

// Runs for one event only: it puts NotifyA in its place while that event is still being delivered.
int AddsA(ConnectNotify* notify) {
  Record('P', notify);
  g_manager->AddNotifyCallback(&NotifyA);
  g_manager->RemoveNotifyCallback(&AddsA);
  return 0;
}

// Holds the check thread inside a delivery until the test sets g_release. The limit of 10 seconds
// lets the thread go on even if a test fails before setting it. The flag is set last, so seeing it
// true means the wait is over.
int Blocking(ConnectNotify* notify) {
  Record('X', notify);
  SetEvent(g_entered);
  WaitForSingleObject(g_release, 10000);
  g_blockingReturned.store(true);
  return 0;
}

// Marshals to the UI thread, as hosts do.
int SendsToUi(ConnectNotify* notify) {
  // Set before the send, because the test thread waits for this event without pumping and could
  // not answer the message first.
  SetEvent(g_entered);
  const LRESULT answer = SendMessageA(g_uiWindow, WM_USER + 50, 0, 0);
  // The event code is replaced by the window's answer, so a recorded 50 proves that the UI thread
  // handled the message.
  ConnectNotify copy = *notify;
  copy.nEventCode = static_cast<int>(answer);
  Record('U', &copy);
  return 0;
}

class UiWindow : public qx::CWnd {
 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_USER + 50) return 50;
    return qx::CWnd::WindowProc(message, wParam, lParam);
  }
};

// Results of asynchronous connects.
struct AsyncResult {
  int serverType;
  CConnector* connector;
  DWORD thread;
};
// Has no lock: OnAsync is expected on the UI thread, which is also the test's thread, and the
// tests check that thread id.
std::vector<AsyncResult> g_asyncResults;

int OnAsync(int serverType, CConnector* connector) {
  g_asyncResults.push_back({serverType, connector, GetCurrentThreadId()});
  return 0;
}

class EventsTest : public ManagerTest {
 protected:
  // The lists and flags are globals that outlive a test, so they start afresh here.
  void SetUp() override {
    ManagerTest::SetUp();
    g_manager = manager_.get();
    g_deliveries.clear();
    g_asyncResults.clear();
    // g_entered resets itself, so one wait uses up one entry and the next wait needs a new one.
    // g_release stays set, so once a test opens it, later blocking calls pass straight through.
    g_entered = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_blockingReturned.store(false);
  }
  void TearDown() override {
    // Comes first so that a callback still blocked can return while the manager is torn down. The
    // handles are closed after that, since such a callback uses them until it returns.
    SetEvent(g_release);
    ManagerTest::TearDown();
    CloseHandle(g_entered);
    CloseHandle(g_release);
    g_manager = nullptr;
  }
  // An event as a connector's threads raise it.
  static void Raise(int code, int serverType = 1, CConnector* connector = nullptr) {
    ConnectNotify notify{connector, code, serverType};
    CConnectorManagerImp::NoticeCallback(&notify);
  }
};

TEST_F(EventsTest, EventCodesReachEveryCallbackIncludingOneThatRemovesItself) {
  qx::QuoteServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_EQ(Load({{1, "quote", server.port(), 0, true}}), 0);
  manager_->AddNotifyCallback(&SelfRemoving);
  manager_->AddNotifyCallback(&NotifyA);
  manager_->AddNotifyCallback(&NotifyB);
  CConnector* connector = manager_->CreateConnector(1, "", 0, FALSE);
  ASSERT_NE(connector, nullptr);
  auto session = server.WaitSession(0, 5000);
  ASSERT_NE(session, nullptr);

  ASSERT_TRUE(session->SendFrame(MakePacket(QUOTE_PACKET_NOTICE, 0)));  // 4: a notice
  // The totals follow from the self-removal: three callbacks get the first event, two get each
  // later one, giving 3, 5, 7 and 9. Waiting after each step keeps the events in a known order.
  ASSERT_TRUE(WaitDeliveries(3));
  ASSERT_TRUE(session->SendFrame(SessionPacket(0, -1, 0)));  // 3: the session ended
  ASSERT_TRUE(WaitDeliveries(5));
  Raise(CONNECT_EVENT_HEARTBEAT, 1, connector);  // 5: what a heartbeat raises
  ASSERT_TRUE(WaitDeliveries(7));
  session->Close();  // 2: the connection is lost
  ASSERT_TRUE(WaitDeliveries(9));

  EXPECT_EQ(Deliveries(),
            D({{'S', 4}, {'A', 4}, {'B', 4}, {'A', 3}, {'B', 3}, {'A', 5}, {'B', 5}, {'A', 2}, {'B', 2}}));
  for (const Delivery& d : Deliveries()) {
    EXPECT_EQ(d.connector, connector);
    EXPECT_EQ(d.serverType, 1);
    EXPECT_NE(d.thread, GetCurrentThreadId());  // the check thread
  }
  // The owner destroys a lost connection.
  EXPECT_TRUE(manager_->IsLiveConnector(connector));
  manager_->DestroyConnect(connector);
  EXPECT_FALSE(manager_->IsLiveConnector(connector));
}

TEST_F(EventsTest, QueuedEventsInOrderAndACallbackAddedMeanwhileGetsTheNextOne) {
  manager_->AddNotifyCallback(&Blocking);
  manager_->AddNotifyCallback(&AddsA);
  Raise(4);
  ASSERT_EQ(WaitForSingleObject(g_entered, 5000), WAIT_OBJECT_0);
  // Queued while the check thread is busy; registering does not wait for it.
  Raise(2);
  Raise(3);
  // B is registered while event 4 is still held in Blocking, so it misses 4 and gets 2 and 3.
  // AddsA runs only after the release, which puts A behind B in the list. That makes 2 + 3 + 3 = 8
  // deliveries.
  manager_->AddNotifyCallback(&NotifyB);
  SetEvent(g_release);
  ASSERT_TRUE(WaitDeliveries(8));
  // AddsA adds A during the first event: A starts with the next one.
  EXPECT_EQ(Deliveries(),
            D({{'X', 4}, {'P', 4}, {'X', 2}, {'B', 2}, {'A', 2}, {'X', 3}, {'B', 3}, {'A', 3}}));
}

TEST_F(EventsTest, RemovingARunningCallbackWaitsForItsCall) {
  manager_->AddNotifyCallback(&Blocking);
  manager_->AddNotifyCallback(&NotifyA);
  Raise(4);
  ASSERT_EQ(WaitForSingleObject(g_entered, 5000), WAIT_OBJECT_0);
  // The removal runs on a thread of its own, as it has to block until Blocking returns, and this
  // thread must stay free to release it.
  auto removing = std::async(std::launch::async, [] {
    g_manager->RemoveNotifyCallback(&Blocking);
    return g_blockingReturned.load();
  });
  EXPECT_EQ(removing.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  SetEvent(g_release);
  // The flag was read right after the removal returned, so true shows that the call had finished
  // by then.
  EXPECT_TRUE(removing.get());
  ASSERT_TRUE(WaitDeliveries(2));
  Raise(2);
  ASSERT_TRUE(WaitDeliveries(3));
  EXPECT_EQ(Deliveries(), D({{'X', 4}, {'A', 4}, {'A', 2}}));
}

TEST_F(EventsTest, ACallbackMayWaitForTheUiThreadWhileThatThreadChangesCallbacks) {
  UiWindow window;
  ASSERT_TRUE(window.CreateEx(0, nullptr, "ui", 0, 0, 0, 0, 0, nullptr, nullptr));
  g_uiWindow = window.GetSafeHwnd();
  manager_->AddNotifyCallback(&SendsToUi);
  Raise(4);
  // The callback now waits for this thread, which does not pump.
  ASSERT_EQ(WaitForSingleObject(g_entered, 5000), WAIT_OBJECT_0);
  manager_->AddNotifyCallback(&NotifyA);
  // The callback being removed is still running and waits for this very thread. A removal that
  // just blocked here would leave both waiting on each other.
  manager_->RemoveNotifyCallback(&SendsToUi);
  // This wait does not pump, so the sent message has to be answered within the two calls above.
  ASSERT_TRUE(WaitDeliveries(1));
  EXPECT_EQ(Deliveries()[0].code, 50);  // the UI thread answered meanwhile
  Raise(2);
  ASSERT_TRUE(WaitDeliveries(2));
  EXPECT_EQ(Deliveries(), D({{'U', 50}, {'A', 2}}));
  window.DestroyWindow();
}

TEST_F(EventsTest, StopEventEndsDeliveryAndConnects) {
  UseScriptedConnectors();
  ASSERT_EQ(Load({{1, "a", 1, 0, true}}), 0);
  script_.answering = {"a"};
  manager_->AddNotifyCallback(&Blocking);
  manager_->AddNotifyCallback(&NotifyA);
  Raise(4);
  ASSERT_EQ(WaitForSingleObject(g_entered, 5000), WAIT_OBJECT_0);
  // The stop arrives in the middle of event 4. NotifyA was registered before that event, yet it
  // must not get it: delivery ends between two callbacks, not only between two events.
  EXPECT_EQ(manager_->SetStopEvent(), 0);
  SetEvent(g_release);
  Raise(2);
  EXPECT_EQ(manager_->CreateConnector(1, "", 0, FALSE), nullptr);
  EXPECT_TRUE(script_.Opened().empty());
  manager_->Shutdown();  // the check thread has ended: nothing more can come
  EXPECT_EQ(Deliveries(), D({{'X', 4}}));
}

TEST_F(EventsTest, CheckThreadThatDoesNotEndIsLeftAndKeepsTheManager) {
  // The first wait, in milliseconds, is for the check thread, the second for asynchronous
  // connects. Blocking can hold on for 10 seconds, so 100 ms surely runs out.
  manager_->SetShutdownWaits(100, 1000);
  manager_->AddNotifyCallback(&Blocking);
  manager_->AddNotifyCallback(&NotifyA);
  Raise(4);
  ASSERT_EQ(WaitForSingleObject(g_entered, 5000), WAIT_OBJECT_0);
  std::weak_ptr<CConnectorManagerImp> weak = manager_;
  manager_->Shutdown();
  EXPECT_EQ(Logger().Count(LOG_LEVEL_ERROR, "检测线程100毫秒内未退出，不再等待！"), 1);
  // Drops the test's own reference, so whatever keeps the manager alive after this is the thread
  // left behind.
  manager_.reset();
  g_manager = nullptr;
  EXPECT_FALSE(weak.expired());  // the check thread still holds it
  SetEvent(g_release);
  EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }, 5000));
  EXPECT_EQ(Deliveries(), D({{'X', 4}}));
}

TEST_F(EventsTest, AsynchronousConnectsReportOnTheUiThread) {
  qx::QuoteServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_EQ(Load({{1, "answers", server.port(), 0, true}, {2, "refuses", qx::ClosedLoopbackPort(), 0, true}}),
            0);
  manager_->CreateConnectorAsync(1, "", nullptr, 0);  // no callback: nothing happens
  manager_->CreateConnectorAsync(1, "", &OnAsync, 0);
  manager_->CreateConnectorAsync(2, "", &OnAsync, 0);
  // The results reach this thread through its message queue, so it has to pump; a plain wait would
  // not see them.
  ASSERT_TRUE(PumpUntil([] { return g_asyncResults.size() >= 2; }, 10000));
  ASSERT_EQ(g_asyncResults.size(), 2u);
  // The test does not depend on which connect ends first, so the results are put in order of
  // server type.
  std::sort(g_asyncResults.begin(), g_asyncResults.end(),
            [](const AsyncResult& a, const AsyncResult& b) { return a.serverType < b.serverType; });
  EXPECT_EQ(g_asyncResults[0].serverType, 1);
  EXPECT_EQ(g_asyncResults[0].thread, GetCurrentThreadId());
  EXPECT_TRUE(manager_->IsLiveConnector(g_asyncResults[0].connector));
  EXPECT_EQ(SiteNameOf(g_asyncResults[0].connector), "answers");
  EXPECT_EQ(g_asyncResults[1].serverType, 2);
  // A failed connect is reported too, with a null connector.
  EXPECT_EQ(g_asyncResults[1].connector, nullptr);
  EXPECT_EQ(g_asyncResults[1].thread, GetCurrentThreadId());
  // The request without a callback did not even start.
  EXPECT_EQ(Logger().Count(LOG_LEVEL_DEBUG, "开始创建连接... 连接类型: 1,站点名称: "), 1);
}

TEST_F(EventsTest, AsynchronousConnectsRunOneAtATime) {
  UseScriptedConnectors();
  ASSERT_EQ(Load({{1, "a", 1, 0, true}}), 0);
  script_.answering = {"a"};
  script_.openedEvent = g_entered;
  // Holds the first connect open until the release. The two after it find g_release still set and
  // run through.
  script_.onOpen = [](const std::string&) { WaitForSingleObject(g_release, 10000); };
  for (int i = 0; i < 3; ++i) manager_->CreateConnectorAsync(1, "a", &OnAsync, 0);
  ASSERT_EQ(WaitForSingleObject(g_entered, 5000), WAIT_OBJECT_0);
  // While the first connect runs, the others wait, and this thread is free.
  EXPECT_EQ(WaitForSingleObject(g_entered, 200), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(g_release);
  ASSERT_TRUE(PumpUntil([] { return g_asyncResults.size() >= 3; }, 10000));
  EXPECT_EQ(script_.maxRunning, 1);
  for (const AsyncResult& r : g_asyncResults) EXPECT_NE(r.connector, nullptr);
}

TEST_F(EventsTest, ShutdownDuringASlowAsynchronousConnect) {
  qx::StalledListener silent;
  ASSERT_TRUE(silent.Start());
  UseRecordingQuoteConnectors();
  script_.openedEvent = g_entered;
  ASSERT_EQ(Load({{1, "silent", silent.port(), 0, true}}), 0);

  struct Case {
    const char* what;
    DWORD asyncWait;
    bool leftRunning;
  };
  // Both cases stop the manager in the middle of a connect to a listener that never accepts. With
  // 5000 ms the shut-down sees the connect thread end; with 100 ms it gives up and leaves it
  // running.
  for (const Case& c : {Case{"waited for", 5000, false}, Case{"left running", 100, true}}) {
    SCOPED_TRACE(c.what);
    // The first case has released its manager, so the second needs a new one, with its connectors
    // and site set up again.
    if (!manager_) {
      manager_ = CConnectorManagerImp::Create();
      UseRecordingQuoteConnectors();
      ASSERT_EQ(Load({{1, "silent", silent.port(), 0, true}}), 0);
    }
    manager_->SetShutdownWaits(30000, c.asyncWait);
    manager_->CreateConnectorAsync(1, "", &OnAsync, 0);
    ASSERT_EQ(WaitForSingleObject(g_entered, 5000), WAIT_OBJECT_0);  // connecting now
    std::weak_ptr<CConnectorManagerImp> weak = manager_;
    manager_->Shutdown();
    EXPECT_EQ(Logger().Count(LOG_LEVEL_ERROR, "异步连接线程100毫秒内未退出，不再等待！类型=1"),
              c.leftRunning ? 1 : 0);
    manager_.reset();
    // After a full wait the reset drops the last reference at once. A connect left running still
    // holds the manager, which goes when that connect ends.
    EXPECT_EQ(weak.expired(), !c.leftRunning);
    EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }, 10000));
    // The condition is never true, so this just pumps for 50 ms, giving a wrongly posted result
    // the chance to show up.
    PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(g_asyncResults.empty());  // nothing is reported after the stop
  }
}

}  // namespace
}  // namespace nettest
