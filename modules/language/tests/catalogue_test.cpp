// The catalogue that Mirelle.dll ships, read from the built module: the
// string tables of both languages, the menus, cursors, bitmaps and dialog
// templates, and the default configuration documents, among them the
// default layout that the quote views resolve their layouts in.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "libs/common/chinese_variants.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/icon.h"
#include "libs/platform/image.h"
#include "libs/platform/locale.h"
#include "libs/platform/menu.h"
#include "modules/language/format_arguments.h"
#include "modules/language/tests/language_test_support.h"

namespace langtest {
namespace {

// ---- Helpers -------------------------------------------------------------

std::set<UINT> Ids(const std::string& ranges) {
  // Expands a list such as "4001-4003,4005" to 4001, 4002, 4003 and 4005, both ends of a range
  // included. A piece that does not start with a number makes std::stoul throw, so a mistyped list
  // fails the test instead of quietly shrinking the set.
  std::set<UINT> ids;
  std::istringstream in(ranges);
  std::string range;
  while (std::getline(in, range, ',')) {
    const size_t dash = range.find('-');
    const UINT first = static_cast<UINT>(std::stoul(range.substr(0, dash)));
    const UINT last =
        dash == std::string::npos ? first : static_cast<UINT>(std::stoul(range.substr(dash + 1)));
    for (UINT id = first; id <= last; ++id) ids.insert(id);
  }
  return ids;
}

// The ids of the mainland table; the Hong Kong table lacks five of them.
const std::set<UINT>& MainlandIds() {
  // Built on the first call and shared afterwards. Callers get a const reference, so a test that
  // wants a variant, such as the Hong Kong set, copies it before erasing.
  static const std::set<UINT> ids = Ids(
      "4001-4012,4021-4026,4028-4087,4101-4120,4125-4132,4201-4213,4221-4287,4348-4350,4353-4370,4384,"
      "4391-4392,4395-4400,4403-4404,4407-4414,4417-4418,4422-4423,4430-4447,4449-4479,4481-4497,4501-4549,"
      "4557-4636,4638-4667,4669-4745,4791-4799,4802-4808,4818-4840,4842-4850,4852-4867");
  return ids;
}
// Taking these five from the mainland's 596 ids leaves the 591 expected of the Hong Kong table.
const std::set<UINT> kMainlandOnly = {4011, 4012, 4086, 4087, 4445};

// Shares one loaded module among the tests, which reach its resources in two ways: through the raw
// module handle, and through the language object that other modules would use. The default
// language is process-wide state, so a test that changes it must not leak the change into the
// next.
class Catalogue : public ::testing::Test {
 protected:
  // Once for the whole suite rather than once per test, so the tests must leave the module and its
  // object as they found them.
  static void SetUpTestSuite() { s_mirelle = new LoadedMirelle; }
  static void TearDownTestSuite() {
    delete s_mirelle;
    s_mirelle = nullptr;
  }
  // A fatal failure here skips the test body, which is why the tests use Object() without checking
  // it for null.
  void SetUp() override { ASSERT_NE(s_mirelle->object(), nullptr); }
  // Runs even when an ASSERT ends a test early. The menu test relies on it: it selects 2052 and
  // does not reset it itself.
  void TearDown() override { qx::SetDefaultLangId(0); }

  static HMODULE Module() { return s_mirelle->module(); }
  static IMirelle* Object() { return s_mirelle->object(); }

  // Every string of a language, by id.
  static std::map<UINT, std::string> Table(LANGID language) {
    // LoadStringA takes no language, so the table is chosen through the default language. The
    // whole 16-bit id range is probed, which lets a string under an unexpected id show up. A
    // result of 0 means no text, so an empty string would count as absent; a text beyond 259 bytes
    // would be cut by the buffer.
    qx::SetDefaultLangId(language);
    std::map<UINT, std::string> table;
    char buffer[260];
    for (UINT id = 0; id <= 0xFFFF; ++id) {
      if (LoadStringA(Module(), id, buffer, sizeof buffer) > 0) table[id] = buffer;
    }
    // Reset before returning, so that two calls in a row for different languages do not depend on
    // each other.
    qx::SetDefaultLangId(0);
    return table;
  }

  // A document of the module, parsed; its bytes in `text`.
  static bool Document(UINT id, pugi::xml_document* doc, std::string* text = nullptr) {
    // The buffer belongs to the language object's allocator and must go back through FreeBuffer.
    // Its bytes are copied by length first, so both the parser and `text` work from the copy after
    // the buffer is gone.
    int length = 0;
    char* buffer = Object()->LoadXmlEx(id, &length);
    if (!buffer) return false;
    const std::string bytes(buffer, static_cast<size_t>(length));
    Object()->FreeBuffer(buffer, true);
    if (text) *text = bytes;
    // load_buffer keeps its own copy of the input, so `doc` may outlive `bytes`. It also discards
    // what the document held before, which lets a test reuse one document for several ids. The
    // forced UTF-8 mode leaves the GBK bytes as they are, whatever the declaration says.
    return static_cast<bool>(
        doc->load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8));
  }

  static LoadedMirelle* s_mirelle;
};
LoadedMirelle* Catalogue::s_mirelle = nullptr;

// ---- Strings ---------------------------------------------------------------

TEST_F(Catalogue, BothTablesHoldExactlyTheirIds) {
  const auto mainland = Table(2052);
  const auto hongKong = Table(3076);
  std::set<UINT> mainlandIds, hongKongIds;
  for (const auto& [id, text] : mainland) mainlandIds.insert(id);
  for (const auto& [id, text] : hongKong) hongKongIds.insert(id);
  // Comparing whole sets catches an extra id as well as a missing one. The fixed count below also
  // guards the range list: a change made to both the list and the module still has to be stated as
  // a number.
  EXPECT_EQ(mainlandIds, MainlandIds());
  EXPECT_EQ(mainlandIds.size(), 596u);
  std::set<UINT> expected = MainlandIds();
  for (UINT id : kMainlandOnly) expected.erase(id);
  EXPECT_EQ(hongKongIds, expected);
  EXPECT_EQ(hongKongIds.size(), 591u);
}

TEST_F(Catalogue, QuotedTextsAreUsedAsQuoted) {
  const auto table = Table(2052);
  const std::map<UINT, std::string> quoted = {{4001, "行情Level1"},
                                              {4002, "行情Level2"},
                                              {4003, "交易"},
                                              {4004, "资讯"},
                                              {4005, "中心端"},
                                              {4006, "期货"},
                                              {4007, "港股"},
                                              {4008, "外盘"},
                                              {4009, "商品"},
                                              {4010, "文交所"},
                                              {4012, "结算价"},
                                              {4021, "正在连接行情服务器..."},
                                              {4022, "连接行情服务器失败！"},
                                              {4023, "正在连接Level2服务器..."},
                                              {4025, "正在连接新版K8行情服务器..."},
                                              {4028, "正在连接Q9服务器..."},
                                              {4046, "正在登录交易..."},
                                              {4047, "登录交易成功！"},
                                              {4048, "登录交易失败！"},
                                              {4050, "连接成功"},
                                              {4051, "连接失败"},
                                              {4055, "请输入账号！"},
                                              {4060, "站点名称不能为空"},
                                              {4066, "此代理能够连上！"},
                                              {4067, "不能连接到该代理！"},
                                              {4080, "RXO服务器连接失败！"},
                                              {4101, "①"},
                                              {4110, "⑩"},
                                              {4111, "一"},
                                              {4120, "十"},
                                              {4125, "单"},
                                              {4126, "笔"},
                                              {4127, "个"},
                                              {4128, "手"},
                                              {4129, "股"},
                                              {4130, "年"},
                                              {4131, "月"},
                                              {4132, "日"},
                                              {4201, "分时走势"},
                                              {4202, "技术分析"},
                                              {4203, "基本资料"},
                                              {4204, "成交明细"},
                                              {4205, "分价表"},
                                              {4206, "F10资料"},
                                              {4207, "分时图"},
                                              {4208, "分时成交"},
                                              {4209, "逐笔成交"},
                                              {4210, "信息地雷"},
                                              {4211, "星空图"},
                                              {4221, "买"},
                                              {4222, "卖"},
                                              {4223, "买均"},
                                              {4225, "委买队列"},
                                              {4237, "最新"},
                                              {4238, "涨跌"},
                                              {4239, "幅度"},
                                              {4240, "总手"},
                                              {4241, "现手"},
                                              {4242, "外盘"},
                                              {4243, "内盘"},
                                              {4244, "市盈[动]"},
                                              {4245, "市净"},
                                              {4246, "均价"},
                                              {4247, "开盘"},
                                              {4248, "最高"},
                                              {4249, "最低"},
                                              {4250, "量比"},
                                              {4251, "换手"},
                                              {4252, "昨收"},
                                              {4253, "振幅"},
                                              {4254, "结算"},
                                              {4255, "总持"},
                                              {4370, "自选"},
                                              {4384, "特大"},
                                              {4391, "大单"},
                                              {4392, "中单"},
                                              {4395, "小单"},
                                              {4408, "确认要删除?"},
                                              {4412, "远帆智投"},
                                              {4492, "送"},
                                              {4493, "配"},
                                              {4494, "派"},
                                              {4495, "除权"},
                                              {4496, "二图"},
                                              {4506, "九图"},
                                              {4525, "黄金分割线"},
                                              {4526, "费波拉契线"},
                                              {4542, "理财终端"},
                                              {4561, "最近%d日分时"},
                                              {4606, "%d天前成本"},
                                              {4613, "偏离%.1f%%时隐藏"},
                                              {4643, "自选股名称不能为空！"},
                                              {4648, "共 %d 只代码"},
                                              {4695, "未报"},
                                              {4696, "待报"},
                                              {4697, "已报"},
                                              {4698, "已报待撤"},
                                              {4699, "部成待撤"},
                                              {4700, "部撤"},
                                              {4701, "已撤"},
                                              {4702, "部成"},
                                              {4703, "已成"},
                                              {4704, "废单"},
                                              {4705, "停止"},
                                              {4706, "监控中"},
                                              {4707, "暂停"},
                                              {4708, "触发中"},
                                              {4709, "非法"},
                                              {4710, "完成"},
                                              {4820, "%d天%d小时%d分钟%d秒"},
                                              {4828, "关闭"},
                                              {4829, "重新加载页面"},
                                              {4830, "后退"},
                                              {4831, "前进"},
                                              {4852, "▲"},
                                              {4853, "▼"},
                                              {4854, "↑"},
                                              {4855, "↓"},
                                              {4857, "沪"},
                                              {4858, "深"},
                                              {4860, "添加到自选板块\tAlt+Z"},
                                              {4863, "所属板块\tCtrl+R"}};
  for (const auto& [id, text] : quoted) {
    auto it = table.find(id);
    // Fatal, because the next line dereferences the iterator.
    ASSERT_NE(it, table.end()) << id;
    EXPECT_EQ(it->second, text) << id;
  }
  // The product's full title names its short name.
  EXPECT_NE(table.at(4846).find(table.at(4412)), std::string::npos);
}

TEST_F(Catalogue, TheHongKongTableIsTheTraditionalScriptOfTheMainlandOne) {
  const auto mainland = Table(2052);
  const auto hongKong = Table(3076);
  int converted = 0;
  for (const auto& [id, traditional] : hongKong) {
    SCOPED_TRACE(id);
    const std::string& simplified = mainland.at(id);
    // The mapper works in place, so it gets a copy and the mainland text stays available for
    // comparison.
    std::string mapped = simplified;
    qx::MapGbkToTraditional(mapped);
    // Ids 4101 to 4110 are circled numbers on the mainland and digits in Hong Kong: 4101 must read
    // "1" and 4110 "10". The script mapping does not produce that, so these ten skip the checks
    // below.
    if (id >= 4101 && id <= 4110) {
      EXPECT_EQ(traditional, std::to_string(id - 4100));  // plain digits for circled ones
      continue;
    }
    // Where the scripts differ the texts differ, and the Hong Kong text has
    // nothing left to convert.
    if (mapped != simplified) {
      EXPECT_NE(traditional, simplified);
      ++converted;
    }
    // Mapping a text that is already traditional must change nothing; a simplified character left
    // over from an incomplete translation would be converted here and show as a difference.
    std::string again = traditional;
    qx::MapGbkToTraditional(again);
    EXPECT_EQ(again, traditional);
    // The same message: its simplified form, or a Hong Kong wording of it
    // that keeps the printf arguments and the key hint.
    std::string simplifiedArgs, traditionalArgs;
    // Compares the kinds of arguments rather than the wording. Text 4820 with its four %d gives
    // "iiii", and 4613 gives just "d" because its "%%" reads nothing.
    ASSERT_TRUE(FormatArguments(simplified, &simplifiedArgs));
    ASSERT_TRUE(FormatArguments(traditional, &traditionalArgs));
    EXPECT_EQ(traditionalArgs, simplifiedArgs);
    const size_t tab = simplified.find('\t');
    // The part from the tab on, such as "\tCtrl+R", must match byte for byte. If the Hong Kong
    // text had no tab, substr would throw on npos, which fails the test as well.
    if (tab != std::string::npos) {
      EXPECT_EQ(traditional.substr(traditional.find('\t')), simplified.substr(tab));
    }
  }
  // Guards against a mapper that does nothing: `mapped` would then equal `simplified` throughout
  // and the difference check would never run. At most 581 texts can count, the 591 less the ten
  // digits.
  EXPECT_GT(converted, 400);
  EXPECT_EQ(hongKong.at(4021), "正在連接行情伺服器...");
  EXPECT_EQ(hongKong.at(4828), "關閉");
  EXPECT_EQ(hongKong.at(4830), "後退");
}

// ---- Menus -----------------------------------------------------------------

void CollectCommands(const std::vector<qx::MenuTemplateItem>& items, std::set<UINT>* ids,
                     std::vector<std::string>* texts) {
  // Walks the tree in order, parent before children, and appends one text per item, empty ones
  // included. Two menus of the same shape therefore put corresponding items at the same index,
  // which the language comparison depends on. An id of 0 is taken as no command.
  for (const auto& item : items) {
    if (item.id) ids->insert(item.id);
    texts->push_back(item.text);
    CollectCommands(item.items, ids, texts);
  }
}

TEST_F(Catalogue, MenusCarryTheirCommandsInBothLanguages) {
  struct Case {
    // `commands` is a minimum: a menu may hold more. `popups` must match exactly, order included.
    UINT id;
    std::set<UINT> commands;
    std::vector<std::string> popups;  // the top level, in 2052
  };
  const std::vector<Case> cases = {
      {3038, Ids("32772-32778,32780-32782,32868,32874,32876,32878"), {"周期菜单"}},
      {3040,
       Ids("32786-32798,32804-32806,32851-32855,32858,32884,32886-32888,32891-32903,4860,4863"),
       {"1", "2", "3", "4"}},
      {3160, {32907}, {"期权T型报价"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<std::string> textsByLanguage[2];
    std::set<UINT> commandsByLanguage[2];
    for (int l = 0; l < 2; ++l) {
      // Names the language outright, so the default language has no say in which template is
      // found. Index 0 stands for 2052 and index 1 for 3076 in the arrays above.
      HRSRC found = FindResourceExA(Module(), RT_MENU, MAKEINTRESOURCE(c.id), l ? 3076 : 2052);
      ASSERT_NE(found, nullptr) << (l ? 3076 : 2052);
      std::vector<qx::MenuTemplateItem> items;
      ASSERT_TRUE(qx::ReadMenuTemplate(LockResource(LoadResource(Module(), found)),
                                       SizeofResource(Module(), found), &items));
      if (l == 0) {
        std::vector<std::string> popups;
        for (const auto& item : items) popups.push_back(item.text);
        EXPECT_EQ(popups, c.popups);
      }
      CollectCommands(items, &commandsByLanguage[l], &textsByLanguage[l]);
      for (UINT command : c.commands) {
        EXPECT_TRUE(commandsByLanguage[l].count(command)) << command;
      }
    }
    // Since the listed commands are only required to be present, this is what catches a command
    // that was added to one language and forgotten in the other.
    EXPECT_EQ(commandsByLanguage[0], commandsByLanguage[1]);
    // Fatal, because the loop below indexes both lists with the same `i`.
    ASSERT_EQ(textsByLanguage[0].size(), textsByLanguage[1].size());
    for (size_t i = 0; i < textsByLanguage[0].size(); ++i) {
      std::string mapped = textsByLanguage[0][i];
      qx::MapGbkToTraditional(mapped);
      // Texts that mapping leaves alone, such as the popup captions "1" to "4", may be the same in
      // both languages.
      if (mapped != textsByLanguage[0][i]) {
        EXPECT_NE(textsByLanguage[1][i], textsByLanguage[0][i]);
      }
    }
  }
  // The commands that name strings carry those strings' texts.
  qx::SetDefaultLangId(2052);
  std::vector<qx::MenuTemplateItem> items;
  // The template is again asked for in 2052, matching the default language just set, because
  // GetString has no language parameter and both sides must be in the same script.
  HRSRC found = FindResourceExA(Module(), RT_MENU, MAKEINTRESOURCE(3040), 2052);
  ASSERT_TRUE(qx::ReadMenuTemplate(LockResource(LoadResource(Module(), found)),
                                   SizeofResource(Module(), found), &items));
  std::map<UINT, std::string> textOf;
  // The stack holds pointers into `items`, which must stay unchanged during the walk. Visiting
  // order does not matter here, since the texts end up in a map by id.
  std::vector<const qx::MenuTemplateItem*> stack;
  for (const auto& item : items) stack.push_back(&item);
  while (!stack.empty()) {
    const qx::MenuTemplateItem* item = stack.back();
    stack.pop_back();
    if (item->id) textOf[item->id] = item->text;
    for (const auto& child : item->items) stack.push_back(&child);
  }
  // operator[] yields an empty text for an id the menu lacks, so a missing command shows as a
  // mismatch with the string.
  EXPECT_EQ(textOf[4860], Object()->GetString(4860));
  EXPECT_EQ(textOf[4863], Object()->GetString(4863));
  // The language object's own menu is the period menu.
  HMENU menu = Object()->LoadMenu(3038);
  ASSERT_NE(menu, nullptr);
  EXPECT_GT(GetMenuItemCount(menu), 0);
  // A menu loaded this way is not attached to a window, so the caller has to destroy it.
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_EQ(Object()->LoadMenu(3039), nullptr);
}

// ---- Pictures and dialogs ---------------------------------------------------

TEST_F(Catalogue, CursorsAndBitmapsLoad) {
  for (UINT id : Ids("106,3045-3049,3060,3061,3065,3152")) {
    SCOPED_TRACE(id);
    // LoadCursorA returns a shared cursor that the caller must not destroy. The one loaded below
    // through LoadImage without LR_SHARED is the caller's own, and is destroyed.
    HCURSOR shared = LoadCursorA(Module(), MAKEINTRESOURCE(id));
    ASSERT_NE(shared, nullptr);
    qx::Image image;
    POINT hotspot{};
    bool cursor = false;
    // Starts at 1 although 0 is expected, so the check proves that GetIconDetails wrote it;
    // `cursor` starts false for the same reason.
    WORD systemId = 1;
    ASSERT_TRUE(qx::GetIconDetails(shared, &image, &hotspot, &cursor, &systemId));
    EXPECT_TRUE(cursor);
    EXPECT_EQ(systemId, 0);
    EXPECT_EQ(image.width, 32);
    EXPECT_EQ(image.height, 32);
    EXPECT_TRUE(hotspot.x >= 0 && hotspot.x < 32 && hotspot.y >= 0 && hotspot.y < 32);
    // Some pixels show, some let the window through.
    size_t opaque = 0;
    // Counts fully opaque pixels by their top byte. Of the 32 * 32 = 1024 there must be more than
    // 20 but fewer than the total, which rules out both a blank picture and a solid square.
    for (uint32_t p : image.pixels) opaque += (p >> 24) == 0xFF ? 1 : 0;
    EXPECT_GT(opaque, 20u);
    EXPECT_LT(opaque, image.pixels.size());
    HANDLE loaded = Object()->LoadImage(id, IMAGE_CURSOR, 0, 0, 0);
    EXPECT_NE(loaded, nullptr);
    DestroyCursor(static_cast<HCURSOR>(loaded));
  }
  // The hand stands for IDC_HAND: its hot spot is the finger tip, at the top.
  qx::Image hand;
  POINT hotspot{};
  bool cursor = false;
  WORD systemId = 0;
  ASSERT_TRUE(
      qx::GetIconDetails(LoadCursorA(Module(), MAKEINTRESOURCE(106)), &hand, &hotspot, &cursor, &systemId));
  EXPECT_LT(hotspot.y, 4);
  // The pixel two rows below the hot spot must be opaque, so the hot spot really sits on the drawn
  // finger. As the hot spot lies in rows 0 to 3, this row is 5 at most and stays inside the
  // picture.
  EXPECT_EQ(hand.At(hotspot.x, hotspot.y + 2) >> 24, 0xFFu);

  for (UINT id : Ids("3032,3034-3037,3050,3053-3058,3151,3153,3155,3156,3161")) {
    SCOPED_TRACE(id);
    HBITMAP bitmap = LoadBitmapA(Module(), MAKEINTRESOURCE(id));
    ASSERT_NE(bitmap, nullptr);
    BITMAP info{};
    // GetObjectA returns the number of bytes stored, 0 on failure; past this point `info` may be
    // read.
    ASSERT_NE(GetObjectA(bitmap, sizeof info, &info), 0);
    EXPECT_GT(info.bmWidth, 0);
    EXPECT_GT(info.bmHeight, 0);
    DeleteObject(bitmap);
    // Loads the same bitmap again through the language object, as a DIB section. Both handles are
    // separate objects and each is deleted.
    HANDLE image = Object()->LoadImage(id, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    EXPECT_NE(image, nullptr);
    DeleteObject(image);
  }
  // The gap in the list above between 3032 and 3034: no bitmap may exist under this id.
  EXPECT_EQ(LoadBitmapA(Module(), MAKEINTRESOURCE(3033)), nullptr);
}

TEST_F(Catalogue, DialogTemplates) {
  qx::DialogTemplate empty, notice;
  HRSRC found = FindResourceA(Module(), MAKEINTRESOURCE(105), RT_DIALOG);
  ASSERT_NE(found, nullptr);
  ASSERT_TRUE(qx::ReadDialogTemplate(LockResource(LoadResource(Module(), found)),
                                     SizeofResource(Module(), found), &empty));
  // Template 105 must parse and yet hold no controls, which tells an empty dialog apart from one
  // that could not be read.
  EXPECT_TRUE(empty.items.empty());
  found = FindResourceA(Module(), MAKEINTRESOURCE(6013), RT_DIALOG);
  ASSERT_NE(found, nullptr);
  ASSERT_TRUE(qx::ReadDialogTemplate(LockResource(LoadResource(Module(), found)),
                                     SizeofResource(Module(), found), &notice));
  EXPECT_FALSE(notice.items.empty());
}

TEST_F(Catalogue, NoPngAndNoIconShips) {
  for (UINT id = 1; id <= 0xFFFF; ++id) {
    // Fatal, so the first unexpected resource ends the search. The loop covers numbered resources;
    // one stored under a text name would not be met here.
    ASSERT_EQ(FindResourceA(Module(), MAKEINTRESOURCE(id), "PNG"), nullptr) << id;
    ASSERT_EQ(FindResourceA(Module(), MAKEINTRESOURCE(id), RT_GROUP_ICON), nullptr) << id;
  }
  // Some of these ids do exist under other types: 106 is a cursor, 3032 a bitmap and 3154 a
  // document. LoadPng must still give NULL for them, because the lookup goes by type as well as by
  // id.
  for (UINT id : {0u, 1u, 106u, 3032u, 3154u, 7001u}) {
    EXPECT_EQ(Object()->LoadPng(id, true), nullptr) << id;
    EXPECT_EQ(Object()->LoadPng(id, false), nullptr) << id;
  }
}

// ---- Documents -------------------------------------------------------------

std::set<std::string> TopLevel(const pugi::xml_document& doc) {
  // A set, so repeated elements fold into one name and their order is ignored; comments and text
  // between the elements are passed over. Document 3025 with its nine DispColumn elements yields a
  // single name, and their number is checked in a later test.
  std::set<std::string> names;
  for (pugi::xml_node child : doc.document_element().children()) {
    if (child.type() == pugi::node_element) names.insert(child.name());
  }
  return names;
}

std::set<std::string> Names(const std::string& list) {
  // Splits at blanks. The long lists in this test are written as adjacent literals, which the
  // compiler joins without a separator, so a literal that another follows needs a blank at the
  // seam; without it two names would merge into one.
  std::set<std::string> names;
  std::istringstream in(list);
  std::string name;
  while (in >> name) names.insert(name);
  return names;
}

TEST_F(Catalogue, DocumentsHaveTheirRootAndTopLevelElements) {
  // Compared as whole sets: a new top-level element fails the test just as a missing one does.
  const std::map<UINT, std::string> topLevel = {
      {3017, "ColorTemplet ColorScheme"},
      {3022, "FontTemplet ClassicalFont"},
      {3023,
       "QxSystem QxGraph Infomation Block ScrollNews Miscellany Download ShortTermWizard SelfStockImport "
       "SetCellWidth ConfigTickColRate WebUIConfig"},
      {3024, "ColumnProperty"},
      {3025, "DispColumn"},
      {3026, "Node QuoteReportConfig"},
      {3027,
       "Quote Trade Level2 Center Futures Info GreenWay SwitchNetworkArea Switch AutoChooseBest "
       "NetworkAreaType "
       "NetworkArea Account RegisterAccount SupportDynamicKey DynamicKeyValidate InfoConnType RickCheck "
       "LegalizeString K8SDKConfig"},
      {3042, "KeyboardOrderType KeyboardCutShort KeyboardStockClickFrequency"},
      {3061, "AllDock"},
      {3095,
       "TechKLineTabSet Index Templete GraphData MemoData CostData MultiSetFirst MultiDayLine "
       "MultiStockPeriod "
       "FenShiAveragePrice CursorFollow InfoCursorDisplay KLineYAxisLeftRight FenShiCallauction PeriodMenu "
       "TechIntervalBg"},
      {3125, "MainMenu MenuButtons ToolBar Logo"},
      {3150,
       "InfoType SearchZXInfo CommonService RequestIndexNum AutoDegradeNoRequired AutoUpdateNoRequired "
       "DayRemind "
       "ReqTodayProperty VEXOPathType InfoTipTitle ReservedWebAddress UpgradeFixedText InfoHelp1 InfoHelp2 "
       "InfoHelp3 SetUrl1 SetUrl2 SetUrl3 EQWeb DisplayRightInfoTree IndexContentTitle BrowseCol"},
      {3154, "Template DDE Level2 HKLevel2 default SingleDiagram"},
      {3159, "object_table t_report_table t_report_params_left t_report_params_right"},
      {3162, "groups"},
      {3163, "global_config form"},
      {3167, "system module page"},
  };
  for (const auto& [id, names] : topLevel) {
    SCOPED_TRACE(id);
    pugi::xml_document doc;
    std::string text;
    ASSERT_TRUE(Document(id, &doc, &text));
    // rfind with position 0 can match only at the start, so this is a prefix test. The declaration
    // has to be the very first bytes of the document.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"GB2312\"?>", 0), 0u);
    EXPECT_STREQ(doc.document_element().name(), "root");
    EXPECT_EQ(TopLevel(doc), Names(names));
  }
}

// The elements of `parent` named `name`.
std::vector<pugi::xml_node> Children(pugi::xml_node parent, const char* name) {
  // Collects node handles, not copies of the elements; they are usable only while the document
  // they come from is alive and has not been loaded again.
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node n = parent.child(name); n; n = n.next_sibling(name)) out.push_back(n);
  return out;
}

TEST_F(Catalogue, DocumentsHoldTheValuesTheyAreKnownBy) {
  // One document serves the whole test. Loading the next id invalidates the nodes of the previous
  // one, so the checks on a document have to be finished before the next call of Document.
  pugi::xml_document doc;
  ASSERT_TRUE(Document(3017, &doc));
  pugi::xml_node scheme = doc.child("root").child("ColorScheme");
  int colours = 0;
  for (pugi::xml_node entry : scheme.children()) {
    // Incremented before the comparison, so the first entry must be named ID1 and the last ID161,
    // with no gap and no change of order.
    ++colours;
    EXPECT_EQ(std::string(entry.name()), "ID" + std::to_string(colours));
    EXPECT_NE(*entry.attribute("name").value(), '\0');
    EXPECT_EQ(std::string(entry.attribute("ColorValue").value()).rfind("RGB(", 0), 0u);
    const std::string style = entry.attribute("PenStyle").value();
    EXPECT_TRUE(style == "-1" || style == "PS_SOLID" || style == "PS_DASH" || style == "PS_DOT") << style;
  }
  EXPECT_EQ(colours, 161);

  ASSERT_TRUE(Document(3023, &doc));
  // select_node gives the first match. If there is none, the empty node reads as 0 for both sizes,
  // which fails the checks without a crash.
  pugi::xml_node size = doc.select_node("//WelcomeSize").node();
  EXPECT_EQ(size.attribute("width").as_int(), 554);
  EXPECT_EQ(size.attribute("height").as_int(), 372);
  EXPECT_TRUE(doc.select_node("//SysHotKey"));
  EXPECT_TRUE(doc.select_node("//SupportInsideWebrowser"));

  ASSERT_TRUE(Document(3025, &doc));
  EXPECT_EQ(Children(doc.child("root"), "DispColumn").size(), 9u);
  ASSERT_TRUE(Document(3026, &doc));
  EXPECT_EQ(Children(doc.child("root"), "Node").size(), 11u);

  ASSERT_TRUE(Document(3027, &doc));
  for (const char* service : {"Quote", "Trade", "Level2", "Center", "Futures", "Info"}) {
    SCOPED_TRACE(service);
    pugi::xml_node node = doc.child("root").child(service);
    // A missing child or attribute reads as 0, so these two lines also prove that the settings are
    // present for each of the six services.
    EXPECT_EQ(node.child("HeartBeat").attribute("value").as_int(), 30000);
    EXPECT_EQ(node.child("ConnectTimeOut").attribute("value").as_int(), 5000);
    EXPECT_FALSE(Children(node, "site").empty());
  }

  ASSERT_TRUE(Document(3042, &doc));
  EXPECT_EQ(Children(doc.child("root").child("KeyboardCutShort"), "Item").size(), 133u);
  std::set<std::string> styles;
  for (pugi::xml_node t : doc.child("root").child("KeyboardOrderType").children())
    styles.insert(t.attribute("name").value());
  EXPECT_EQ(styles, Names("股票风格 期货风格 港股风格 外汇风格"));

  ASSERT_TRUE(Document(3061, &doc));
  std::set<std::string> panels;
  // The star accepts any element name between AllDock and DockWnd. A panel that is docked in
  // several places counts once, because the names go into a set.
  for (pugi::xpath_node n : doc.select_nodes("/root/AllDock/*/DockWnd"))
    panels.insert(n.node().attribute("panelName").value());
  EXPECT_EQ(
      panels,
      Names("dock_quote_report dock_quote_tech_analysis dock_quote_fenshi dock_trade_query_stock_hold"));

  ASSERT_TRUE(Document(3095, &doc));
  EXPECT_EQ(Children(doc.child("root").child("PeriodMenu"), "Item").size(), 16u);
  int next = 20001;
  for (pugi::xpath_node n : doc.select_nodes("/root/Index/Tech_Index/Item")) {
    EXPECT_EQ(n.node().attribute("id").as_int(), next);
    // The post-increment does two jobs: it moves on to the number the next item must carry, and it
    // is true for the first item alone, the one that has to be MACD. The ids must therefore run
    // 20001, 20002 and so on in document order.
    if (next++ == 20001) {
      EXPECT_STREQ(n.node().attribute("name").value(), "MACD");
    }
  }
  // Fails if the path matched nothing, in which case the loop above would have checked nothing.
  EXPECT_GT(next, 20001);

  ASSERT_TRUE(Document(3150, &doc));
  EXPECT_EQ(doc.child("root").child("RequestIndexNum").attribute("value").as_int(), 30);

  ASSERT_TRUE(Document(3162, &doc));
  const auto groups = Children(doc.child("root").child("groups"), "group");
  // Fatal, because the lines below read groups[0]. The one group shipped is the user's own list,
  // and it starts without an item.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].attribute("id").as_int(), 0);
  EXPECT_STREQ(groups[0].attribute("name").value(), "自选股");
  EXPECT_FALSE(groups[0].child("item"));

  ASSERT_TRUE(Document(3167, &doc));
  EXPECT_EQ(doc.child("root").attribute("version").as_int(), 1);
  // A repeated id would overwrite its earlier entry and lower the count. The 13 keys are id 1 and
  // the twelve from 40001 to 40012.
  std::map<int, std::string> keys;
  for (pugi::xpath_node n : doc.select_nodes("/root/*/action"))
    keys[n.node().attribute("id").as_int()] = n.node().attribute("hotkey_vk").value();
  // The size is taken before keys[1], since operator[] adds an entry for an id that is missing.
  // For the same reason the range is checked with count() before keys[40005] is read.
  EXPECT_EQ(keys.size(), 13u);
  EXPECT_EQ(keys[1], "F12");
  for (int id = 40001; id <= 40012; ++id) {
    EXPECT_TRUE(keys.count(id)) << id;
  }
  EXPECT_EQ(keys[40005], "F5");
}

TEST_F(Catalogue, MenuActionsNameCommandsOfTheSystemsModules) {
  const std::set<std::string> commands = Names(
      "Grivan.OpenJiangeSquare Grivan.OpenJiangeHexagon Grivan.OpenSkyMap Grivan.OpenAnalyseReport "
      "Grivan.PrintPreview Grivan.PrintNow Grivan.OpenInfoTree Grivan.FrontEndDisplay Grivan.NormalFontSize "
      "Grivan.BigFontSize Grivan.LargeFontSize Grivan.FullScreen Grivan.SelfBlock Grivan.SysBlock "
      "Grivan.dynamic "
      "Grivan.BlockMonitor Grivan.StockShareIndexMonitor Grivan.Market Grivan.SortOfCol Grivan.GeneralSort "
      "Grivan.FakeToolBar Grivan.CodeChange Grivan.AHRelated Grivan.HKStockConnect Talvis.Web Talvis.WebPop "
      "Talvis.Plexor");
  pugi::xml_document doc;
  ASSERT_TRUE(Document(3125, &doc));
  int actions = 0;
  // Searches at every depth, so nested menu entries and toolbar items are included wherever they
  // sit.
  for (pugi::xpath_node n : doc.select_nodes("//Item")) {
    const std::string caption = n.node().attribute("caption").value();
    // Separators are Items too, recognised by their caption, and are not required to name a
    // command.
    if (caption == "separator") continue;
    EXPECT_TRUE(commands.count(n.node().attribute("action").value())) << caption;
    ++actions;
  }
  // A lower bound only: it keeps the test from passing when the query finds next to nothing.
  EXPECT_GT(actions, 20);
}

TEST_F(Catalogue, NoSecretShips) {
  // Keys, secrets and passwords are placeholders: X, 0 and dashes only.
  auto placeholder = [](const std::string& value) {
    // "XXXX-0000" passes and "X1" does not. An empty value fails too, so a field that lost its
    // placeholder is noticed.
    return !value.empty() && value.find_first_not_of("X0-") == std::string::npos;
  };
  pugi::xml_document doc;
  std::string text;
  ASSERT_TRUE(Document(3027, &doc));
  int secrets = 0;
  // Visits the attributes of the whole document, whichever element they belong to, so a credential
  // in a new place is still examined if its attribute has one of the names below.
  for (pugi::xpath_node n : doc.select_nodes("//@*")) {
    const std::string name = n.attribute().name();
    // "value" is a common attribute name here, HeartBeat uses it for instance, so it counts only
    // on LegalizeString.
    if (name == "key" || name == "secret" || name == "password" || name == "ClientKey" ||
        name == "ClientSecret" || (name == "value" && std::string(n.parent().name()) == "LegalizeString")) {
      EXPECT_TRUE(placeholder(n.attribute().value())) << name << "=" << n.attribute().value();
      ++secrets;
    }
  }
  // The exact count makes an added or renamed field fail, so whoever changes the document has to
  // look at this list again.
  EXPECT_EQ(secrets, 6);
  ASSERT_TRUE(Document(3023, &doc, &text));
  // This key is part of a longer text rather than an attribute of its own, so the raw bytes are
  // searched. The ten characters compared are "?key=", four X and the closing quote, which shows
  // that nothing follows the placeholder.
  const size_t key = text.find("?key=");
  ASSERT_NE(key, std::string::npos);
  EXPECT_EQ(text.substr(key, 10), "?key=XXXX\"");
}

TEST_F(Catalogue, TheArchiveSettingIsPackedBehindItsLength) {
  // Read directly rather than through Document, because the stored bytes are a packed block and
  // not XML.
  int length = 0;
  char* stored = Object()->LoadXmlEx(3164, &length);
  ASSERT_NE(stored, nullptr);
  const std::string bytes(stored, static_cast<size_t>(length));
  Object()->FreeBuffer(stored, true);
  // Fatal, because the lines below read the first eight bytes and subtract 8 from the size, which
  // would wrap around for a shorter block.
  ASSERT_GT(bytes.size(), 8u);
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  // The length is stored low byte first: 221 is DD 00 00 00. The top byte is widened before the
  // shift because a value of 0x80 or more, shifted by 24 as an int, would reach the sign bit.
  const uint32_t size = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  EXPECT_EQ(size, 221u);
  EXPECT_EQ(std::string(bytes.data() + 4, 4), std::string(4, '\0'));
  // Sixteen spare bytes let a stream slightly longer than its stated length unpack and be reported
  // through `got`, instead of stopping with a buffer error.
  std::string text(size + 16, '\0');
  // Carries the room available into uncompress, 221 + 16 = 237, and the unpacked size out of it.
  uLongf got = static_cast<uLongf>(text.size());
  ASSERT_EQ(
      uncompress(reinterpret_cast<Bytef*>(text.data()), &got,
                 reinterpret_cast<const Bytef*>(bytes.data() + 8), static_cast<uLong>(bytes.size() - 8)),
      Z_OK);
  ASSERT_EQ(got, 221u);
  // Drops the spare zero bytes, so that the parser sees exactly the document.
  text.resize(got);
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>", 0), 0u);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8));
  pugi::xml_node setting = doc.child("root").child("Password").child("UIResZipPassword");
  ASSERT_TRUE(setting);
  EXPECT_EQ(setting.attribute("iszip").as_int(), 1);
  EXPECT_STREQ(setting.attribute("password").value(), "000000");
}

// ---- The default layout ------------------------------------------------------

// Resolves layout paths in the default layout as the quote views do:
// element by element from the root, a "template" attribute standing for
// the element of that name below Template.
class LayoutDocument {
 public:
  // Holds a node handle only, so the document behind `root` must outlive this object.
  explicit LayoutDocument(pugi::xml_node root) : m_root(root) {}

  pugi::xml_node Find(const std::string& path) const {
    // Empty pieces are skipped, so "A//B" equals "A/B" and an empty path gives the root. Once a
    // name is missing the node is empty, and looking for children of an empty node gives an empty
    // node again, so a broken path needs no check on the way.
    pugi::xml_node node = m_root;
    std::istringstream in(path);
    std::string piece;
    while (std::getline(in, piece, '/')) {
      if (!piece.empty()) node = node.child(piece.c_str());
    }
    return node;
  }
  // The element holding the layout's content, or an empty node.
  pugi::xml_node Content(const std::string& path) const {
    // Follows "template" attributes until it meets an element without one. The name is looked up
    // below Template from the root, not near the element that uses it, and a template may itself
    // refer to another.
    pugi::xml_node node = Find(path);
    for (int depth = 0; node && *node.attribute("template").value(); ++depth) {
      // Sixteen references may be followed; a seventeenth gives up with an empty node. That ends
      // the loop for templates that refer to each other in a circle, and the caller reports it as
      // a missing layout.
      if (depth == 16) return {};
      node = Find(std::string("Template/") + node.attribute("template").value());
    }
    return node;
  }

 private:
  pugi::xml_node m_root;
};

const std::set<std::string>& DiagramClasses() {
  // Built once, on the first call. The two lists give the short names of two families, and the
  // prefix added here makes them the full names that a diagram's "location" attribute holds.
  static const std::set<std::string> classes = [] {
    std::set<std::string> out;
    for (const std::string& name :
         Names("Chartwell DiagramFenshi DiagramNormalFenshi DiagramNormalKLine DiagramSpecialKLine "
               "DiagramCostDistribution DiagramComposition DiagramoMQTechKLine DiagramHisMemory "
               "DiagramCaeDynamicTick "
               "DiagramSingleKLine DiagramSingleFenShi DiagramStockOptionsMgr"))
      out.insert("Chartwell." + name);
    for (const std::string& name : Names(
             "DiagramRStockTitle DiagramRStockTitleEx DiagramRStockForm DiagramRTick DiagramRFinance "
             "DiagramTrendDetail DiagramExitRight DiagramFenPrice DiagramInfo DiagramXXDL DiagramQuoteReport "
             "DiagramQuoteReportMini DiagramRLevelForm DiagramTradeStockForm DiagramSort DiagramSortUnit "
             "DiagramAgent "
             "DiagramLevelTicks DrawRTickHistory DiagramBuySellQue DiagramJiangeSquare DiagramJiangeHexagon "
             "DiagramDragonTigerView DiagramSkyMap DiagramIndex DiagramShortWizard DiagramInfoMini "
             "DiagramAnalyseReport DiagramBlockDescrip DiagramStockOptionsReport DiagramUnderlyingTitle "
             "Diagram3DModel DiagramVolatilityCones DiagramOptionTReport DiagramDeapInfo "
             "DiagramInvestmentScenarios DiagramAHReport DiagramOptionMonitorReport "
             "DiagramOptionMonitorTReport "
             "DiagramFutureReport"))
      out.insert("Tablion." + name);
    return out;
  }();
  return classes;
}

bool IsNumber(const char* text) {
  // Tested first because strtod stops at once on an empty text, and its end would then look like a
  // complete parse.
  if (!*text) return false;
  char* end = nullptr;
  std::strtod(text, &end);
  // The whole text must have been used: "12.5" ends at the terminator, while "12px" stops at the p
  // and is refused.
  return *end == '\0';
}

// Checks the regions below a "DiagramLayout" (or a split "Node"): one
// region without location, or a first ("L"/"T") and a second ("R"/"B")
// region of the same split, each a split in turn or a leaf with diagrams.
// Collects the form names the diagrams ask for.
void CheckRegions(pugi::xml_node parent, bool top, std::set<std::string>* forms, const std::string& where) {
  const auto nodes = Children(parent, "Node");
  // Fatal, as the next line reads the first node. A fatal failure leaves this call alone; regions
  // checked by the callers further up continue.
  ASSERT_FALSE(nodes.empty()) << where;
  const std::string first = nodes[0].attribute("location").value();
  // A single region without a location is accepted at the top level only. Below that, a split must
  // have two parts: "L" is paired with "R" and "T" with "B", in this order.
  if (top && first.empty()) {
    ASSERT_EQ(nodes.size(), 1u) << where;
  } else {
    ASSERT_EQ(nodes.size(), 2u) << where;
    const std::string second = nodes[1].attribute("location").value();
    ASSERT_TRUE(first == "L" || first == "T") << where << ": " << first;
    EXPECT_EQ(second, first == "L" ? "R" : "B") << where;
  }
  for (pugi::xml_node node : nodes) {
    for (const char* number : {"size", "min_size", "max_size", "fix", "active_index", "on_key"}) {
      // These attributes are optional; a region that leaves one out passes, but one that gives it
      // must give a number.
      if (node.attribute(number)) {
        EXPECT_TRUE(IsNumber(node.attribute(number).value())) << where << " " << number;
      }
    }
    // A region either is split further or shows diagrams, not both. The recursion passes top as
    // false, so the inner level must consist of a proper pair.
    if (node.child("Node")) {
      EXPECT_FALSE(node.child("Diagram")) << where;
      CheckRegions(node, false, forms, where);
      continue;
    }
    const auto diagrams = Children(node, "Diagram");
    ASSERT_FALSE(diagrams.empty()) << where;
    // Several diagrams in one region are shown as tabs, so the region must say where its tab bar
    // goes.
    if (diagrams.size() > 1) {
      EXPECT_TRUE(*node.attribute("tab_bar_pos").value()) << where;
    }
    for (pugi::xml_node diagram : diagrams) {
      EXPECT_NE(*diagram.attribute("caption").value(), '\0') << where;
      EXPECT_TRUE(DiagramClasses().count(diagram.attribute("location").value()))
          << where << ": " << diagram.attribute("location").value();
      for (pugi::xml_node param : Children(diagram, "Param")) {
        EXPECT_NE(*param.attribute("name").value(), '\0') << where;
        // Only noted here: whether a form exists is decided after the layouts have been walked,
        // against document 3163.
        if (std::string(param.attribute("name").value()) == "form_name")
          forms->insert(param.attribute("value").value());
      }
    }
  }
}

void CheckLayout(const LayoutDocument& layouts, const std::string& path, std::set<std::string>* forms) {
  SCOPED_TRACE(path);
  pugi::xml_node content = layouts.Content(path);
  // Checks the element reached through the templates, so a layout that is a mere reference is
  // judged by the content it leads to.
  ASSERT_TRUE(content) << "no layout";
  pugi::xml_node regions = content.child("DiagramLayout");
  ASSERT_TRUE(regions) << "no DiagramLayout";
  CheckRegions(regions, true, forms, path);
  // Tabs are optional. If present, the active one must be an existing position; a missing
  // attribute reads as 0, the first tab.
  if (pugi::xml_node tab = content.child("Tab")) {
    const auto tabs = Children(tab, "Node");
    EXPECT_FALSE(tabs.empty());
    EXPECT_LT(tab.attribute("active_index").as_int(), static_cast<int>(tabs.size()));
    for (pugi::xml_node t : tabs) {
      EXPECT_NE(*t.attribute("caption").value(), '\0');
      // Tab layouts are looked up below default/Public even when the tab belongs to a layout in
      // another group. Here it is enough that the path leads to an element.
      EXPECT_TRUE(layouts.Content(std::string("default/Public/") + t.attribute("layout").value()))
          << t.attribute("layout").value();
    }
  }
}

TEST_F(Catalogue, TheDefaultLayoutResolvesEveryPathOfTheViews) {
  pugi::xml_document doc;
  ASSERT_TRUE(Document(3154, &doc));
  // Starts at the root element, so the paths below begin with a group name such as "default" and
  // not with "root".
  LayoutDocument layouts(doc.document_element());
  // Gathers the form names over the checks that follow, for the comparison at the end.
  std::set<std::string> forms;

  // The market folders that a security resolves to, by group: folders the
  // Level-2 rule may ask for exist in "Level2" and in "default" (the group
  // without the right); the Hong Kong Level-2 ones in "HKLevel2" and "default".
  const std::string defaultOnly =
      "Public Public/Index Futures/Index Futures/Commodity CAE/Index CAE/Aggregate CAE/Dynamic CAE/General "
      "Commodities/Bargin Commodities/Price Commodities/General FTOption Option";
  const std::string level2 =
      "Public Public/Index SH/Index SZ/Index STIGDR STI GDR Agmt LongName GE SH SZ CDR";
  const std::string hongKong = "HK HK/Index";
  std::vector<std::string> folders;
  // "Public" occurs in two of the joined lists, and the set folds it into one. The blanks put
  // between the lists keep the last name of one from merging with the first of the next.
  for (const std::string& f : Names(defaultOnly + " " + level2 + " " + hongKong))
    folders.push_back("default/" + f);
  // Folders of this list are required twice: "SH/Index" must exist as "default/SH/Index" and as
  // "Level2/SH/Index".
  for (const std::string& f : Names(level2)) folders.push_back("Level2/" + f);
  for (const std::string& f : Names(hongKong)) folders.push_back("HKLevel2/" + f);
  for (const std::string& folder : folders) {
    // A folder has to offer both charts; a missing one is reported with its full path through the
    // trace in CheckLayout.
    for (const char* name : {"FenShiChart", "TechAnalysis"})
      CheckLayout(layouts, folder + "/" + name, &forms);
  }
  // Layouts opened without a security, or for any security, live in default/Public.
  for (const std::string& name : Names(
           "QuoteReport StockAndInfo Composition AnalyseReport BlockMonitor AnalyseOption AHRelated SkyMap "
           "DiagramSort HKStockConnect StockShareIndexMonitor LookAtTheMarket SearchForChanges "
           "DiagnosisStock "
           "SelectIndustry BigData SmartInvestment HKClickQuote DiagramJiangeSquare DiagramJiangeHexagon "
           "DiagramReactOfHistory ShortWizard DepthAnalysis DockDiagramReport DiagramoMQTechKLine DealDetail "
           "PriceBook F10Info F10InfoFullScreen"))
    CheckLayout(layouts, "default/Public/" + name, &forms);
  // Every layout that any group holds is sound, templates and single diagrams included.
  std::vector<std::string> all;
  // A depth-first walk with its own stack, pairing an element with its path from the root, where
  // the root itself has the empty path.
  std::vector<std::pair<pugi::xml_node, std::string>> stack = {{doc.document_element(), ""}};
  while (!stack.empty()) {
    // Copies the entry, because pop_back destroys it on the next line and the pushes below may
    // move the rest.
    auto [node, path] = stack.back();
    stack.pop_back();
    for (pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      const std::string childPath = path.empty() ? child.name() : path + "/" + child.name();
      // A reference to a template or a DiagramLayout child marks a layout. The walk does not
      // descend into it; elements without either are treated as folders and searched further.
      if (child.attribute("template") || child.child("DiagramLayout")) {
        all.push_back(childPath);
      } else {
        stack.push_back({child, childPath});
      }
    }
  }
  // Keeps the loop below from passing on a document in which the walk recognised hardly any
  // layouts.
  EXPECT_GT(all.size(), 100u);
  for (const std::string& path : all) CheckLayout(layouts, path, &forms);
  EXPECT_TRUE(layouts.Find("Template/TemplateF10FullScreen/DiagramLayout"));
  EXPECT_TRUE(layouts.Find("SingleDiagram").first_child());

  // Every form a diagram asks for is among the quote panel forms.
  pugi::xml_document panels;
  // A second document, since loading into `doc` would invalidate the nodes that `layouts` works
  // with.
  ASSERT_TRUE(Document(3163, &panels));
  std::set<std::string> known;
  for (pugi::xml_node form : Children(panels.child("root"), "form"))
    known.insert(form.attribute("name").value());
  // An empty set would make the loop below pass without having compared a single form.
  EXPECT_FALSE(forms.empty());
  for (const std::string& form : forms) {
    EXPECT_TRUE(known.count(form)) << form;
  }
}

}  // namespace
}  // namespace langtest
