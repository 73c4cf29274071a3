#pragma once
// Shared fixtures of the updater's tests: the recording logger bound as the
// module's logger, and a temporary installation folder that the updater
// takes as its executable's folder.

#include <gtest/gtest.h>

#include <string>

#include "libs/interfaces/update_obj.h"
#include "libs/test_support/recording_logger.h"
#include "libs/test_support/temp_folder.h"

namespace qx::test {

RecordingLogger& Logger();

// A temporary installation folder as the executable's folder, with
// "config/" and "attachmodules/". With squashel the stand-in
// "attachmodules/Squashel.dll" is copied in; with lzma "lzma.exe" links to
// lzma_alone; with plainHttp its "config/Mendrix.ini" lets the updater use
// the tests' plain-http servers on loopback.
class InstallFolder {
 public:
  explicit InstallFolder(bool squashel = false, bool lzma = true, bool plainHttp = true);
  ~InstallFolder();
  InstallFolder(const InstallFolder&) = delete;
  InstallFolder& operator=(const InstallFolder&) = delete;

  const std::string& Path() const { return m_folder.Path(); }
  std::string operator/(const std::string& relative) const { return m_folder / relative; }

 private:
  TempFolder m_folder;
};

inline std::string ReadAll(const std::string& path) {
  return ReadText(path);
}

// Waits (bounded) until the object reaches `state`; whether it did.
bool WaitState(IUpdateObj* obj, eUpdateState state, int timeoutMs = 30000);
// Waits (bounded) until the object's configuration update has finished;
// whether it did.
bool WaitConfigFinished(IUpdateObj* obj, int timeoutMs = 30000);

// Releases an update object and waits (bounded) until no worker of the
// updater runs any more, so that the object and its hold on the
// installation are gone.
void ReleaseAndWait(IUpdateObj* obj);

// Installs the recording logger as the updater's logger and clears it.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace qx::test
