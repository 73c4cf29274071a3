// Many connections made, used and destroyed at once from several threads
// and from asynchronous connects, while the server raises events and notify
// callbacks come and go.

#include "modules/network/tests/manager_fixture.h"

namespace nettest {
namespace {

std::atomic<int> g_notifyA{0};
std::atomic<int> g_notifyB{0};
CConnectorManagerImp* g_stressManager = nullptr;
std::atomic<int> g_asyncDone{0};
std::atomic<int> g_asyncMade{0};

int CountA(ConnectNotify*) {
  g_notifyA.fetch_add(1);
  return 0;
}

int CountB(ConnectNotify*) {
  g_notifyB.fetch_add(1);
  return 0;
}

// On the UI thread: the caller of an asynchronous connect destroys what it got.
int DestroyOnArrival(int, CConnector* connector) {
  if (connector) {
    g_asyncMade.fetch_add(1);
    g_stressManager->DestroyConnect(connector);
  }
  g_asyncDone.fetch_add(1);
  return 0;
}

TEST_F(ManagerTest, TwoHundredConnectionsFromEightThreads) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  constexpr int kAsync = 16;
  qx::QuoteServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_EQ(Load({{1, "quote", server.port(), 0, true}}), 0);
  g_stressManager = manager_.get();
  g_asyncDone.store(0);
  g_asyncMade.store(0);
  manager_->AddNotifyCallback(&CountA);

  std::atomic<bool> stop{false};
  // Every connection gets a notice from the server (event 4), whether or
  // not it is still there to read it.
  std::thread notices([&] {
    for (size_t i = 0; i < kThreads * kPerThread + kAsync && !stop.load(); ++i) {
      auto session = server.WaitSession(i, 20000);
      if (!session) break;
      session->SendFrame(qx::quotewire::MakePacket(QUOTE_PACKET_NOTICE, 0));
    }
  });
  std::thread toggler([&] {
    while (!stop.load()) {
      manager_->AddNotifyCallback(&CountB);
      manager_->RemoveNotifyCallback(&CountA);
      manager_->AddNotifyCallback(&CountA);
      manager_->RemoveNotifyCallback(&CountB);
      std::this_thread::yield();
    }
  });
  std::atomic<int> made{0};
  std::atomic<int> answered{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  const DWORD uiThread = GetCurrentThreadId();
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        CConnector* connector = manager_->CreateConnector(1, "", 0, FALSE);
        if (!connector) continue;
        made.fetch_add(1);
        const Bytes request = Request(100, t * 1000 + i + 1);
        if (Call(*connector, request, 10000) == request) answered.fetch_add(1);
        manager_->DestroyConnect(connector);
      }
      finished.fetch_add(1);
      PostThreadMessageA(uiThread, WM_NULL, 0, 0);  // wakes the UI thread to look
    });
  }
  for (int i = 0; i < kAsync; ++i) manager_->CreateConnectorAsync(1, "", &DestroyOnArrival, 0);
  // This thread is the UI thread: it handles the asynchronous results meanwhile.
  EXPECT_TRUE(PumpUntil([&] { return finished.load() == kThreads && g_asyncDone.load() == kAsync; }, 50000));
  for (auto& worker : workers) worker.join();
  stop.store(true);
  toggler.join();
  notices.join();

  EXPECT_EQ(made.load(), kThreads * kPerThread);
  EXPECT_EQ(answered.load(), kThreads * kPerThread);
  EXPECT_EQ(g_asyncMade.load(), kAsync);
  std::vector<ConnectionRow> rows;
  manager_->GetConnections(rows);
  for (const ConnectionRow& row : rows) EXPECT_EQ(row.nKind, 2);  // nothing left live
  manager_->Shutdown();
  g_stressManager = nullptr;
}

}  // namespace
}  // namespace nettest
