/*
 * Loads, finds and frees modules through the Win32 calls, with PlatTest.dll as the subject. The
 * executable path set by qx::SetExecutablePath decides where bare and relative names are looked
 * up, so a test sets it before loading and resets it to empty at the end. LoadedFrom reduces a
 * load to the path found or the error code, which lets the search tests compare whole outcomes.
 * Those tests copy the module into temporary folders to control which candidates exist.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "libs/platform/file.h"
#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"

namespace {

// Works on its own copy, so the caller keeps the forward-slash spelling and both can stand in one
// table.
std::string Backslashed(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

class ModuleTest : public ::testing::Test {
 protected:
  // Only the folder of this path matters here: PlatTest.dll is found because it lies beside the
  // named program.
  void SetUp() override { qx::SetExecutablePath(std::string(QX_TESTMOD_DIR) + "/fakehost"); }
  void TearDown() override { qx::SetExecutablePath(""); }
};

TEST_F(ModuleTest, LoadByNameAndByBackslashPath) {
  const std::string full = std::string(QX_TESTMOD_DIR) + "/PlatTest.dll";
  const std::string names[] = {"PlatTest.dll", "PlatTest", Backslashed(full), full};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    HMODULE h = LoadLibraryA(name.c_str());
    ASSERT_NE(h, nullptr) << qx::LastLoadError();
    auto add = reinterpret_cast<int (*)(int, int)>(GetProcAddress(h, "PlatTestAdd"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_EQ(GetProcAddress(h, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // Drops the reference taken in this pass, so the next spelling has to find the file again
    // instead of matching a module that is still loaded.
    EXPECT_TRUE(FreeLibrary(h));
  }
}

TEST_F(ModuleTest, MissingModuleFails) {
  EXPECT_EQ(LoadLibraryA("NoSuchModule.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(GetModuleHandleA("NoSuchModule.dll"), nullptr);
}

TEST_F(ModuleTest, HandlesAndFileNames) {
  HMODULE h = LoadLibraryA("PlatTest.dll");
  ASSERT_NE(h, nullptr);
  // Found by bare name, case ignored, while loaded; no reference is taken.
  EXPECT_EQ(GetModuleHandleA("plattest.DLL"), h);
  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(h, path, sizeof path), 0u);
  EXPECT_EQ(std::string(path), std::string(QX_TESTMOD_DIR) + "/PlatTest.dll");
  // The module knows its own handle.
  auto self = reinterpret_cast<HMODULE (*)()>(GetProcAddress(h, "PlatTestSelf"));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self(), h);
  // Loading twice counts: one FreeLibrary leaves it loaded.
  HMODULE again = LoadLibraryA("PlatTest.dll");
  EXPECT_EQ(again, h);
  FreeLibrary(again);
  EXPECT_EQ(GetModuleHandleA("PlatTest.dll"), h);
  // The count goes from 1 to 0 here, so the name stops resolving and h must not be used as a
  // module any more.
  FreeLibrary(h);
  EXPECT_EQ(GetModuleHandleA("PlatTest.dll"), nullptr);
}

TEST_F(ModuleTest, ExecutableHandleAndPath) {
  HMODULE exe = GetModuleHandleA(nullptr);
  ASSERT_NE(exe, nullptr);
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  EXPECT_EQ(std::string(path, n), std::string(QX_TESTMOD_DIR) + "/fakehost");
  EXPECT_EQ(GetModuleHandleA(path), exe);
  EXPECT_EQ(QxThisModule(), exe);
  // A short buffer is truncated and terminated, as on Windows.
  char small[8];
  // Eight bytes hold 7 characters and the NUL. The result is the buffer size, neither the 7 copied
  // nor the length needed, so callers detect truncation by comparing it with the size.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 8u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(small), std::string(QX_TESTMOD_DIR).substr(0, 7));
}

// Where a loaded module was loaded from, or the load's error.
std::string LoadedFrom(const char* name) {
  HMODULE h = LoadLibraryA(name);
  if (!h) return "error " + std::to_string(GetLastError());
  char path[4096];
  // The path has to be read before FreeLibrary, while the handle still names a module.
  DWORD n = GetModuleFileNameA(h, path, sizeof path);
  FreeLibrary(h);
  return std::string(path, n);
}

TEST(ModuleSearch, RelativeNamesStartInTheExecutableFolderNeverInTheWorkingFolder) {
  namespace fs = std::filesystem;
  qx::test::TempFolder dir;
  const std::string module = std::string(QX_TESTMOD_DIR) + "/PlatTest.dll";
  // work/in mirrors install/bin, so one relative name has a candidate in each tree: "..\\Up.dll"
  // means work/Up.dll from one and install/Up.dll from the other.
  for (const char* folder : {"install/bin/sub", "work/in/sub"}) fs::create_directories(dir / folder);
  // Copies planted where the working folder would find them.
  ASSERT_TRUE(fs::copy_file(module, dir / "work/in/sub/PlatTest.dll"));
  ASSERT_TRUE(fs::copy_file(module, dir / "work/Up.dll"));
  qx::SetExecutablePath(dir / "install/bin/fakehost");
  char saved[4096];
  ASSERT_GT(GetCurrentDirectoryA(sizeof saved, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA((dir / "work/in").c_str()));
  const std::string notFound = "error " + std::to_string(ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadedFrom("sub\\PlatTest.dll"), notFound);
  EXPECT_EQ(LoadedFrom("..\\Up.dll"), notFound);
  EXPECT_EQ(LoadedFrom("sub/PlatTest"), notFound);

  // Copied only after the not-found checks, which would otherwise succeed.
  ASSERT_TRUE(fs::copy_file(module, dir / "install/bin/sub/PlatTest.dll"));
  ASSERT_TRUE(fs::copy_file(module, dir / "install/Up.dll"));
  struct Case {
    const char* name;
    std::string from;
  };
  const Case cases[] = {
      {"sub\\PlatTest.dll", dir / "install/bin/sub/PlatTest.dll"},
      {"sub/PlatTest", dir / "install/bin/sub/PlatTest.dll"},
      {"SUB\\plattest.DLL", dir / "install/bin/sub/PlatTest.dll"},
      {"..\\Up.dll", dir / "install/bin/../Up.dll"},
      {"..\\up", dir / "install/bin/../Up.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadedFrom(c.name), c.from);
  }
  EXPECT_TRUE(SetCurrentDirectoryA(saved));
  qx::SetExecutablePath("");
}

TEST(ModuleSearch, GbkFolderNamesAreUtf8OnDisk) {
  namespace fs = std::filesystem;
  qx::test::TempFolder dir;
  // The u8 literal gives the UTF-8 bytes for file system calls; the plain literal further down is
  // GBK, which the platform calls take.
  const std::string folderUtf8 = dir / reinterpret_cast<const char*>(u8"模块");
  ASSERT_TRUE(fs::create_directory(folderUtf8));
  ASSERT_TRUE(fs::copy_file(std::string(QX_TESTMOD_DIR) + "/PlatTest.dll", folderUtf8 + "/PlatTest.dll"));
  const std::string folder = dir / "模块";
  qx::SetExecutablePath(folder + "/fakehost");
  HMODULE h = LoadLibraryA("PlatTest.dll");
  ASSERT_NE(h, nullptr) << qx::LastLoadError();
  char path[4096];
  DWORD n = GetModuleFileNameA(h, path, sizeof path);
  EXPECT_EQ(std::string(path, n), folder + "/PlatTest.dll");
  EXPECT_EQ(GetModuleHandleA(path), h);
  HMODULE again = LoadLibraryA((folder + "\\PlatTest.dll").c_str());
  EXPECT_EQ(again, h);
  FreeLibrary(again);
  FreeLibrary(h);
  // A name that is not GBK is no module.
  EXPECT_EQ(LoadLibraryA("Plat\x81.dll"), nullptr);
  // 0x81 can begin a two-byte GBK character, but '.' (0x2E) lies below the trail bytes, which
  // start at 0x40. The name therefore fails as invalid, not as missing.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  qx::SetExecutablePath("");
}

}  // namespace
