// The quote SDK in the module "Corvel.dll": the SDK found in the
// installation folder, a login through the host's "ChannelManager", a
// subscriber through "Channels", and the frame closing or the module's end
// with the session open, which release everything and unload the SDK.

#include <dlfcn.h>

#include <filesystem>

#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"
#include "modules/network/tests/k8sdk_fixture.h"
#include "standins/host/host.h"

namespace nettest {
namespace {

namespace fs = std::filesystem;

class NullSink : public IK8DataSink {
 public:
  void OnChannelClosed(IK8SDKChannel*) override {}
  void OnK8Data(CConnector*, int, IK8Message*) override {}
};

class K8ModuleTest : public K8Test {
 protected:
  void SetUp() override {
    K8Test::SetUp();
    fs::copy_file(fs::path(QX_TESTMOD_DIR) / "reclogger" / "Scriblet.dll", folder_ / "Scriblet.dll");
    // A copy of its own: the module's SDK is not the one the tests keep mapped.
    fs::copy_file(fs::path(K8StandinFolder()) / "k8sdk.dll", folder_ / "k8sdk.dll");
    qx::SetExecutablePath(folder_ / "qxhost");
    qx::Host::Instance().SetOutput([](const std::string&) {});
  }
  void TearDown() override {
    qx::Host::Instance().UnloadAll();
    qx::Host::Instance().SetOutput(nullptr);
    qx::SetExecutablePath("");
    K8Test::TearDown();
  }
  bool SdkMapped() {
    void* handle = dlopen((folder_ / "k8sdk.dll").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
  }

  qx::test::TempFolder folder_;
};

TEST_F(K8ModuleTest, TheEndWithASessionOpenUnloadsTheSdk) {
  struct Row {
    const char* name;
    bool frameClosing;  // else UninitEntity
  };
  for (const Row& row : {Row{"frame closing", true}, Row{"module end", false}}) {
    SCOPED_TRACE(row.name);
    qx::HostPlugin* plugin = qx::Host::Instance().LoadPlugin(std::string(QX_INSTALL_DIR) + "/Corvel.dll");
    ASSERT_NE(plugin, nullptr) << qx::LastLoadError();
    auto* manager = static_cast<IChannelManager*>(plugin->getServiceObject("ChannelManager", 0));
    auto* channels = static_cast<IChannels*>(plugin->getServiceObject("Channels", 0));
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(channels, nullptr);
    LoadSiteRecord record{};
    record.nServerType = K8_SERVER_TYPE;
    record.info = Site("k8", "127.0.0.1", server.port());
    ASSERT_EQ(manager->LoadSites(&record, 1, nullptr, 0, 0), 0);
    EXPECT_TRUE(SdkMapped());
    ConnectRecorder recorder;
    ASSERT_NE(manager->K8Connect(K8_SERVER_TYPE, kK8Account, kK8Password, &recorder), nullptr);
    ASSERT_TRUE(recorder.WaitResults(1, 10000));
    EXPECT_EQ(recorder.Results(), std::vector<int>{K8_CONNECT_OK});
    IK8SDKChannel* channel = channels->GetK8Channel(K8_SERVER_TYPE);
    ASSERT_NE(channel, nullptr);
    NullSink sink;
    channel->SubscribeSink(&sink);
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(row.frameClosing ? plugin->onFrameNotify(FRAME_NOTIFY_CLOSING) : plugin->uninitEntity(), 1);
      EXPECT_FALSE(SdkMapped());
    }
    // The server saw the session end.
    EXPECT_TRUE(server.frames().WaitSessionsEnded(server.frames().SessionCount(), 10000));
    EXPECT_EQ(channel->CreateRequest(5000), nullptr);
    channel->Release();
    EXPECT_EQ(plugin->uninitEntity(), 1);
    qx::Host::Instance().UnloadAll();
  }
}

}  // namespace
}  // namespace nettest
