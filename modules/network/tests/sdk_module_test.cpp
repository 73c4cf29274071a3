// The middleware and trade connectors inside "Corvel.dll" in a test host:
// the connection manager makes them by server type, the trade library's
// binding with a library that is missing, incomplete or lacks only the
// function it may lack, and the frame closing while requests wait.

#include <filesystem>
#include <future>

#include "libs/common/tests/testmod/rec_logger.h"
#include "libs/interfaces/connector.h"
#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"
#include "modules/network/tests/manager_fixture.h"
#include "modules/network/tests/sdk_test_support.h"
#include "standins/dlls/sdk/q9_server.h"
#include "standins/dlls/trading/tradwire/trade_server.h"
#include "standins/host/host.h"

namespace nettest {
namespace {

namespace fs = std::filesystem;

int ThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

class SdkModuleTest : public NetworkTest {
 protected:
  // The executable path points into a fresh folder that holds the recording logger, and modules
  // left by an earlier test are unloaded before this one loads its own. The servers start here
  // because LoadEngine needs their ports.
  void SetUp() override {
    NetworkTest::SetUp();
    const fs::path folder = folder_.Path();
    fs::copy_file(fs::path(QX_TESTMOD_DIR) / "reclogger" / "Scriblet.dll", folder / "Scriblet.dll");
    qx::SetExecutablePath((folder / "qxhost").string());
    qx::Host::Instance().SetOutput([](const std::string&) {});
    qx::Host::Instance().UnloadAll();
    ASSERT_TRUE(q9_.Start());
    ASSERT_TRUE(gateway_.Start());
  }
  void TearDown() override {
    // Modules are unloaded while both servers still run, so connectors close against a live peer.
    qx::Host::Instance().UnloadAll();
    q9_.Stop();
    gateway_.Stop();
    qx::Host::Instance().SetOutput(nullptr);
    qx::SetExecutablePath("");
    NetworkTest::TearDown();
  }
  // Loads the outside libraries as the host does (the SDK before the
  // engine), then the engine; tradwire: its sub-folder of the test modules,
  // "" for the installed one, nullptr for none.
  IChannelManager* LoadEngine(const char* tradwire) {
    EXPECT_TRUE(qx::Host::Instance().Preload(std::string(QX_TESTMOD_DIR) + "/q9sdk/q9sdk.dll"));
    // An empty string is not null: "" loads the installed library, and only nullptr leaves the
    // trade library out.
    if (tradwire) LoadTradwire(tradwire);
    plugin_ = qx::Host::Instance().LoadPlugin(std::string(QX_INSTALL_DIR) + "/Corvel.dll");
    if (!plugin_) return nullptr;
    auto* manager = static_cast<IChannelManager*>(plugin_->getServiceObject("ChannelManager", 0));
    LoadSiteRecord records[3] = {};
    // Types and ports pair up by index: 10000 goes to the middleware server as site "mw", while
    // 1000 and 3 both go to the trade server as site "gw".
    const int types[3] = {10000, 1000, 3};
    const uint16_t ports[3] = {q9_.port(), gateway_.port(), gateway_.port()};
    for (int i = 0; i < 3; ++i) {
      records[i].nServerType = types[i];
      records[i].bMakeCurrent = 1;
      records[i].info = Site(i == 0 ? "mw" : "gw", "127.0.0.1", ports[i]);
    }
    EXPECT_EQ(manager->LoadSites(records, 3, nullptr, 0, 0), 0);
    return manager;
  }
  void LoadTradwire(const std::string& folder) {
    const std::string path = folder.empty() ? std::string(QX_INSTALL_DIR) + "/Tradwire.dll"
                                            : std::string(QX_TESTMOD_DIR) + "/" + folder + "/Tradwire.dll";
    EXPECT_TRUE(qx::Host::Instance().Preload(path));
  }
  // Asks the loaded logger module for its state through its exported function and counts the lines
  // of module "Corvel" with exactly this level that contain the part. Without a loaded logger the
  // count is 0.
  int CountLines(int level, const std::string& part) {
    HMODULE h = GetModuleHandleA("Scriblet.dll");
    if (!h) return 0;
    RecLoggerState* state = reinterpret_cast<PFN_RecLoggerState>(GetProcAddress(h, "RecLoggerStateGet"))();
    int n = 0;
    for (const qx::test::LogLine& line : state->record.Lines()) {
      if (line.module == "Corvel" && line.level == level && line.text.find(part) != std::string::npos) ++n;
    }
    return n;
  }

  qx::test::TempFolder folder_;
  qx::Q9Server q9_;
  qx::TradeServer gateway_;
  // Set by LoadEngine and left null when the engine does not load. It belongs to the host, so it
  // must not be used after UnloadAll.
  qx::HostPlugin* plugin_ = nullptr;
  // Passed to CreateConnector by address as an intptr_t, so it lives in the fixture rather than in
  // a test's inner scope.
  TradeConnectRecord record_{};
};

TEST_F(SdkModuleTest, TheManagerMakesMiddlewareAndTradeConnectionsByServerType) {
  IChannelManager* manager = LoadEngine("");
  ASSERT_NE(manager, nullptr);
  CConnector* middleware = manager->CreateConnector(10000, "", 0, FALSE);
  ASSERT_NE(middleware, nullptr);
  const std::string q9Request = Q9Message(5, "through the engine");
  void* reply = nullptr;
  int length = 0;
  IConnector* q9 = ConnectorInterface(middleware);
  ASSERT_EQ(q9->SendRcv(q9Request.data(), static_cast<int>(q9Request.size()), 10000, &reply, &length), 0);
  EXPECT_EQ(std::string(static_cast<char*>(reply), static_cast<size_t>(length)), q9Request);
  // The reply buffer comes from the connector and goes back through FreeBuffer of that same
  // connector, after its bytes have been copied into a string.
  q9->FreeBuffer(reply);
  std::string text;
  EXPECT_EQ(manager->GetConnectorLoginInfo(text, middleware), "q9 stand-in server");

  for (int type : {1000, 3}) {
    SCOPED_TRACE(type);
    CConnector* trade = manager->CreateConnector(type, "", reinterpret_cast<intptr_t>(&record_), FALSE);
    ASSERT_NE(trade, nullptr);
    IConnector* connection = ConnectorInterface(trade);
    // The key in header 6 has to be a number issued by this connector, so the message is built
    // only once the connection exists.
    const std::string request = TradeMessage(connection->GetNextRequestId(), 2, "trade");
    ASSERT_EQ(connection->SendRcv(request.data(), static_cast<int>(request.size()), 10000, &reply, &length),
              0);
    EXPECT_EQ(TradeText(std::string(static_cast<char*>(reply), static_cast<size_t>(length))), "trade");
    connection->FreeBuffer(reply);
    EXPECT_NE(manager->GetConnectorLocalMac(text, trade), "");
    EXPECT_EQ(manager->DestroyConnect(trade), 0);
  }
  EXPECT_EQ(manager->DestroyConnect(middleware), 0);
  // Middleware connects are notable, trade connects detail.
  EXPECT_EQ(CountLines(LOG_LEVEL_INFO, "连接服务器成功 连接类型: 10000"), 1);
  // The comma closes the number: "连接类型: 1000" alone is also the beginning of "连接类型: 10000".
  EXPECT_EQ(CountLines(LOG_LEVEL_DEBUG, "连接服务器成功 连接类型: 1000,"), 1);
  EXPECT_EQ(CountLines(LOG_LEVEL_DEBUG, "连接服务器成功 连接类型: 3,"), 1);
}

// Each case loads the engine afresh with another trade library and tells the failures apart by the
// logged error: no library at all, or a library without a function the connector requires. The
// library without the push function still connects and logs neither error.
TEST_F(SdkModuleTest, TheTradeLibraryIsBoundByTheFirstConnectorThatFindsIt) {
  struct Case {
    const char* library;  // nullptr: none at first, the installed one later
    int missingLibrary;
    int missingFunction;
    bool connects;
  };
  const Case cases[] = {
      {nullptr, 1, 0, false},
      {"tradwire_no_read", 0, 1, false},
      {"tradwire_no_push", 0, 0, true},
      {"", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library ? c.library : "none");
    IChannelManager* manager = LoadEngine(c.library);
    ASSERT_NE(manager, nullptr);
    // The named site: one connector, one attempt to bind.
    CConnector* trade = manager->CreateConnector(1000, "gw", reinterpret_cast<intptr_t>(&record_), FALSE);
    // A failed binding shows as a null connector, although the trade server is running and
    // reachable in every case.
    EXPECT_EQ(trade != nullptr, c.connects);
    EXPECT_EQ(CountLines(LOG_LEVEL_ERROR, "加载Tradwire.dll失败！"), c.missingLibrary);
    EXPECT_EQ(CountLines(LOG_LEVEL_ERROR, "加载Tradwire.dll导出函数失败！"), c.missingFunction);
    if (!c.library) {
      // The host loads the library later: the next connector binds it.
      LoadTradwire("");
      trade = manager->CreateConnector(1000, "gw", reinterpret_cast<intptr_t>(&record_), FALSE);
      EXPECT_NE(trade, nullptr);
      // Still 1: that is the error of the first attempt, and the second connector added none.
      EXPECT_EQ(CountLines(LOG_LEVEL_ERROR, "加载Tradwire.dll失败！"), 1);
    }
    if (trade) {
      EXPECT_EQ(manager->DestroyConnect(trade), 0);
    }
    // Unloading the engine drops its binding, so the next case starts unbound.
    qx::Host::Instance().UnloadAll();
    // The logger can still be loaded at this point. Its lines must go, or the missing-library
    // error of the first case would be counted in the second, which expects 0.
    HMODULE logger = GetModuleHandleA("Scriblet.dll");
    if (logger) {
      reinterpret_cast<PFN_RecLoggerState>(GetProcAddress(logger, "RecLoggerStateGet"))()->record.Clear();
    }
  }
}

TEST_F(SdkModuleTest, FrameClosingEndsTheRequestsThatWait) {
  // Taken with both servers running but before the engine is loaded, so whatever exceeds it at the
  // end came from the engine or its connections.
  const int baseline = ThreadCount();
  // Silent handlers never answer, so both requests stay waiting until something other than a reply
  // ends them.
  q9_.SetHandler(&qx::Q9Server::Silent);
  gateway_.SetHandler(&qx::TradeServer::Silent);
  IChannelManager* manager = LoadEngine("");
  ASSERT_NE(manager, nullptr);
  manager->AddNotifyCallback(&OnNotice);
  CConnector* middleware = manager->CreateConnector(10000, "", 0, FALSE);
  CConnector* trade = manager->CreateConnector(1000, "", reinterpret_cast<intptr_t>(&record_), FALSE);
  ASSERT_NE(middleware, nullptr);
  ASSERT_NE(trade, nullptr);
  auto ask = [](CConnector* connector, const std::string& request) {
    // The request is captured by value because the task goes on after ask has returned and its
    // argument is gone. The time-out of 600000 ms is ten minutes, so a request that ends within
    // the ten seconds allowed below was ended by the closing.
    return std::async(std::launch::async, [connector, request] {
      void* reply = nullptr;
      int length = 0;
      return ConnectorInterface(connector)->SendRcv(request.data(), static_cast<int>(request.size()), 600000,
                                                    &reply, &length);
    });
  };
  auto q9Waiting = ask(middleware, Q9Message(1, "waits"));
  auto tradeWaiting = ask(trade, TradeMessage(ConnectorInterface(trade)->GetNextRequestId(), 1, "waits"));
  // Both requests must have reached their servers before the frame closes; otherwise closing might
  // come before anything waits and the test would prove nothing.
  ASSERT_TRUE(q9_.frames().WaitFrames(1, 10000));
  ASSERT_TRUE(gateway_.frames().WaitFrames(2, 10000));  // the hello and the request

  EXPECT_EQ(plugin_->onFrameNotify(FRAME_NOTIFY_CLOSING), 1);
  ASSERT_EQ(q9Waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(tradeWaiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(q9Waiting.get(), -1);
  EXPECT_EQ(tradeWaiting.get(), -1);
  EXPECT_TRUE(q9_.frames().WaitSessionsEnded(1, 10000));
  EXPECT_TRUE(gateway_.frames().WaitSessionsEnded(1, 10000));
  EXPECT_EQ(plugin_->uninitEntity(), 1);
  qx::Host::Instance().UnloadAll();
  // Threads end a little after the unload, so the count is polled for up to ten seconds instead of
  // being read once.
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; }, 10000))
      << ThreadCount() << " threads, " << baseline << " before";
  EXPECT_EQ(Notices().CountOf(2), 0);  // closing is no loss
}

}  // namespace
}  // namespace nettest
