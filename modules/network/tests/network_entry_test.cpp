// The module "Corvel.dll" in a test host: its service objects, the binding
// of the middleware SDK while it loads, an asynchronous connect reported
// through the host's UI loop, and the frame closing and unloading with
// connections, requests and connects in flight.

#include <link.h>

#include <filesystem>
#include <future>
#include <thread>

#include "libs/common/tests/testmod/rec_logger.h"
#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"
#include "modules/network/q9sdk_binding.h"
#include "modules/network/tests/manager_fixture.h"
#include "standins/host/host.h"

namespace nettest {
namespace {

namespace fs = std::filesystem;

int ThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

std::vector<std::pair<int, DWORD>> g_results;  // server type, thread
CConnector* g_connector = nullptr;

int OnAsyncQuit(int serverType, CConnector* connector) {
  g_results.push_back({serverType, GetCurrentThreadId()});
  g_connector = connector;
  PostQuitMessage(0);
  return 0;
}

void QuitOnTimeout(HWND, UINT, UINT_PTR, DWORD) {
  PostQuitMessage(1);
}

class EntryTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    Config().net.connectTimeout.store(1000);
    fs::copy_file(fs::path(QX_TESTMOD_DIR) / "reclogger" / "Scriblet.dll", folder_ / "Scriblet.dll");
    qx::SetExecutablePath(folder_ / "qxhost");
    qx::Host::Instance().SetOutput([](const std::string&) {});
    g_results.clear();
    g_connector = nullptr;
  }
  void TearDown() override {
    qx::Host::Instance().UnloadAll();
    qx::Host::Instance().SetOutput(nullptr);
    qx::SetExecutablePath("");
    NetworkTest::TearDown();
  }
  // Loads Corvel.dll, after the middleware SDK stand-in of `sdkFolder` when given.
  qx::HostPlugin* LoadCorvel(const char* sdkFolder = nullptr) {
    if (sdkFolder) {
      EXPECT_TRUE(
          qx::Host::Instance().Preload((fs::path(QX_TESTMOD_DIR) / sdkFolder / "q9sdk.dll").string()));
    }
    qx::HostPlugin* plugin = qx::Host::Instance().LoadPlugin(std::string(QX_INSTALL_DIR) + "/Corvel.dll");
    EXPECT_NE(plugin, nullptr) << qx::LastLoadError();
    return plugin;
  }
  IChannelManager* Manager(qx::HostPlugin* plugin) {
    return static_cast<IChannelManager*>(plugin->getServiceObject("ChannelManager", 0));
  }
  std::vector<qx::test::LogLine> Lines() {
    HMODULE h = GetModuleHandleA("Scriblet.dll");
    if (!h) return {};
    return reinterpret_cast<PFN_RecLoggerState>(GetProcAddress(h, "RecLoggerStateGet"))()->record.Lines();
  }
  int CountLines(int level, const std::string& part) {
    int n = 0;
    for (const qx::test::LogLine& line : Lines()) {
      if (line.module == "Corvel" && line.level == level && line.text.find(part) != std::string::npos) ++n;
    }
    return n;
  }
  int Load(IChannelManager* manager, const std::vector<SiteRow>& rows) {
    auto records = SiteRecords(rows);
    return manager->LoadSites(records.data(), static_cast<int>(records.size()), nullptr, 0, 0);
  }

  qx::test::TempFolder folder_;
};

TEST_F(EntryTest, ServiceNamesAreExact) {
  qx::HostPlugin* plugin = LoadCorvel();
  ASSERT_NE(plugin, nullptr);
  ASSERT_NE(plugin->getServiceObject, nullptr);
  EXPECT_EQ(plugin->onFrameNotify(FRAME_NOTIFY_CLOSING), 1);  // before any object: nothing to stop
  void* manager = plugin->getServiceObject("ChannelManager", 0);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(plugin->getServiceObject("ChannelManager", 99), manager);
  EXPECT_EQ(qx::Host::Instance().FindObject("Corvel.ChannelManager"), manager);
  for (const char* name :
       {"channelmanager", "CHANNELMANAGER", "ChannelManager ", "ChannelManage", "", "Channel", "channels"}) {
    EXPECT_EQ(plugin->getServiceObject(name, 0), nullptr) << "'" << name << "'";
  }
  EXPECT_EQ(plugin->getServiceObject(nullptr, 0), nullptr);
  void* channels = plugin->getServiceObject("Channels", 0);
  ASSERT_NE(channels, nullptr);
  EXPECT_EQ(plugin->getServiceObject("Channels", 7), channels);
  for (int code : {0, 2, 99, -1}) EXPECT_EQ(plugin->onFrameNotify(code), 1) << code;
  EXPECT_NE(FindWindowA(nullptr, "synchronizeWnd"), nullptr);  // other codes stop nothing
  EXPECT_EQ(CountLines(LOG_LEVEL_TRACE, "OnFrameNotify  BEGIN:99"), 1);
  EXPECT_EQ(plugin->initEntity(), 1);
  EXPECT_EQ(plugin->uninitEntity(), 1);
  EXPECT_EQ(FindWindowA(nullptr, "synchronizeWnd"), nullptr);
}

TEST_F(EntryTest, MiddlewareSdkIsBoundWhileTheModuleLoads) {
  struct Case {
    const char* sdk;
    int missingSdk;
    int missingFunction;
  };
  for (const Case& c : {Case{nullptr, 1, 0}, Case{"q9sdk", 0, 0}, Case{"q9sdk_partial", 0, 1}}) {
    SCOPED_TRACE(c.sdk ? c.sdk : "none");
    ASSERT_NE(LoadCorvel(c.sdk), nullptr);
    EXPECT_EQ(CountLines(LOG_LEVEL_ERROR, "加载q9sdk.dll失败！"), c.missingSdk);
    EXPECT_EQ(CountLines(LOG_LEVEL_ERROR, "加载q9sdk.dll导出函数失败！"), c.missingFunction);
    qx::Host::Instance().UnloadAll();
  }
}

TEST_F(EntryTest, SdkFunctionsFoundStayBound) {
  // The binding as the module runs it, here in the test program.
  ASSERT_TRUE(
      qx::Host::Instance().Preload((fs::path(QX_TESTMOD_DIR) / "q9sdk_partial" / "q9sdk.dll").string()));
  HMODULE sdk = qx::Host::Instance().FindModule("q9sdk.dll");
  ASSERT_NE(sdk, nullptr);
  EXPECT_FALSE(BindQ9Sdk());
  EXPECT_EQ(Logger().Count(LOG_LEVEL_ERROR, "加载q9sdk.dll导出函数失败！"), 1);
  const Q9SdkFunctions& functions = GetQ9SdkFunctions();
  EXPECT_EQ(functions.pfnNewConfig, GetProcAddress(sdk, "NewConfig"));
  EXPECT_EQ(functions.pfnNewPacker, GetProcAddress(sdk, "NewPacker"));
  EXPECT_NE(functions.pfnGetVersionInfo, nullptr);
  EXPECT_EQ(functions.pfnNewUnPacker, nullptr);
  qx::Host::Instance().UnloadAll();

  ASSERT_TRUE(qx::Host::Instance().Preload((fs::path(QX_TESTMOD_DIR) / "q9sdk" / "q9sdk.dll").string()));
  sdk = qx::Host::Instance().FindModule("q9sdk.dll");
  EXPECT_TRUE(BindQ9Sdk());
  EXPECT_EQ(GetQ9SdkFunctions().pfnNewUnPacker, GetProcAddress(sdk, "NewUnPacker"));
}

TEST_F(EntryTest, AsynchronousConnectIsReportedThroughTheHostUiLoop) {
  qx::QuoteServer server;
  ASSERT_TRUE(server.Start());
  qx::HostPlugin* plugin = LoadCorvel();
  ASSERT_NE(plugin, nullptr);
  IChannelManager* manager = Manager(plugin);  // this thread is the UI thread
  ASSERT_NE(manager, nullptr);
  HWND sync = FindWindowA(nullptr, "synchronizeWnd");
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(GetWindowThreadProcessId(sync, nullptr), GetCurrentThreadId());
  ASSERT_EQ(Load(manager, {{1, "quote", server.port(), 0, true}}), 0);

  manager->CreateConnectorAsync(1, "", &OnAsyncQuit, 0);
  const UINT_PTR timer = SetTimer(nullptr, 0, 10000, &QuitOnTimeout);
  EXPECT_EQ(qx::Host::Instance().RunUiLoop(), 0);
  KillTimer(nullptr, timer);
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(g_results[0].first, 1);
  EXPECT_EQ(g_results[0].second, GetCurrentThreadId());
  ASSERT_NE(g_connector, nullptr);
  std::string name;
  EXPECT_EQ(manager->GetConnectorSiteName(name, g_connector), "quote");
  std::vector<ConnectionRow> rows;
  ASSERT_EQ(manager->GetConnections(rows), 3);
  EXPECT_EQ(rows[0].pConnector, g_connector);

  EXPECT_EQ(plugin->onFrameNotify(FRAME_NOTIFY_CLOSING), 1);
  EXPECT_EQ(FindWindowA(nullptr, "synchronizeWnd"), nullptr);
  rows.clear();
  EXPECT_EQ(manager->GetConnections(rows), 0);  // the connections and the sites are gone
  EXPECT_EQ(plugin->uninitEntity(), 1);
}

TEST_F(EntryTest, AThreadThatMadeRequestsEndsSafelyAfterTheModuleIsUnloaded) {
  // As in the host: a thread makes requests, the module is unloaded, and the
  // thread ends later. Nothing of the module's may be left to run at its end.
  qx::QuoteServer server;
  ASSERT_TRUE(server.Start());
  qx::HostPlugin* plugin = LoadCorvel();
  ASSERT_NE(plugin, nullptr);
  IChannelManager* manager = Manager(plugin);
  ASSERT_NE(manager, nullptr);
  ASSERT_EQ(Load(manager, {{1, "quote", server.port(), 0, true}}), 0);
  CConnector* connector = manager->CreateConnector(1, "", 0, FALSE);
  ASSERT_NE(connector, nullptr);
  std::promise<bool> answered;
  std::promise<void> unloaded;
  std::thread user([connector, &answered, done = unloaded.get_future()]() mutable {
    bool ok = true;
    for (int key = 1; key <= 3; ++key) {
      Bytes packet = Request(100, key);
      void* reply = nullptr;
      int length = 0;
      ok = connector->SendRcv(packet.data(), static_cast<int>(packet.size()), 5000, &reply, &length) == 0 &&
           ok;
      connector->FreeBuffer(reply);
    }
    answered.set_value(ok);
    done.wait();
  });
  EXPECT_TRUE(answered.get_future().get());
  EXPECT_EQ(plugin->onFrameNotify(FRAME_NOTIFY_CLOSING), 1);
  EXPECT_EQ(plugin->uninitEntity(), 1);
  qx::Host::Instance().UnloadAll();
  unloaded.set_value();
  user.join();
}

// Every thread that calls in would otherwise get a block of the module's
// thread-local storage from the heap (see thread_slot.h).
TEST_F(EntryTest, TheModuleHasNoThreadLocalStorage) {
  ASSERT_NE(LoadCorvel(), nullptr);
  struct Found {
    bool loaded = false;
    size_t tlsModule = 0;
    bool tlsSegment = false;
  } found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (fs::path(name).filename() != "Corvel.dll") return 0;
        auto* found = static_cast<Found*>(data);
        found->loaded = true;
        found->tlsModule = info->dlpi_tls_modid;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_TLS) found->tlsSegment = true;
        }
        return 1;
      },
      &found);
  ASSERT_TRUE(found.loaded);
  EXPECT_EQ(found.tlsModule, 0u);
  EXPECT_FALSE(found.tlsSegment);
}

TEST_F(EntryTest, FrameClosingWithConnectionsRequestsAndConnectsInFlight) {
  const int baseline = ThreadCount();
  {
    qx::QuoteServer server;
    ASSERT_TRUE(server.Start());
    server.SetHandler(&qx::QuoteServer::Silent);
    qx::StalledListener silent;
    ASSERT_TRUE(silent.Start());
    qx::HostPlugin* plugin = LoadCorvel("q9sdk");
    ASSERT_NE(plugin, nullptr);
    IChannelManager* manager = Manager(plugin);
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(Load(manager, {{1, "quote", server.port(), 0, true}, {2, "silent", silent.port(), 0, true}}),
              0);
    manager->AddNotifyCallback(&OnNotice);
    CConnector* connector = manager->CreateConnector(1, "", 0, FALSE);
    ASSERT_NE(connector, nullptr);

    // A request that the server never answers.
    auto request = std::async(std::launch::async, [connector] {
      Bytes packet = Request(100, 7);
      void* reply = nullptr;
      int length = 0;
      return connector->SendRcv(packet.data(), static_cast<int>(packet.size()), 30000, &reply, &length);
    });
    ASSERT_TRUE(server.WaitRequests(1, 5000));
    // Connects to a site that never accepts, asynchronously and on a thread of the host.
    manager->CreateConnectorAsync(2, "", &OnAsyncQuit, 0);
    auto connect =
        std::async(std::launch::async, [manager] { return manager->CreateConnector(2, "", 0, FALSE); });
    // Both are connecting once their connectors logged the connect (after the first connection's).
    ASSERT_TRUE(WaitUntil([this] { return CountLines(LOG_LEVEL_INFO, "connectRet=2") >= 3; }, 5000));

    EXPECT_EQ(plugin->onFrameNotify(FRAME_NOTIFY_CLOSING), 1);
    ASSERT_EQ(request.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(request.get(), -1);
    EXPECT_EQ(connect.get(), nullptr);
    EXPECT_EQ(plugin->uninitEntity(), 1);  // after the frame closed: nothing left to wait for
    // The asynchronous connect may outlast its one second of waiting: it is
    // then left to end on its own, and the module stays loaded for it.
    qx::Host::Instance().UnloadAll();
  }
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; }, 10000))
      << ThreadCount() << " threads, " << baseline << " before";
  PumpUntil([] { return false; }, 20);
  EXPECT_TRUE(g_results.empty());  // no result after the frame closed
}

}  // namespace
}  // namespace nettest
