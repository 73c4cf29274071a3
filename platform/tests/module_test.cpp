/*
 * Loads a real library, PlatTest.dll in QX_TESTMOD_DIR, through the Win32-style module calls and
 * checks handles, exports, reported paths and error codes. The fixture sets an executable path in
 * that same folder before each test, and the bare-name loads run against that setting. Tests that
 * load the library free it again, because its load count is shared by the whole process and a
 * leftover reference would disturb later checks.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/module.h"

namespace {

std::string Backslashed(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { qx::SetExecutablePath(std::string(QX_TESTMOD_DIR) + "/fakehost"); }
  void TearDown() override { qx::SetExecutablePath(""); }
};

TEST_F(ModuleTest, LoadByNameAndByBackslashPath) {
  const std::string full = std::string(QX_TESTMOD_DIR) + "/PlatTest.dll";
  // The same library by bare name, without its extension, and by full path with either separator.
  const std::string names[] = {"PlatTest.dll", "PlatTest", Backslashed(full), full};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    HMODULE h = LoadLibraryA(name.c_str());
    ASSERT_NE(h, nullptr) << qx::LastLoadError();
    auto add = reinterpret_cast<int (*)(int, int)>(GetProcAddress(h, "PlatTestAdd"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_EQ(GetProcAddress(h, "NoSuchExport"), nullptr);
    // The error code is read directly after the failed lookup, before another call can replace it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // Freeing inside the loop drops the reference, so the next spelling has to load the library by
    // itself.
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
  // Two loads made two references: this call drops the count from 2 to 1, and the next one unloads
  // the library.
  FreeLibrary(again);
  EXPECT_EQ(GetModuleHandleA("PlatTest.dll"), h);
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
  // Eight bytes hold seven characters and the terminator; the return value is the buffer size, not
  // the text length.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 8u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(small), std::string(QX_TESTMOD_DIR).substr(0, 7));
}

}  // namespace
