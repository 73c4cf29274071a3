#include "modules/updater/tests/test_support.h"

#include <filesystem>

#include "libs/common/module_logger.h"
#include "libs/interfaces/update_obj.h"
#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/wait_until.h"
#include "modules/updater/worker_registry.h"

namespace qx::test {

RecordingLogger& Logger() {
  static RecordingLogger logger;
  return logger;
}

InstallFolder::InstallFolder(bool squashel, bool lzma, bool plainHttp) {
  std::filesystem::create_directories(m_folder / "config");
  std::filesystem::create_directories(m_folder / "attachmodules");
  if (squashel) {
    std::filesystem::copy_file(std::string(QX_INSTALL_DIR) + "/attachmodules/Squashel.dll",
                               m_folder / "attachmodules/Squashel.dll");
  }
  if (lzma) std::filesystem::create_symlink("/usr/bin/lzma_alone", m_folder / "lzma.exe");
  if (plainHttp) WriteText(m_folder / "config/Mendrix.ini", "[Update]\nAllowPlainHttp=1\n");
  qx::SetExecutablePath(m_folder / "qxhost");
}

InstallFolder::~InstallFolder() {
  qx::SetExecutablePath("");
}

bool WaitState(IUpdateObj* obj, eUpdateState state, int timeoutMs) {
  return WaitUntil([&] { return obj->GetUpdateState() == state; }, timeoutMs);
}

bool WaitConfigFinished(IUpdateObj* obj, int timeoutMs) {
  return WaitUntil([&] { return obj->IsUpdateConfigFinished(); }, timeoutMs);
}

void ReleaseAndWait(IUpdateObj* obj) {
  obj->Release();
  WaitUntil([] { return CWorkerRegistry::Instance().Running() == 0; }, 30000);
}

void UpdaterTest::SetUp() {
  Logger().Clear();
  GetModuleLoggerHolder()->m_pLogger.store(&Logger());
}

void UpdaterTest::TearDown() {
  // No worker of this test may outlive it: one still running gives up.
  EXPECT_TRUE(CWorkerRegistry::Instance().StopAll(30000));
  CWorkerRegistry::Instance().Resume();
  GetModuleLoggerHolder()->m_pLogger.store(nullptr);
}

}  // namespace qx::test
