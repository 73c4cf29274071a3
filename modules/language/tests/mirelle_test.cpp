// The language object of Mirelle.dll as other modules use it: the service
// name, the string overrides of config/LangString.xml (read while the
// module loads), the XML loader and its buffers, and the exports' traces.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "libs/common/tests/testmod/rec_logger.h"
#include "libs/platform/locale.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/fifo_feeder.h"
#include "modules/language/tests/language_test_support.h"
#include "standins/host/host.h"

namespace langtest {
namespace {

// Texts of Mirelle.dll's own table that the cases below rely on.
const char* const kClose = "关闭";              // 4828
// Serves as the witness for an id that an override file leaves alone.
const char* const kReload = "重新加载页面";     // 4829
// Its one directive reads an int, which decides what overrides 4648 accepts.
const char* const kCodeCount = "共 %d 只代码";  // 4648

// The items go in as they are, without escaping, so a caller can pass faulty or unusual ones. The
// text is in the byte encoding of this source's literals, which the declaration names as GB2312.
std::string Items(const std::string& items, const char* root = "root") {
  return std::string("<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<") + root + ">\r\n<StringTable>\r\n" +
         items + "</StringTable>\r\n</" + root + ">\r\n";
}

// Overrides are read once, while the module loads. A case therefore needs its own folder, the file
// written first, and a fresh load after that; changing the file under a loaded module would test
// nothing.
TEST(LanguageOverrides, FileRulesThroughTheLoadedModule) {
  struct Expect {
    UINT id;
    std::string text;
  };
  struct Case {
    const char* name;
    // No value and an empty string are different cases: the first leaves the file out, the second
    // writes one of zero bytes.
    std::optional<std::string> file;  // none: no file at all
    std::vector<Expect> expect;
  };
  // Well above the 259 bytes at which module strings are cut, so a cut override would show.
  const std::string longText(600, 'a');
  // The ids to be skipped are chosen so that a lenient parser would hit 4828: reading 4828x up to
  // the letter, ignoring the leading space or the plus sign, or cutting 70364 to 16 bits, since
  // 70364 is 65536 + 4828. That 4828 keeps the module's text rules these out, and the valid 4830
  // at the end shows that a skipped Item does not stop the reading.
  const std::vector<Case> cases = {
      {"an override wins over the module's text; ids in neither place give \"\"",
       Items("<Item id=\"4828\" str=\"关闭标签\"/>\r\n<Item id=\"5999\" str=\"只在文件里\"/>\r\n"),
       {{4828, "关闭标签"}, {4829, kReload}, {5999, "只在文件里"}, {5998, ""}}},
      {"the later of two Items with one id wins",
       Items("<Item id=\"4828\" str=\"先\"/>\r\n<Item id=\"4828\" str=\"后\"/>\r\n"),
       {{4828, "后"}}},
      {"an empty or missing str overrides with the empty text",
       Items("<Item id=\"4828\" str=\"\"/>\r\n<Item id=\"4829\"/>\r\n"),
       {{4828, ""}, {4829, ""}, {4830, "后退"}}},
      {"the root element may have any name",
       Items("<Item id=\"4828\" str=\"甲\"/>", "LangRoot"),
       {{4828, "甲"}}},
      {"only the first StringTable counts",
       "<root><StringTable><Item id=\"4828\" str=\"甲\"/></StringTable>"
       "<StringTable><Item id=\"4828\" str=\"乙\"/><Item id=\"4829\" str=\"丙\"/></StringTable></root>",
       {{4828, "甲"}, {4829, kReload}}},
      {"without StringTable nothing is overridden",
       "<?xml version=\"1.0\"?><root><Item id=\"4828\" str=\"甲\"/></root>",
       {{4828, kClose}}},
      {"a malformed document overrides nothing, not even before the fault",
       "<root><StringTable><Item id=\"4828\" str=\"甲\"/><Item id=\"4829\" str=\"乙\"></StringTable></root>",
       {{4828, kClose}, {4829, kReload}}},
      {"an empty file overrides nothing", std::string(), {{4828, kClose}}},
      {"a missing file overrides nothing", std::nullopt, {{4828, kClose}, {5999, ""}}},
      {"GBK bytes pass through unchanged, and overrides are not cut at 259 bytes",
       Items("<Item id=\"4828\" str=\"港股通（深）▲①\"/>\r\n<Item id=\"4829\" str=\"" + longText +
             "\"/>\r\n"),
       {{4828, "港股通（深）▲①"}, {4829, longText}}},
      {"Items whose id is missing, not a decimal number or above 65535 are skipped",
       Items("<Item str=\"无编号\"/>\r\n<Item id=\"\" str=\"空\"/>\r\n<Item id=\"abc\" str=\"字母\"/>\r\n"
             "<Item id=\"4828x\" str=\"尾随\"/>\r\n<Item id=\" 4828\" str=\"前导空格\"/>\r\n"
             "<Item id=\"-4828\" str=\"负数\"/>\r\n<Item id=\"+4828\" str=\"正号\"/>\r\n"
             "<Item id=\"70364\" str=\"越界\"/>\r\n<Item id=\"99999999999999999999\" str=\"太大\"/>\r\n"
             "<Item id=\"4830\" str=\"有效\"/>\r\n"),
       {{4828, kClose}, {0, ""}, {70364, ""}, {4830, "有效"}}},
      {"ids 0 and 65535 are string ids",
       Items("<Item id=\"0\" str=\"零\"/><Item id=\"65535\" str=\"末\"/>"),
       {{0, "零"}, {65535, "末"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the module so that it outlives it; at the end of the pass the module is
    // released first, and the next pass loads it again with the next file.
    InstallFolder folder;
    if (c.file) folder.WriteOverrides(*c.file);
    LoadedMirelle mirelle;
    ASSERT_NE(mirelle.object(), nullptr);
    for (const Expect& e : c.expect) {
      EXPECT_EQ(mirelle->GetString(e.id), e.text) << e.id;
    }
  }
}

TEST(LanguageOverrides, FilesAboveTheLimitAreRefusedWhole) {
  // A document padded with a comment to just under and just over 4 MiB.
  const size_t limit = size_t{4} << 20;
  const std::string head = "<root><StringTable><Item id=\"4828\" str=\"大文件\"/></StringTable><!--";
  const std::string tail = "--></root>";
  // The limit is inclusive: 4194304 bytes are still read, one more is not.
  for (const size_t size : {limit, limit + 1}) {
    SCOPED_TRACE(size);
    InstallFolder folder;
    // The padding makes up the rest, so the file has exactly the wanted size. The Item stands
    // before the padding, so a reader that merely stopped at the limit would still have seen it;
    // only refusing the whole file gives the module's own text.
    folder.WriteOverrides(head + std::string(size - head.size() - tail.size(), ' ') + tail);
    LoadedMirelle mirelle;
    ASSERT_NE(mirelle.object(), nullptr);
    EXPECT_EQ(mirelle->GetString(4828), size <= limit ? "大文件" : kClose);
  }
}

// A FIFO in the override file's place is not opened for a blocking read:
// the module loads at once, without overrides, and the FIFO's writer is
// left unread.
TEST(LanguageOverrides, AFifoInTheFilesPlaceIsNotRead) {
  InstallFolder folder;
  // The pipe offers a valid override for 4828, so reading it would show in the text as well as in
  // the verdict of Finish.
  qx::test::FifoFeeder fifo(folder.OverridePath(), Items("<Item id=\"4828\" str=\"管道\"/>"));
  ASSERT_TRUE(fifo.made());
  {
    // The inner block ends the module's life before Finish is called, so the verdict covers
    // loading, use and unloading.
    LoadedMirelle mirelle;
    ASSERT_NE(mirelle.object(), nullptr);
    EXPECT_EQ(mirelle->GetString(4828), kClose);
  }
  EXPECT_TRUE(fifo.Finish());
}

// A caller formats the text with arguments meant for the module's own string, so an override that
// reads others would make printf fetch values that were not passed. Such an override is dropped
// and the module's text stays in force.
TEST(LanguageOverrides, OverridesReadOnlyTheArgumentsOfTheModulesFormat) {
  // 4648 is "共 %d 只代码": a caller passes one int.
  struct Case {
    std::string override;
    UINT id;
    std::string expected;
  };
  // The accepted texts come back with their directives in place, since GetString does not format.
  // In the last case the star reads an int where 4613 passes a double, so the kinds differ from
  // the first argument on.
  const std::vector<Case> cases = {
      {"共%d个", 4648, "共%d个"},                // the same argument
      {"%5d只 (100%%)", 4648, "%5d只 (100%%)"},  // width and a literal percent
      {"全部代码", 4648, "全部代码"},            // reads none
      {"%s只", 4648, kCodeCount},                // another kind of argument
      {"%d只%d", 4648, kCodeCount},              // more arguments
      {"%n", 4648, kCodeCount},                  // writes
      {"%", 4648, kCodeCount},                   // not a directive
      {"%s", 4828, kClose},                      // the module's text reads nothing
      {"%.1f%%", 4613, "%.1f%%"},                // 4613 reads one double
      {"%*d", 4613, "偏离%.1f%%时隐藏"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    InstallFolder folder;
    folder.WriteOverrides(
        Items("<Item id=\"" + std::to_string(cases[i].id) + "\" str=\"" + cases[i].override + "\"/>"));
    LoadedMirelle mirelle;
    ASSERT_NE(mirelle.object(), nullptr);
    EXPECT_EQ(mirelle->GetString(cases[i].id), cases[i].expected) << cases[i].override;
  }
}

class LanguageObject : public ::testing::Test {
 protected:
  // Some of these tests switch the process-wide language; resetting it keeps the order of tests
  // from mattering.
  void TearDown() override { qx::SetDefaultLangId(0); }
  // Holds no override file, so the tests see the module's own strings. As a fixture member it
  // outlives the module that a test body loads.
  InstallFolder m_folder;
};

TEST_F(LanguageObject, ServiceNameIsExactAndTheObjectStays) {
  LoadedMirelle mirelle;
  ASSERT_NE(mirelle.object(), nullptr);
  EXPECT_EQ(mirelle.GetServiceObject("CMirelle"), mirelle.object());
  // Names differing in case, by a space, by a missing letter or by the host's module prefix must
  // be refused: the module compares the whole name exactly.
  for (const char* name :
       {"cmirelle", "CMIRELLE", "CMirelle ", " CMirelle", "CMirell", "", "Mirelle.CMirelle"})
    EXPECT_EQ(mirelle.GetServiceObject(name), nullptr) << "'" << name << "'";
  EXPECT_EQ(mirelle.GetServiceObject(nullptr), nullptr);
  // Release does not end the object. The same pointer is handed out afterwards and still answers,
  // so one user's Release cannot take the object from the others.
  mirelle->Release();
  EXPECT_EQ(mirelle.GetServiceObject("CMirelle"), mirelle.object());
  EXPECT_EQ(mirelle->GetString(4828), kClose);
}

TEST_F(LanguageObject, TheHostFindsItAsMirelleCMirelle) {
  qx::Host& host = qx::Host::Instance();
  // Swallows the host's output for this test; it is reset at the end because the host outlives the
  // test.
  host.SetOutput([](const std::string&) {});
  qx::HostPlugin* plugin = host.LoadPlugin(std::string(QX_INSTALL_DIR) + "/Mirelle.dll");
  ASSERT_NE(plugin, nullptr);
  // The host's name for an object is the module's name without its extension, a dot and the
  // service name. The last part is passed on with its case kept, so Mirelle.cmirelle finds
  // nothing.
  void* object = host.FindObject("Mirelle.CMirelle");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object, plugin->getServiceObject("CMirelle", 0));
  EXPECT_EQ(host.FindObject("Mirelle.cmirelle"), nullptr);
  // The host hands out an untyped pointer, so the caller must know the interface to cast to.
  EXPECT_EQ(static_cast<IMirelle*>(object)->GetString(4830), "后退");
  EXPECT_EQ(host.FindModule("Mirelle.dll"), plugin->handle);
  host.UnloadAll();
  host.SetOutput(nullptr);
}

TEST_F(LanguageObject, XmlBuffersAreTerminatedCopiesOfTheResource) {
  LoadedMirelle mirelle;
  ASSERT_NE(mirelle.object(), nullptr);
  HRSRC found = FindResourceA(mirelle.module(), MAKEINTRESOURCE(3154), "XML");
  ASSERT_NE(found, nullptr);
  // Points into the loaded module's own data: it is valid only while the module stays loaded, and
  // it is not freed.
  const auto* stored = static_cast<const char*>(LockResource(LoadResource(mirelle.module(), found)));
  const DWORD size = SizeofResource(mirelle.module(), found);
  ASSERT_GT(size, 1000u);

  // A negative start value cannot be a real length, so it shows whether the call wrote one.
  int length = -7;
  char* text = mirelle->LoadXmlEx(3154, &length);
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(length, static_cast<int>(size));
  EXPECT_EQ(std::memcmp(text, stored, size), 0);
  EXPECT_EQ(text[length], '\0');
  EXPECT_NE(text, stored);  // a copy the caller owns
  // Whatever flag the caller passes, the array is freed as an array (the
  // sanitizer reports a mismatched delete otherwise).
  mirelle->FreeBuffer(text, false);

  char* again = mirelle->LoadXml(3154);
  ASSERT_NE(again, nullptr);
  // The length found by strlen equals the resource size, so the document has no zero byte inside
  // and the terminator follows directly. LoadXml gives no length, so its callers depend on this.
  EXPECT_EQ(std::strlen(again), size);
  mirelle->FreeBuffer(again, true);
  // NULL is accepted with either flag, so a caller may pass on the result of a failed load without
  // a check.
  mirelle->FreeBuffer(nullptr, true);
  mirelle->FreeBuffer(nullptr, false);

  // No such document: NULL, and the length stays as it was.
  for (UINT id : {0u, 3153u, 4828u, 3154u + 0x10000u, 0xFFFFFFFFu}) {
    // 4828 names a string and not a document, and 3154 + 0x10000 would find the real document if
    // the id were cut to 16 bits.
    length = -7;
    EXPECT_EQ(mirelle->LoadXmlEx(id, &length), nullptr) << id;
    EXPECT_EQ(length, -7) << id;
    EXPECT_EQ(mirelle->LoadXml(id), nullptr) << id;
  }
}

TEST_F(LanguageObject, HongKongLanguageGivesTheTraditionalTable) {
  LoadedMirelle mirelle;
  ASSERT_NE(mirelle.object(), nullptr);
  // The object is already loaded, and the next calls follow the new language, so it keeps no texts
  // from the earlier one.
  qx::SetDefaultLangId(3076);
  EXPECT_EQ(mirelle->GetString(4004), "資訊");
  EXPECT_EQ(mirelle->GetString(4101), "1");
  EXPECT_EQ(mirelle->GetString(4021), "正在連接行情伺服器...");
  // Ids the traditional table lacks give "", as every id of a string block
  // that the language has but that lacks the entry.
  for (UINT id : {4011u, 4012u, 4086u, 4087u, 4445u}) {
    // There is no fallback to the simplified table: 4445 gives the empty text here and a real one
    // under 2052 below.
    EXPECT_EQ(mirelle->GetString(id), "") << id;
  }
  qx::SetDefaultLangId(2052);
  EXPECT_EQ(mirelle->GetString(4004), "资讯");
  EXPECT_EQ(mirelle->GetString(4101), "①");
  EXPECT_EQ(mirelle->GetString(4445), "北交所");
}

TEST_F(LanguageObject, IdsBeyondSixteenBitsNameNothing) {
  LoadedMirelle mirelle;
  ASSERT_NE(mirelle.object(), nullptr);
  HMODULE own = mirelle.module();
  // 0x1000F9D0 would name string block 4001 / 16 + 1 once cut to 16 bits.
  for (UINT id : {0x10000u + 4001u, 0x100000u + 4001u, 0xFFFFFFFFu}) {
    EXPECT_EQ(mirelle->GetString(id), "") << id;
    EXPECT_EQ(mirelle->LoadStringFrom(own, id), "") << id;
    EXPECT_EQ(mirelle->LoadIcon(id), nullptr) << id;
    EXPECT_EQ(mirelle->LoadImage(id, IMAGE_CURSOR, 0, 0, 0), nullptr) << id;
    EXPECT_EQ(mirelle->LoadMenu(id), nullptr) << id;
    EXPECT_EQ(mirelle->LoadPng(id, true), nullptr) << id;
  }
  EXPECT_EQ(mirelle->GetString(4001), "行情Level1");
}

TEST_F(LanguageObject, AnIdIsNeverTakenForAFileName) {
  LoadedMirelle mirelle;
  ASSERT_NE(mirelle.object(), nullptr);
  // With LR_LOADFROMFILE the platform takes the name argument as a pointer to a path, and a small
  // number such as 3032 is no such pointer. The object must refuse the flag for bitmaps, icons and
  // cursors alike.
  for (UINT type : {IMAGE_BITMAP, IMAGE_ICON, IMAGE_CURSOR}) {
    // Clears what an earlier call left, so the code read below comes from this pass.
    SetLastError(0);
    EXPECT_EQ(mirelle->LoadImage(3032, type, 0, 0, LR_LOADFROMFILE), nullptr) << type;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST_F(LanguageObject, EntryPointsAreTracedUnderTheModuleName) {
  // The logger is put in place before Mirelle.dll is loaded, and so before the entry points are
  // called.
  m_folder.AddRecordingLogger();
  LoadedMirelle mirelle;
  ASSERT_NE(mirelle.object(), nullptr);
  auto initEntity = reinterpret_cast<PFN_InitEntity>(GetProcAddress(mirelle.module(), "InitEntity"));
  auto uninitEntity = reinterpret_cast<PFN_UninitEntity>(GetProcAddress(mirelle.module(), "UninitEntity"));
  ASSERT_NE(initEntity, nullptr);
  ASSERT_NE(uninitEntity, nullptr);
  EXPECT_EQ(initEntity(), 1);
  EXPECT_EQ(uninitEntity(), 1);
  for (const char* absent : {"OnFrameNotify", "GetEntityInstance", "OnMenuMessage", "DLLPreTranslateMsg"})
    EXPECT_EQ(GetProcAddress(mirelle.module(), absent), nullptr) << absent;

  // GetModuleHandleA finds only a module that is already loaded and adds no reference, so the
  // result shows that the logger was taken up, and it must not be freed here.
  HMODULE logger = GetModuleHandleA("Scriblet.dll");
  ASSERT_NE(logger, nullptr);
  RecLoggerState* state = reinterpret_cast<PFN_RecLoggerState>(GetProcAddress(logger, "RecLoggerStateGet"))();
  const std::vector<std::string> traced = state->record.Texts("Mirelle");
  // Counts the recorded texts that contain the part, not how often it occurs within one. Comparing
  // with exactly 1 catches a call traced twice as well as one not traced.
  auto count = [&](const char* part) {
    int n = 0;
    for (const std::string& text : traced) n += text.find(part) != std::string::npos ? 1 : 0;
    return n;
  };
  // The leading > ties the match to the start of the function name, and the two spaces before
  // BEGIN and END belong to the recorded text.
  EXPECT_EQ(count(">InitEntity  BEGIN:"), 1);
  EXPECT_EQ(count(">InitEntity  END:"), 1);
  EXPECT_EQ(count(">UninitEntity  BEGIN:"), 1);
  EXPECT_EQ(count(">UninitEntity  END:"), 1);
}

}  // namespace
}  // namespace langtest
