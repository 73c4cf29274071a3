// The update object: exports, states, and what happens when the caller
// terminates, releases or unloads while a worker runs.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "libs/interfaces/entity_module.h"
#include "libs/interfaces/update_obj.h"
#include "libs/platform/time.h"
#include "libs/test_support/build_paths.h"
#include "modules/updater/tests/test_support.h"
#include "modules/updater/update_obj.h"
#include "modules/updater/worker_registry.h"
#include "standins/servers/updateserver/update_server.h"

namespace qx::test {
namespace {

// The deleter hands the object to ReleaseAndWait instead of calling delete, so a test that leaves
// early through a failed ASSERT still releases its object.
struct ReleaseObj {
  void operator()(IUpdateObj* obj) const {
    if (obj) ReleaseAndWait(obj);
  }
};
using UpdatePtr = std::unique_ptr<IUpdateObj, ReleaseObj>;

class UpdateObjTest : public UpdaterTest {};

TEST_F(UpdateObjTest, FreshObject) {
  InstallFolder dir;
  // The clock is read on both sides of the construction, so the object's initial silent update
  // time can be bounded without knowing the exact second.
  const time_t before = time(nullptr);
  UpdatePtr obj(new CUpdateObj);
  const time_t after = time(nullptr);
  EXPECT_EQ(obj->GetUpdateState(), UPDATE_STATE_IDLE);
  EXPECT_EQ(obj->CheckVersionResult(), UPDATE_TYPE_NONE);
  EXPECT_EQ(obj->IsUpdateConfigFinished(), 1);
  EXPECT_EQ(obj->GetUpdateConfigCount(), 0);
  EXPECT_EQ(obj->DownloadListResult(), 0);
  EXPECT_EQ(obj->DownloadFilesResult(), 0);
  EXPECT_EQ(obj->IsUseConfigUpdate(), 0);
  EXPECT_GE(obj->GetSilentUpdateTime(), before);
  EXPECT_LE(obj->GetSilentUpdateTime(), after);
}

TEST_F(UpdateObjTest, EveryStepEndsWithoutAVersionCheckOrAServer) {
  InstallFolder dir;
  auto* raw = new CUpdateObj;
  UpdatePtr obj(raw);
  raw->LoadLog();
  // A step call only starts the work. Waiting for its end state before the next call makes sure
  // the result read belongs to a finished step.
  ASSERT_TRUE(WaitState(obj.get(), UPDATE_STATE_LOG_LOADED));
  obj->DownloadList();
  ASSERT_TRUE(WaitState(obj.get(), UPDATE_STATE_LIST_DOWNLOADED));
  EXPECT_EQ(obj->DownloadListResult(), 0);
  obj->DownloadFiles(nullptr);
  ASSERT_TRUE(WaitState(obj.get(), UPDATE_STATE_FILES_DOWNLOADED));
  EXPECT_EQ(obj->DownloadFilesResult(), 0);
  obj->UpdateConfig();
  ASSERT_TRUE(WaitConfigFinished(obj.get()));
  EXPECT_EQ(obj->GetUpdateConfigCount(), 0);
  // No server list at all: the check ends with no update.
  obj->CheckVersion();
  ASSERT_TRUE(WaitState(obj.get(), UPDATE_STATE_CHECKED));
  EXPECT_EQ(obj->CheckVersionResult(), UPDATE_TYPE_NONE);
  // The best server line is logged once even though there was no server to choose.
  EXPECT_EQ(Logger().Count(20000, "GetBestServer："), 1);
  // With a best server that does not answer the later steps, they fail too.
  EXPECT_GE(Logger().Count(5000, "CUpdateObj::ThreadCheckVersion"), 1);
}

// A served update whose single file's reply is held at a gate.
class HeldUpdate {
 public:
  // Builds an installation at 5.4.0 and a server offering 5.4.1, so the check must report a build
  // update with one file to fetch.
  explicit HeldUpdate(const InstallFolder& dir) : root(rootFolder.Path()) {
    WriteTextFile(dir / "config/update_server.xml",
                  "<root><server address=\"http://127.0.0.1\" port=\"0\"/></root>");
    WriteTextFile(dir / "config/update.xml", "<update sysversion=\"5.4.0\"/>");
    WriteTextFile(root + "/update_flag.xml", "<last_version ver=\"5.4.1\"/>");
    StageUpdateFiles(root, "", "update.xml", "5.4.1",
                     {{"", "big.dll", std::string(5000, 'b'), false, false}});
    EXPECT_TRUE(server.Start(root));
    // The port is known only after the server has started, so the list is written again here with
    // the real one.
    WriteTextFile(dir / "config/update_server.xml", "<root><server address=\"http://127.0.0.1\" port=\"" +
                                                        std::to_string(server.Port()) + "\"/></root>");
    gate = std::make_shared<HttpStandinGate>();
    // The body equals the 5000 bytes staged for big.dll. With other content the download could not
    // count as successful once the gate opens.
    HttpStandinReply held = HttpStandinReply::Text(200, std::string(5000, 'b'));
    held.gate = gate;
    held.gateAfter = 10;
    server.Override("/files/f0.bin", held);
  }
  // The gate opens before the server stops, so that Stop does not meet a reply still held there.
  // Tests may have opened it already.
  ~HeldUpdate() {
    gate->Open();
    server.Stop();
  }
  // Runs the check and the list step; then the files step is held.
  void StartHeldFiles(IUpdateObj* obj) {
    obj->CheckVersion();
    // A failed ASSERT in this helper ends only the helper, not the test that called it.
    ASSERT_TRUE(WaitState(obj, UPDATE_STATE_CHECKED));
    ASSERT_EQ(obj->CheckVersionResult(), UPDATE_TYPE_BUILD);
    obj->DownloadList();
    ASSERT_TRUE(WaitState(obj, UPDATE_STATE_LIST_DOWNLOADED));
    ASSERT_EQ(obj->DownloadListResult(), 1);
    obj->DownloadFiles(nullptr);
    // Returns once the transfer stands at the gate, so whatever the caller does next happens while
    // the files worker is certainly busy.
    ASSERT_TRUE(gate->WaitReached(30000));
  }

  // The order matters: root is initialised from rootFolder, and members are initialised in the
  // order of declaration.
  TempFolder rootFolder;
  std::string root;
  UpdateServerStandin server;
  std::shared_ptr<HttpStandinGate> gate;
};

TEST_F(UpdateObjTest, TerminateEndsTheStepAtOnceAndTheWorkerStillReports) {
  InstallFolder dir;
  HeldUpdate update(dir);
  UpdatePtr obj(new CUpdateObj);
  update.StartHeldFiles(obj.get());
  EXPECT_EQ(obj->GetUpdateState(), UPDATE_STATE_FILES_DOWNLOADING);
  obj->DownloadFilesTerminate();
  EXPECT_EQ(obj->GetUpdateState(), UPDATE_STATE_FILES_DOWNLOADED);
  EXPECT_EQ(obj->DownloadFilesResult(), 0);
  update.gate->Open();
  // The state cannot be waited for here, because terminating already set it to the finished value.
  // The log shows when the worker itself is done.
  ASSERT_TRUE(Logger().WaitCount(5000, "CUpdateObj::DownloadFilesImpl", 2, 30000));  // BEGIN and END
  // The result goes from 0 to 1 because no newer step began in the meantime. The next test covers
  // the opposite case.
  EXPECT_EQ(obj->DownloadFilesResult(), 1);
  EXPECT_EQ(obj->GetUpdateState(), UPDATE_STATE_FILES_DOWNLOADED);
}

TEST_F(UpdateObjTest, ANewerStepIsNotOverwrittenByAnOvertakenWorker) {
  InstallFolder dir;
  HeldUpdate update(dir);
  UpdatePtr obj(new CUpdateObj);
  update.StartHeldFiles(obj.get());
  obj->DownloadFilesTerminate();
  obj->DownloadList();  // waits for the held worker before it runs
  // This read cannot race with the end of the list step, which is stuck behind the held files
  // worker until the gate opens.
  EXPECT_EQ(obj->GetUpdateState(), UPDATE_STATE_LIST_DOWNLOADING);
  update.gate->Open();
  ASSERT_TRUE(WaitState(obj.get(), UPDATE_STATE_LIST_DOWNLOADED));
  EXPECT_EQ(obj->DownloadFilesResult(), 0) << "the overtaken files worker left its result alone";
  EXPECT_EQ(obj->DownloadListResult(), 1);
}

TEST_F(UpdateObjTest, ReleaseWhileAWorkerRunsFreesTheObjectWhenItEnds) {
  InstallFolder dir;
  HeldUpdate update(dir);
  // A plain pointer, because the test itself gives up the reference. The object must not be
  // touched after Release, so the rest is observed through the log, the registry and the disk.
  IUpdateObj* obj = new CUpdateObj;
  update.StartHeldFiles(obj);
  obj->Release();
  update.gate->Open();
  ASSERT_TRUE(Logger().WaitCount(5000, "CUpdateObj::ThreadDownloadFiles", 2, 30000));
  EXPECT_TRUE(CWorkerRegistry::Instance().StopAll(30000));
  // The registry is one instance for the whole process, so it is resumed after StopAll for the
  // tests that follow.
  CWorkerRegistry::Instance().Resume();
  EXPECT_TRUE(Exists(dir / "updatetemp/config/ready4copy"))
      << "the released object's worker finished its run";
}

// The module through its exports, as the host loads it.
class ModuleTest : public UpdaterTest {
 protected:
  // RTLD_LOCAL keeps the module's symbols out of the global scope, so the tests reach it only
  // through the entry points looked up here.
  void SetUp() override {
    UpdaterTest::SetUp();
    module = dlopen((std::string(QX_INSTALL_DIR) + "/Mendrix.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    init = reinterpret_cast<PFN_InitEntity>(dlsym(module, "InitEntity"));
    uninit = reinterpret_cast<PFN_UninitEntity>(dlsym(module, "UninitEntity"));
    get = reinterpret_cast<PFN_GetServiceObject>(dlsym(module, "GetServiceObject"));
    ASSERT_TRUE(init && uninit && get);
  }
  void TearDown() override {
    // The pointer is null if loading failed or if a test has already closed the module itself.
    if (module) dlclose(module);
    UpdaterTest::TearDown();
  }
  void* module = nullptr;
  PFN_InitEntity init = nullptr;
  PFN_UninitEntity uninit = nullptr;
  PFN_GetServiceObject get = nullptr;
};

TEST_F(ModuleTest, ServiceObjectsAndEntryPoints) {
  EXPECT_EQ(init(), 1);
  EXPECT_EQ(dlsym(module, "OnFrameNotify"), nullptr);
  EXPECT_EQ(dlsym(module, "GetEntityInstance"), nullptr);
  // Each request yields its own object, which the caller has to release.
  auto* a = static_cast<IUpdateObj*>(get("UpdateObj", 0));
  auto* b = static_cast<IUpdateObj*>(get("UpdateObj", 0));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->GetUpdateState(), UPDATE_STATE_IDLE);
  a->Release();
  b->Release();
  // The name must match exactly: other case, a trailing blank, an empty string and a shortened
  // name all give null.
  for (const char* name : {"updateobj", "UpdateObj ", "", "UpdateOb"})
    EXPECT_EQ(get(name, 0), nullptr) << name;
  EXPECT_EQ(get(nullptr, 0), nullptr);
  EXPECT_EQ(uninit(), 1);
}

TEST_F(ModuleTest, UninitEntityStopsAHeldWorkerBeforeTheModuleGoes) {
  InstallFolder dir;
  HeldUpdate update(dir);
  ASSERT_EQ(init(), 1);
  auto* obj = static_cast<IUpdateObj*>(get("UpdateObj", 0));
  ASSERT_NE(obj, nullptr);
  update.StartHeldFiles(obj);
  obj->Release();
  // The held transfer gives up: UninitEntity returns although the gate stays shut.
  EXPECT_EQ(uninit(), 1);
  // Neither the ready mark nor the file exists, which shows that the transfer was abandoned and
  // not completed. In the release test above, the mark does appear.
  EXPECT_FALSE(Exists(dir / "updatetemp/config/ready4copy"));
  EXPECT_FALSE(Exists(dir / "updatetemp/big.dll"));
  // Closing here proves that no worker still needs the module's code. The pointer is cleared so
  // that TearDown does not close it a second time.
  dlclose(module);
  module = nullptr;
}

}  // namespace
}  // namespace qx::test
