#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "libs/interfaces/logger.h"
#include "libs/platform/win32.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A private installation folder with its own copy of Scriblet.dll, so the
// level setting and the log files belong to this test alone.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_dir / "config");
    fs::copy_file(fs::path(QX_INSTALL_DIR) / "Scriblet.dll", m_dir / "Scriblet.dll");
  }
  void TearDown() override {
    if (m_module) FreeLibrary(m_module);
  }
  PFN_GetQxLogger Load() {
    m_module = LoadLibraryA((m_dir / "Scriblet.dll").c_str());
    EXPECT_NE(m_module, nullptr) << qx::LastLoadError();
    return m_module ? reinterpret_cast<PFN_GetQxLogger>(GetProcAddress(m_module, "GetQxLogger")) : nullptr;
  }
  // The regular files of the installation folder, relative to it.
  std::set<std::string> AllFiles() {
    std::set<std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(m_dir))
      if (item.is_regular_file()) files.insert(fs::relative(item.path(), m_dir).string());
    return files;
  }
  // The lines of log/<name>.log.
  std::vector<std::string> Lines(const std::string& module) {
    std::ifstream in(m_dir / "log" / (module + ".log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  qx::test::TempFolder m_folder;
  const fs::path m_dir{m_folder.Path()};
  HMODULE m_module = nullptr;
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
  log->WriteLog(20000, "34>CConnector::Connect");
  log->Release();
  auto lines = Lines("Corvel");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" 20000 34>CConnector::Connect"), std::string::npos) << lines[0];
}

TEST_F(LoggerTest, LevelFromSettingAndModulesApart) {
  std::ofstream(m_dir / "config" / "Scriblet.ini") << "[Log]\r\nLevel=5000\r\n";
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

TEST_F(LoggerTest, ModuleNamesThatLeaveTheLogFolderAreRefused) {
  PFN_GetQxLogger get = Load();
  ASSERT_NE(get, nullptr);
  for (const char* name :
       {"../escaped", "..", "..\\escaped", "sub/inner", "sub\\inner", "/tmp/absolute", "a..b"}) {
    ILogger* log = get(name);
    EXPECT_EQ(log, nullptr) << name;
    if (log) {
      log->WriteLog(20000, "written");
      log->Release();
    }
  }
  ILogger* log = get("Corvel.v2");  // a single dot is an ordinary name
  ASSERT_NE(log, nullptr);
  log->WriteLog(20000, "written");
  log->Release();
  EXPECT_EQ(AllFiles(), (std::set<std::string>{"Scriblet.dll", "log/Corvel.v2.log"}));
}

// The rights of a file or folder: owner, group and others.
fs::perms Rights(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::all;
}

TEST_F(LoggerTest, LogsAreTheUsersAlone) {
  // However permissive the process's mask, and whatever rights an earlier
  // run left on the folder and a file, only the user can read the logs.
  const mode_t mask = umask(0);
  fs::create_directory(m_dir / "log");
  fs::permissions(m_dir / "log", fs::perms::all);
  std::ofstream(m_dir / "log" / "Old.log") << "earlier line\n";
  fs::permissions(m_dir / "log" / "Old.log", fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::group_read | fs::perms::others_read);
  PFN_GetQxLogger get = Load();
  ASSERT_NE(get, nullptr);
  for (const char* name : {"New", "Old"}) {
    ILogger* log = get(name);
    ASSERT_NE(log, nullptr) << name;
    log->WriteLog(20000, "line");
    log->Release();
  }
  umask(mask);
  const fs::perms userFile = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(Rights(m_dir / "log"), fs::perms::owner_all);
  EXPECT_EQ(Rights(m_dir / "log" / "New.log"), userFile);
  EXPECT_EQ(Rights(m_dir / "log" / "Old.log"), userFile);
  EXPECT_EQ(Lines("Old").size(), 2u) << "the earlier run's line is kept";

  // A log folder made by the logger itself.
  fs::remove_all(m_dir / "log");
  umask(0);
  ILogger* log = get("Fresh");
  ASSERT_NE(log, nullptr);
  log->WriteLog(20000, "line");
  log->Release();
  umask(mask);
  EXPECT_EQ(Rights(m_dir / "log"), fs::perms::owner_all);
  EXPECT_EQ(Rights(m_dir / "log" / "Fresh.log"), userFile);
}

TEST(LoggerFolder, AnInstallationFolderWithAChineseNameGetsItsLog) {
  // The module's path reaches the logger in GBK ("\u6d4b\u8bd5", test); the
  // log must land in the folder of the UTF-8 name on the disk.
  qx::test::TempFolder folder;
  const fs::path dir = fs::path(folder.Path()) / "\xE6\xB5\x8B\xE8\xAF\x95";
  fs::create_directories(dir / "config");
  fs::copy_file(fs::path(QX_INSTALL_DIR) / "Scriblet.dll", dir / "Scriblet.dll");
  HMODULE module = LoadLibraryA((folder.Path() + "/\xB2\xE2\xCA\xD4/Scriblet.dll").c_str());
  ASSERT_NE(module, nullptr) << qx::LastLoadError();
  auto get = reinterpret_cast<PFN_GetQxLogger>(GetProcAddress(module, "GetQxLogger"));
  ASSERT_NE(get, nullptr);
  ILogger* log = get("Corvel");
  ASSERT_NE(log, nullptr);
  log->WriteLog(20000, "34>CConnector::Connect");
  log->Release();
  FreeLibrary(module);
  std::ifstream in(dir / "log" / "Corvel.log");
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_NE(line.find("34>CConnector::Connect"), std::string::npos) << line;
}

TEST_F(LoggerTest, TextsAreWrittenInUtf8AndCannotStartALine) {
  PFN_GetQxLogger get = Load();
  ASSERT_NE(get, nullptr);
  ILogger* log = get("Keltis");
  ASSERT_NE(log, nullptr);
  // Texts in GBK bytes, and what the line shows after its level.
  const struct {
    std::string text, shown;
  } cases[] = {
      {"plain text", "plain text"},
      {"\xC1\xAC\xBD\xD3 ok", "\xE8\xBF\x9E\xE6\x8E\xA5 ok"},  // GBK "connect" in UTF-8
      {"forged\n2024-01-01 00:00:00.000     1 40000 fake",
       "forged\\n2024-01-01 00:00:00.000     1 40000 fake"},
      {"\r\t\x01\x1F\x7F", "\\r\\t\\x01\\x1F\\x7F"},
      {std::string("nul\0inside", 10), "nul\\x00inside"},
      {"\xFF bad \xC1\xAC", "\\xFF bad \xE8\xBF\x9E"},  // a byte that starts no character
      {"cut \xC1\n", "cut \\xC1\\n"},                   // a lead byte without its second byte
      {"end \xC1", "end \\xC1"},
      {"\x81\x30\x81\x30", "\\x810\\x810"},  // four-byte GB18030 is not GBK
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) log->WriteLog(20000, c.text);
  log->Release();
  const auto lines = Lines("Keltis");
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string tail = " 20000 " + cases[i].shown;
    EXPECT_TRUE(lines[i].size() >= tail.size() &&
                lines[i].compare(lines[i].size() - tail.size(), tail.size(), tail) == 0)
        << lines[i];
  }
}

TEST_F(LoggerTest, FullFilesRotateThroughTheGenerations) {
  std::ofstream(m_dir / "config" / "Scriblet.ini") << "[Log]\r\nMaxSizeKB=1\r\nGenerations=2\r\n";
  PFN_GetQxLogger get = Load();
  ASSERT_NE(get, nullptr);
  ILogger* log = get("Rotor");
  ASSERT_NE(log, nullptr);
  for (int i = 0; i < 100; ++i)
    log->WriteLog(20000, "line " + std::to_string(i) + " " + std::string(60, 'p'));
  log->Release();

  // The oldest kept generation, the newer one, then the current file hold
  // consecutive lines up to the last; the two rotated files were full.
  std::vector<int> numbers;
  for (const std::string name : {"Rotor.2", "Rotor.1", "Rotor"}) {
    const fs::path file = m_dir / "log" / (name + ".log");
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_LE(fs::file_size(file), 1024u) << file;
    if (name != "Rotor") {
      EXPECT_GT(fs::file_size(file), 1024u - 120) << file;
    }
    for (const std::string& line : Lines(name)) {
      const size_t at = line.find(" line ");
      ASSERT_NE(at, std::string::npos) << line;
      numbers.push_back(std::stoi(line.substr(at + 6)));
    }
  }
  EXPECT_FALSE(fs::exists(m_dir / "log" / "Rotor.3.log"));
  for (const std::string name : {"Rotor.2", "Rotor.1", "Rotor"}) {
    EXPECT_EQ(Rights(m_dir / "log" / (name + ".log")), fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), 99);
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << i;
}

TEST_F(LoggerTest, AFileLeftByAnEarlierRunCountsTowardsTheCap) {
  // Settings below their minimum: 1 KB and one generation.
  std::ofstream(m_dir / "config" / "Scriblet.ini") << "[Log]\r\nMaxSizeKB=0\r\nGenerations=0\r\n";
  fs::create_directories(m_dir / "log");
  const std::string earlier(1000, 'e');
  std::ofstream(m_dir / "log" / "Older.log") << earlier << "\n";
  PFN_GetQxLogger get = Load();
  ASSERT_NE(get, nullptr);
  ILogger* log = get("Older");
  ASSERT_NE(log, nullptr);
  // Each step: the line written, then what the rotated file and the current
  // file hold (a line is found by its text).
  const std::string longLine(1100, 'x');  // longer than the cap: alone in its file
  const struct {
    std::string line, rotated, current;
  } steps[] = {
      {"first of this run", earlier, "first of this run"},
      {longLine, "first of this run", longLine},
      {"last", longLine, "last"},
  };
  for (const auto& step : steps) {
    log->WriteLog(20000, step.line);
    const auto rotated = Lines("Older.1");
    const auto current = Lines("Older");
    ASSERT_EQ(rotated.size(), 1u) << step.line;
    EXPECT_NE(rotated[0].find(step.rotated), std::string::npos) << step.line;
    ASSERT_EQ(current.size(), 1u) << step.line;
    EXPECT_NE(current[0].find(step.current), std::string::npos) << step.line;
    EXPECT_FALSE(fs::exists(m_dir / "log" / "Older.2.log"));
  }
  log->Release();
}

TEST_F(LoggerTest, ConcurrentWritersKeepLinesWhole) {
  PFN_GetQxLogger get = Load();
  ASSERT_NE(get, nullptr);
  ILogger* log = get("Mendrix");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([log, t] {
      for (int i = 0; i < 200; ++i)
        log->WriteLog(20000, "thread" + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  log->Release();
  auto lines = Lines("Mendrix");
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) EXPECT_NE(line.find(" line "), std::string::npos) << line;
}

}  // namespace
