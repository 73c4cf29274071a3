/*
 * Loads small test modules into the process and calls their exports to check how a module binds a
 * logger, writes log and trace lines, and reaches the host's texts, objects and other modules. The
 * fixture points the executable path at a temporary folder, and a test that wants logging copies
 * the logger library there before it loads a module, because binding happens during the load. Log
 * results are read back from the state that the logger library itself exports. Host objects are
 * registered by name in the shared host instance, so what a test registers has to be removed
 * again.
 */
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/common/module_logger.h"
#include "libs/common/tests/testmod/rec_logger.h"
#include "libs/interfaces/quote_config.h"
#include "libs/platform/win32.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"
#include "standins/host/host.h"
#include "standins/host/host_config.h"

namespace fs = std::filesystem;

namespace {

// A host configuration object whose text table reports the length without
// the terminator, and counts calls.
class FakeTextTable : public ITextTable {
 public:
  std::map<int, std::string> texts;
  // Holds the section of every call in order, with a null section recorded as an empty string.
  std::vector<std::string> sections;
  // The copy is cut to the buffer but the result is the full length, as with snprintf. A
  // 600-character text asked for with a 512-byte buffer leaves 511 characters and a terminator and
  // returns 600, which tells the caller that the text was cut.
  int GetText(int id, char* buffer, int size, const char* section) override {
    sections.push_back(section ? section : "");
    auto it = texts.find(id);
    std::string text = it == texts.end() ? "" : it->second;
    snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
    return static_cast<int>(text.size());
  }
};

class FakeQuoteConfig : public IQuoteConfig {
 public:
  FakeTextTable table;
  ITextTable* GetTextTable() override { return &table; }
};

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override { qx::SetExecutablePath(m_folder / "qxhost"); }
  void TearDown() override {
    // Modules the test still holds are freed first, while the host is still set up; only then are
    // the host's own modules and its registration dropped. The path is reset last so that the next
    // test does not inherit a deleted folder.
    for (HMODULE h : m_loaded) FreeLibrary(h);
    qx::Host::Instance().UnloadAll();
    qx::Host::Instance().UnregisterObject("Cantrel.QuoteConfig");
    qx::SetExecutablePath("");
  }
  // Must run before Load, since a module looks for its logger while it is being loaded.
  void InstallLogger() {
    fs::copy_file(fs::path(QX_TESTMOD_DIR) / "reclogger" / "Scriblet.dll", m_folder / "Scriblet.dll");
  }
  HMODULE Load(const char* name) {
    HMODULE h = LoadLibraryA((std::string(QX_TESTMOD_DIR) + "/" + name).c_str());
    EXPECT_NE(h, nullptr) << qx::LastLoadError();
    if (h) m_loaded.push_back(h);
    return h;
  }
  void Unload(HMODULE h) {
    // The handle leaves the list before it is freed, so TearDown does not free it a second time.
    std::erase(m_loaded, h);
    FreeLibrary(h);
  }
  template <class F>
  F Fn(HMODULE h, const char* name) {
    auto f = reinterpret_cast<F>(GetProcAddress(h, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  // Finds the recording state through the loaded logger library and gives null when that library
  // is not loaded. Texts and LevelOf use the result unchecked, so they may only be called while a
  // logger is loaded.
  RecLoggerState* State() {
    HMODULE h = GetModuleHandleA("Scriblet.dll");
    return h ? reinterpret_cast<PFN_RecLoggerState>(GetProcAddress(h, "RecLoggerStateGet"))() : nullptr;
  }
  std::vector<std::string> Texts(const std::string& module) { return State()->record.Texts(module); }
  int LevelOf(size_t line) { return State()->record.Lines().at(line).level; }

  qx::test::TempFolder m_folder;
  std::vector<HMODULE> m_loaded;
};

TEST_F(FrameTest, WithoutLoggerTheModuleRunsAndLogsNothing) {
  HMODULE m = Load("FrameModA.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Fn<int (*)(int)>(m, "FrameIsLogEnabled")(LOG_LEVEL_ERROR), 0);
  int counter = 0;
  Fn<void (*)(int*)>(m, "FrameLogCounted")(&counter);
  EXPECT_EQ(counter, 0);  // arguments of a disabled statement are not even evaluated
  // The traced function still returns its normal result when there is no logger to trace to.
  EXPECT_EQ(Fn<int (*)(int)>(m, "FrameTraced")(0), 1);
  EXPECT_EQ(GetModuleHandleA("Scriblet.dll"), nullptr);
}

TEST_F(FrameTest, LineFormatAndTraceLines) {
  InstallLogger();
  HMODULE m = Load("FrameModA.dll");
  ASSERT_NE(m, nullptr);
  ASSERT_NE(State(), nullptr);
  EXPECT_EQ(State()->binds["FrameModA"], 1);  // bound while the module loaded

  Fn<void (*)(int, int)>(m, "FrameLog")(LOG_LEVEL_INFO, 5);
  EXPECT_EQ(Fn<int (*)(int)>(m, "FrameTraced")(0), 1);
  EXPECT_EQ(Fn<int (*)(int)>(m, "FrameTraced")(1), -1);
  auto lines = Texts("FrameModA");
  // One line comes from FrameLog, three from each of the two FrameTraced calls (begin, inside,
  // end), and one from the exception that the second call stops: 1 + 3 + 3 + 1 = 8.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d+>FrameLog value=5)"))) << lines[0];
  EXPECT_EQ(LevelOf(0), LOG_LEVEL_INFO);
  for (int round = 0; round < 2; ++round) {
    const std::string& begin = lines[1 + round * 3];
    const std::string& inside = lines[2 + round * 3];
    const std::string& end = lines[3 + round * 3];
    std::smatch b, e;
    ASSERT_TRUE(std::regex_match(begin, b, std::regex(R"((\d+)>CFrameProbe::Traced  BEGIN:ServerType:7)")))
        << begin;
    EXPECT_TRUE(std::regex_match(inside, std::regex(R"(\d+>CFrameProbe::Traced inside trace)"))) << inside;
    // The END line carries the BEGIN line's number, also when an exception left the scope.
    ASSERT_TRUE(std::regex_match(end, e, std::regex(R"((\d+)>CFrameProbe::Traced  END:\d+)"))) << end;
    EXPECT_EQ(b[1], e[1]);
  }
  EXPECT_EQ(LevelOf(1), LOG_LEVEL_TRACE);
  EXPECT_EQ(LevelOf(3), LOG_LEVEL_TRACE);
  // The exception stopped at the export is logged as an error.
  EXPECT_TRUE(std::regex_match(lines[7], std::regex(R"(\d+>LogExportException export FrameTraced stopped an )"
                                                    R"(exception: left by an exception)")))
      << lines[7];
  EXPECT_EQ(LevelOf(7), LOG_LEVEL_ERROR);
}

TEST_F(FrameTest, DisabledLevelFormatsNothing) {
  InstallLogger();
  HMODULE m = Load("FrameModA.dll");
  ASSERT_NE(m, nullptr);
  State()->enabledFrom = LOG_LEVEL_INFO;
  // The count is taken after loading, so questions asked while the module was binding do not
  // disturb the comparison below.
  int queries = State()->levelQueries;
  int counter = 0;
  Fn<void (*)(int*)>(m, "FrameLogCounted")(&counter);
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(State()->levelQueries, queries + 1);  // one level question, nothing else
  Fn<int (*)(int)>(m, "FrameTraced")(0);          // trace disabled too
  EXPECT_TRUE(State()->record.Empty());
}

TEST_F(FrameTest, TwoModulesKeepTheirOwnLoggers) {
  InstallLogger();
  HMODULE a = Load("FrameModA.dll");
  HMODULE b = Load("FrameModB.dll");
  ASSERT_TRUE(a && b);
  auto logA = Fn<void (*)(int, int)>(a, "FrameLog");
  auto logB = Fn<void (*)(int, int)>(b, "FrameLog");
  logA(LOG_LEVEL_INFO, 1);
  logB(LOG_LEVEL_INFO, 2);
  EXPECT_EQ(Texts("FrameModA").size(), 1u);
  EXPECT_EQ(Texts("FrameModB").size(), 1u);
  EXPECT_NE(Texts("FrameModB")[0].find("value=2"), std::string::npos);

  // Unloading A must release only A's logger. The release counts are kept per module, and B has to
  // go on logging afterwards.
  Unload(a);
  ASSERT_NE(State(), nullptr);  // B's binding keeps the logger library loaded
  EXPECT_EQ(State()->releases["FrameModA"], 1);
  EXPECT_EQ(State()->releases["FrameModB"], 0);
  logB(LOG_LEVEL_INFO, 3);
  EXPECT_EQ(Texts("FrameModB").size(), 2u);
  Unload(b);
  EXPECT_EQ(GetModuleHandleA("Scriblet.dll"), nullptr);  // freed with the last binding
}

TEST_F(FrameTest, LoggerThatReturnsNullLeavesLoggingOff) {
  InstallLogger();
  // The test loads the logger itself, because returnNull has to be set before the module binds,
  // and binding happens inside Load. The bind count of 1 below shows that the module asked this
  // same library.
  HMODULE lib = LoadLibraryA((m_folder / "Scriblet.dll").c_str());
  ASSERT_NE(lib, nullptr);
  State()->returnNull = true;
  HMODULE m = Load("FrameModA.dll");
  EXPECT_EQ(State()->binds["FrameModA"], 1);
  EXPECT_EQ(Fn<int (*)(int)>(m, "FrameIsLogEnabled")(LOG_LEVEL_ERROR), 0);
  Fn<void (*)(int, int)>(m, "FrameLog")(LOG_LEVEL_ERROR, 1);
  EXPECT_TRUE(State()->record.Empty());
  Unload(m);
  // This handle did not come from Load, so TearDown does not know it and it has to be freed here.
  FreeLibrary(lib);
}

TEST_F(FrameTest, TextsFromTheHostTable) {
  HMODULE m = Load("FrameModA.dll");
  ASSERT_NE(m, nullptr);
  auto getText = Fn<int (*)(int, const char*, char*, int)>(m, "FrameGetText");
  std::vector<char> out(2048);
  // No configuration object yet: the fallback.
  getText(10001, "none", out.data(), static_cast<int>(out.size()));
  EXPECT_STREQ(out.data(), "none");

  FakeQuoteConfig config;
  // The lengths lie around 512 bytes: 511 characters and a terminator fill that exactly, while 512
  // and 601 characters need more. The closing z of text 3 would be missing if the tail were cut.
  config.table.texts = {{10001, "\xD0\xC7\xC6\xDA\xD2\xBB"},  // 星期一
                        {1, std::string(511, 'a')},
                        {2, std::string(512, 'b')},
                        {3, std::string(600, 'c') + "z"},
                        {4, ""}};
  // The object is registered after the module was loaded and after one lookup had already failed,
  // so the module must not remember the earlier absence.
  qx::Host::Instance().RegisterObject("Cantrel.QuoteConfig", &config);
  struct Case {
    int id;
    std::string expected;
  } cases[] = {{10001, "\xD0\xC7\xC6\xDA\xD2\xBB"},
               {1, std::string(511, 'a')},
               {2, std::string(512, 'b')},
               {3, std::string(600, 'c') + "z"},
               {4, "fb"},
               {9999, "fb"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // An empty text (id 4) and an unknown id (9999) both give the fallback, and the result is then
    // the fallback's length, 2. In every case the result excludes the terminator.
    int n = getText(c.id, "fb", out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(std::string(out.data()), c.expected);
    EXPECT_EQ(n, static_cast<int>(c.expected.size()));
  }
  for (const auto& s : config.table.sections) EXPECT_EQ(s, "system");
}

TEST_F(FrameTest, StandInHostServesItsTexts) {
  HMODULE m = Load("FrameModA.dll");
  ASSERT_NE(m, nullptr);
  qx::CHostQuoteConfig config;
  // Only this text is set by the test; the other two ids read below come from what the
  // configuration object holds by itself. Its 700 characters also exceed 512 bytes.
  config.textTable().SetText("system", 10121, std::string(700, 'x'));
  // The host accepts pointers of unrelated types under a name, so the cast fixes which base the
  // stored address refers to. A reader that takes it as IQuoteConfig needs exactly that address.
  qx::Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&config));
  auto getText = Fn<int (*)(int, const char*, char*, int)>(m, "FrameGetText");
  std::vector<char> out(1024);
  getText(10014, "", out.data(), static_cast<int>(out.size()));
  EXPECT_STREQ(out.data(), "亿");
  getText(10023, "", out.data(), static_cast<int>(out.size()));
  EXPECT_STREQ(out.data(), "星期日");
  getText(10121, "", out.data(), static_cast<int>(out.size()));
  EXPECT_EQ(std::string(out.data()), std::string(700, 'x'));
}

TEST_F(FrameTest, HostObjectsAndModuleHandles) {
  HMODULE a = Load("FrameModA.dll");
  ASSERT_NE(a, nullptr);
  int object = 0;
  qx::Host::Instance().RegisterObject("Test.Object", &object);
  auto find = Fn<void* (*)(const char*)>(a, "FrameHostObject");
  EXPECT_EQ(find("Test.Object"), &object);
  EXPECT_EQ(find("test.object"), nullptr);  // names are exact
  EXPECT_EQ(find("IMainWnd"), nullptr);
  // TearDown removes only the configuration object, and this one lives on the test's stack, so it
  // is unregistered here.
  qx::Host::Instance().UnregisterObject("Test.Object");

  // FrameModB is loaded by the host and not through Load, so UnloadAll in TearDown releases it.
  ASSERT_TRUE(qx::Host::Instance().Preload(std::string(QX_TESTMOD_DIR) + "/FrameModB.dll"));
  auto module = Fn<HMODULE (*)(const char*)>(a, "FrameHostModule");
  EXPECT_EQ(module("FrameModB.dll"), GetModuleHandleA("FrameModB.dll"));
  EXPECT_EQ(module("q9sdk.dll"), nullptr);
}

}  // namespace
