#pragma once
// Test support for the trading plug-in's framework: installation folders laid
// out with copies of the stand-in DLLs (a copy per folder, so each folder's
// DLLs load as modules of their own), the executable's loader export, and
// the state every test starts from.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/module.h"
#include "libs/test_support/temp_folder.h"

namespace qxtest {

// A temporary installation folder of the trading client, removed with
// everything in it. `modules` are (name in the folder, built file) pairs.
class InstallFolder {
 public:
  InstallFolder() : m_path(m_folder.Path() + "/") {}

  const std::string& Path() const { return m_path; }  // with a trailing '/'
  std::string ExePath() const { return m_path + "TradeClient.exe"; }
  void Copy(const std::string& nameInFolder, const std::string& builtFile);
  // Makes this folder the executable's (and the application object's).
  void Enter() const;

 private:
  qx::test::TempFolder m_folder;
  std::string m_path;  // m_folder's path and a '/'
};

// Built stand-ins.
std::string StandinModule(const std::string& fileName);   // of the installation folder
std::string TestModule(const std::string& relativePath);  // of the test-module folder

// The framework DLLs with every export.
void CopyFullStandins(InstallFolder& folder);

// How often the test program's own "LoadLibraryEx" was asked.
int ExeLoaderCalls();

// An export of a module loaded from `path` (loading it), or NULL.
void* ExportOf(const std::string& path, const char* name);

// A top-level window that belongs to no control (destroyed by the caller).
HWND CreatePlainWindow();

// Restores the executable's path and application object, frees the
// singletons, drops any injected clock, pump or answer source.
class FrameworkTest : public ::testing::Test {
 protected:
  void TearDown() override;
};

// Writes the bytes to a file, making its folders.
void WriteFileBytes(const std::string& path, const std::string& bytes);

// A test in an installation folder with every stand-in (Tradwire.dll too),
// entered, with the client's container loaded.
class StandinFolderTest : public FrameworkTest {
 protected:
  void SetUp() override;
  // Writes a file of the parameter folder ("Params/").
  void WriteParam(const std::string& name, const std::string& bytes);
  // An export of a stand-in of the folder.
  template <typename F>
  F Export(const std::string& dll, const char* name) {
    return reinterpret_cast<F>(ExportOf(m_folder.Path() + dll, name));
  }
  InstallFolder m_folder;
};

}  // namespace qxtest
