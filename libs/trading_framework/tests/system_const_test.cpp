// Application paths and application facts, from the executable's path.

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "libs/trading_framework/system_const.h"
#include "libs/trading_framework/tests/trading_test_support.h"
#include "libs/trading_framework/vcl/application.h"

namespace {

using qx::vcl::TApplication;

class SystemConstTest : public qxtest::FrameworkTest {
 protected:
  qxtest::InstallFolder m_folder;
};

// The error_code overload turns a missing or unreadable path into false instead of an exception,
// so a failed lookup shows up as a failed expectation.
bool IsFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

TEST_F(SystemConstTest, PathsFromTheExecutableWithEitherSeparator) {
  const std::string root = m_folder.Path();
  // AppExeName gives the name back exactly as set, while AppPath cuts it after the last separator,
  // turns backslashes into slashes and keeps the case: root + "A\MiXeD\Trade Client.exe" gives
  // root + "A/MiXeD/".
  struct Case {
    std::string exeName;
    std::string appPath;
  } cases[] = {
      {root + "A/B/x.exe", root + "A/B/"},
      {root + "A\\MiXeD\\Trade Client.exe", root + "A/MiXeD/"},
      {root + "Top.exe", root},
  };
  TApplication app;
  qx::vcl::SetApplication(&app);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exeName);
    app.SetExeName(c.exeName);
    TSystemConst* paths = SystemConst();
    EXPECT_EQ(paths->AppExeName(), c.exeName);
    EXPECT_EQ(paths->AppPath(), c.appPath);
    // This check has to come before ParamPath is read, since the read itself creates the folder.
    EXPECT_FALSE(IsFolder(c.appPath + "Params/"));
    EXPECT_EQ(paths->ParamPath(), c.appPath + "Params/");
    EXPECT_TRUE(IsFolder(c.appPath + "Params/"));  // made by the read
  }
}

TEST_F(SystemConstTest, EverySubFolderIsMadeOnRead) {
  m_folder.Enter();
  TSystemConst* paths = SystemConst();
  const std::string root = m_folder.Path();
  ASSERT_EQ(paths->AppPath(), root);
  struct Case {
    // A pointer to member lets one loop read properties that differ only in name and folder.
    std::string (TSystemConst::*property)() const;
    const char* folder;
  } cases[] = {
      {&TSystemConst::AppDLLPath, "DLL/"},
      {&TSystemConst::AppLangPath, "Lang/"},
      {&TSystemConst::AppSkinPath, "Skin/"},
      {&TSystemConst::AppTempPath, "Temp/"},
      {&TSystemConst::AppUpdateTempPath, "UpdateTemp/"},
      {&TSystemConst::ParamPath, "Params/"},
      {&TSystemConst::SoundPath, "Sound/"},
      {&TSystemConst::SysLogPath, "Logs/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((paths->*c.property)(), root + c.folder);
    EXPECT_TRUE(IsFolder(root + c.folder)) << c.folder;
  }
  // Gone between reads: made again.
  std::filesystem::remove(root + "Logs");
  EXPECT_EQ(paths->SysLogPath(), root + "Logs/");
  EXPECT_TRUE(IsFolder(root + "Logs/"));
}

TEST_F(SystemConstTest, SubFoldersOfAGbkFolderAreMadeUnderItsUtf8Name) {
  // The executable's path is GBK ("\u6d4b\u8bd5", test); the folder on the disk is UTF-8.
  const std::string root = m_folder.Path();
  // These bytes are the UTF-8 form of the same two characters that the executable's path below
  // holds in GBK. The folder must exist first so the test can see which of the two names is used.
  std::filesystem::create_directories(root + "\xE6\xB5\x8B\xE8\xAF\x95");
  TApplication app;
  qx::vcl::SetApplication(&app);
  app.SetExeName(root + "\xB2\xE2\xCA\xD4\\x.exe");
  // The returned path keeps the GBK bytes; the conversion to UTF-8 shows only in where the folder
  // is made.
  EXPECT_EQ(SystemConst()->ParamPath(), root + "\xB2\xE2\xCA\xD4/Params/");
  EXPECT_TRUE(IsFolder(root + "\xE6\xB5\x8B\xE8\xAF\x95/Params"));
  qx::vcl::SetApplication(nullptr);
}

TEST_F(SystemConstTest, WithoutApplicationNothingIsMadeAtTheRoot) {
  qx::vcl::SetApplication(nullptr);
  TSystemConst* paths = SystemConst();
  EXPECT_TRUE(paths->AppTerminated());
  EXPECT_EQ(paths->AppExeName(), "");
  EXPECT_EQ(paths->AppName(), "");
  EXPECT_EQ(paths->AppHandle(), nullptr);
  EXPECT_EQ(paths->AppMainFormHandle(), nullptr);
  EXPECT_EQ(paths->AppFont(), nullptr);
  EXPECT_EQ(paths->AppPath(), "/");
  // A machine may already have such a folder, so the test compares before and after instead of
  // expecting it to be absent.
  const bool existed = IsFolder("/UpdateTemp");
  EXPECT_EQ(paths->AppUpdateTempPath(), "/UpdateTemp/");
  EXPECT_EQ(IsFolder("/UpdateTemp"), existed);
}

TEST_F(SystemConstTest, ApplicationFacts) {
  TApplication app;
  qx::vcl::TForm mainForm(nullptr);
  mainForm.Font()->SetName("黑体");
  app.SetTitle("算法交易");
  app.SetHandle(reinterpret_cast<HWND>(0x1234));
  qx::vcl::SetApplication(&app);
  TSystemConst* paths = SystemConst();
  EXPECT_FALSE(paths->AppTerminated());
  EXPECT_EQ(paths->AppName(), "算法交易");
  EXPECT_EQ(paths->AppHandle(), reinterpret_cast<HWND>(0x1234));
  EXPECT_EQ(paths->AppMainFormHandle(), nullptr);  // no main form yet
  EXPECT_EQ(paths->AppModuleHandle(), GetModuleHandleA(nullptr));
  app.SetMainForm(&mainForm);
  // Must be checked before the next line: asking for the main form's handle is what creates it.
  EXPECT_FALSE(mainForm.HandleAllocated());
  HWND formHandle = paths->AppMainFormHandle();
  EXPECT_NE(formHandle, nullptr);
  EXPECT_EQ(formHandle, mainForm.Handle());
  EXPECT_EQ(paths->AppFont(), mainForm.Font());
  app.Terminate();
  EXPECT_TRUE(paths->AppTerminated());
}

// The only test of this program that reads SysFont: the handle is made once
// for the module's life.
TEST_F(SystemConstTest, SysFontIsMadeOnceAndRetriedWhileTheQueryFails) {
  int queries = 0;
  bool fail = true;
  // The flag and the counter are captured by reference, so changing fail later changes what the
  // next query answers.
  qx::vcl::SetSystemFontQuery([&](qx::vcl::TLogFont* lf) {
    ++queries;
    if (fail) return false;
    std::memset(lf, 0, sizeof *lf);
    lf->lfHeight = -15;
    std::strcpy(lf->lfFaceName, "微软雅黑");
    return true;
  });
  TSystemConst* paths = SystemConst();
  EXPECT_EQ(paths->SysFont(), nullptr);
  EXPECT_EQ(paths->SysFont(), nullptr);
  // A failure is not remembered: two reads make two queries. The third read succeeds and is kept,
  // so the fourth adds none and the count ends at 3.
  EXPECT_EQ(queries, 2);
  fail = false;
  qx::vcl::HFONT font = paths->SysFont();
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(paths->SysFont(), font);
  EXPECT_EQ(queries, 3);
  qx::vcl::TLogFont lf{};
  // Reads the record back from the handle, which shows that the queried height and face name went
  // into the font.
  ASSERT_TRUE(qx::vcl::GetFontRecord(font, &lf));
  EXPECT_EQ(lf.lfHeight, -15);
  EXPECT_STREQ(lf.lfFaceName, "微软雅黑");
}

TEST(BoolTablesTest, IndexedByTheBoolean) {
  EXPECT_STREQ(kBoolDisplayTexts[false], "否");
  EXPECT_STREQ(kBoolDisplayTexts[true], "是");
  EXPECT_STREQ(kBoolCodes[false], "0");
  EXPECT_STREQ(kBoolCodes[true], "1");
  // GBK bytes, not UTF-8.
  EXPECT_EQ(std::string(kBoolDisplayTexts[1]), "\xCA\xC7");
}

}  // namespace
