/*
 * Loads the logging DLL at run time, asks its export for loggers by module name, writes through
 * them and reads the log files back as lines. The tests cover the level threshold, separate files
 * per module, refused module names and writers on several threads.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "interfaces/logger.h"
#include "platform/win32.h"

namespace fs = std::filesystem;

namespace {

// A private installation folder with its own copy of Scriblet.dll, so the
// level setting and the log files belong to this test alone.
class LoggerTest : public ::testing::Test {
 protected:
  // Process id and test name keep parallel runs apart, and a folder left by an earlier run with
  // the same name is removed first. The DLL has to be copied because it looks for config and log
  // beside itself.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qx-logger-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "config");
    fs::copy_file(fs::path(QX_INSTALL_DIR) / "Scriblet.dll", dir_ / "Scriblet.dll");
  }
  void TearDown() override {
    // The DLL is unloaded before its folder is deleted. Loggers must be released by then, as their
    // code lies in the DLL.
    if (module_) FreeLibrary(module_);
    fs::remove_all(dir_);
  }
  PFN_GetQxLogger Load() {
    module_ = LoadLibraryA((dir_ / "Scriblet.dll").c_str());
    EXPECT_NE(module_, nullptr) << qx::LastLoadError();
    return module_ ? reinterpret_cast<PFN_GetQxLogger>(GetProcAddress(module_, "GetQxLogger")) : nullptr;
  }
  std::vector<std::string> Lines(const std::string& module) {
    std::ifstream in(dir_ / "log" / (module + ".log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path dir_;
  HMODULE module_ = nullptr;
};

TEST_F(LoggerTest, DefaultLevelDropsTraceAndDetailBelowIt) {
  PFN_GetQxLogger get = Load();
  ASSERT_NE(get, nullptr);
  ILogger* log = get("Corvel");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->IsLevelEnabled(5000), 0);
  EXPECT_NE(log->IsLevelEnabled(10000), 0);
  EXPECT_NE(log->IsLevelEnabled(40000), 0);
  log->WriteLog(5000, "12>trace line");
  log->WriteLog(20000, "34>CConnector::Connect \xC1\xAC\xBD\xD3");  // GBK passes through
  log->Release();
  auto lines = Lines("Corvel");
  ASSERT_EQ(lines.size(), 1u);
  // The searched text starts with the blank before the level, so it checks the level column as
  // well as the message.
  EXPECT_NE(lines[0].find(" 20000 34>CConnector::Connect \xC1\xAC\xBD\xD3"), std::string::npos) << lines[0];
}

TEST_F(LoggerTest, LevelFromSettingAndModulesApart) {
  // The level is read when a logger is made and then kept in it, so the file must be written
  // before the first get call.
  std::ofstream(dir_ / "config" / "Scriblet.ini") << "[Log]\r\nLevel=5000\r\n";
  PFN_GetQxLogger get = Load();
  ASSERT_NE(get, nullptr);
  ILogger* a = get("Grivan");
  ILogger* b = get("Keltis");
  EXPECT_NE(a->IsLevelEnabled(5000), 0);
  a->WriteLog(5000, "a");
  b->WriteLog(40000, "b");
  b->Release();
  a->WriteLog(10000, "a2");  // releasing one logger leaves the other working
  a->Release();
  EXPECT_EQ(Lines("Grivan").size(), 2u);
  EXPECT_EQ(Lines("Keltis").size(), 1u);
  EXPECT_EQ(get(""), nullptr);
  EXPECT_EQ(get(nullptr), nullptr);
}

TEST_F(LoggerTest, ConcurrentWritersKeepLinesWhole) {
  PFN_GetQxLogger get = Load();
  ASSERT_NE(get, nullptr);
  ILogger* log = get("Mendrix");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([log, t] {
      for (int i = 0; i < 200; ++i)
        log->WriteLog(20000, "thread" + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  // Release deletes the logger, so every writer must have finished first. The count below is 4
  // threads times 200 lines = 800.
  for (auto& t : threads) t.join();
  log->Release();
  auto lines = Lines("Mendrix");
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) EXPECT_NE(line.find(" line "), std::string::npos) << line;
}

}  // namespace
