// The tree list: reading the lists, the appended tree byte for byte against
// golden files, and the document left as it was whenever the append fails.

#include "modules/treelist/tree_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "modules/treelist/parvex_tool.h"
#include "modules/treelist/tests/parvex_test_support.h"

namespace qx {
namespace {

using test::kTreeDocumentOnDisk;
using test::ReadText;
using test::TempFolder;

// The `text` attributes of a document's elements in document order, after
// asserting that it parses with one root element.
std::vector<std::string> ParsedTexts(const std::string& document) {
  // pugixml does not validate or convert input declared as UTF-8, so GBK bytes come out as they
  // went in and compare equal to GBK literals. Markup characters cannot be mistaken for half of a
  // GBK character, because trail bytes begin at 0x40, above "<", "&" and the double quote.
  pugi::xml_document parsed;
  const pugi::xml_parse_result result =
      parsed.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8);
  EXPECT_TRUE(result) << result.description() << " at " << result.offset;
  std::vector<std::string> texts;
  int roots = 0;
  // pugixml accepts several top-level elements, so a successful parse does not yet prove one root;
  // hence the count.
  for (pugi::xml_node root : parsed.children()) {
    if (root.type() != pugi::node_element) continue;
    ++roots;
    for (pugi::xpath_node item : root.select_nodes("descendant::Item")) {
      // An Item without the attribute adds an empty string, so the result has one entry for each
      // Item below the root.
      texts.push_back(item.node().attribute("text").value());
    }
  }
  EXPECT_EQ(roots, 1);
  return texts;
}

TEST(TreeListLines, TextModeLinesTrimmed) {
  // A final line end starts no further line: "a" and "a\n" both give one line, while "\n" gives
  // one empty line and empty input gives none. Trimming works on the ends only, so a lone CR or a
  // pair of spaces inside a line stays.
  const struct {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\n b \r\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"\n", {""}},
      {" \t \v\f\r\n", {""}},
      {"a\rb\n", {"a\rb"}},
      {"\t行业  一\t\n", {"行业  一"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ListLines(c.bytes), c.lines) << c.bytes;
}

TEST(TreeListLines, SubIndustryHasTwoSpacesInsideTheTrimmedLine) {
  const struct {
    const char* raw;
    // The two spaces must be adjacent and lie between other characters. Leading or trailing pairs
    // are gone after trimming, two tabs do not count, and three spaces do because they contain
    // two.
    bool sub;
  } cases[] = {
      {"采矿业", false},   {"煤炭开采  0601", true}, {"  采矿业", false},
      {"采矿业  ", false}, {"  纺织业  1701", true}, {"纺织业 1701", false},
      {"A\t\tB", false},   {"A   B", true},          {"", false},
  };
  for (const auto& c : cases) {
    // The empty case yields no line at all, so an empty string takes the place of the first line.
    const std::vector<std::string> lines = ListLines(c.raw);
    const std::string line = lines.empty() ? std::string() : lines[0];
    EXPECT_EQ(IsSubIndustry(line), c.sub) << c.raw;
  }
}

TEST(TreeListText, AttributeTextsEscapedAndRoundTrip) {
  // The apostrophe stays as it is, since the attributes are written in double quotes.
  EXPECT_EQ(EscapeAttribute("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
  EXPECT_EQ(EscapeAttribute("纺织\"业"), "纺织&quot;业");

  // A line of 1,048,576 characters must arrive whole, which rules out a fixed line buffer.
  const std::string longLine(1 << 20, 'x');
  // The second line holds two spaces and so becomes a sub-industry. The third already looks like
  // an entity: its "&" must be escaped again, or parsing would give back "&" instead of "&amp;".
  const std::string industries = "A&B公司\n\"引号\"  <1>\n&amp;\n";
  const std::string cities = "<华北>\n-a<b>&\"c\"\n";
  // A blank line is not skipped: it is trimmed to nothing and still yields an item with an empty
  // text.
  const std::string counties = "   \n" + longLine + "\n";
  std::string tree;
  CListFault fault;
  ASSERT_TRUE(MakeTreeList(industries, cities, counties, tree, fault));
  EXPECT_NE(tree.find("<Item text=\"A&amp;B公司\""), std::string::npos);
  EXPECT_NE(tree.find("<Item text=\"-a&lt;b&gt;&amp;&quot;c&quot;\" name=\"gp_zygc_hy\">"),
            std::string::npos);

  // The tree is a fragment that closes elements left open by the document before it. The prefix
  // opens the two it needs, a root and one Item.
  const std::vector<std::string> texts = ParsedTexts("<TreeList><Item>" + TextModeText(tree));
  // The first empty text is the prefix's own Item, which has no attribute; the later one is the
  // blank county line. The city keeps its leading dash.
  std::vector<std::string> expected = {
      "", "中国城市统计数据", "<华北>", "-a<b>&\"c\"", "中国县级统计数据", "", longLine};
  const std::vector<std::string> subTree = {"行业综合分析",
                                            "基本情况",
                                            "资产负债",
                                            "损益",
                                            "经济效益指标",
                                            "盈利企业分析",
                                            "基本情况",
                                            "资产负债",
                                            "损益",
                                            "经济效益指标",
                                            "最大十家企业分析",
                                            "基本情况",
                                            "资产负债",
                                            "损益",
                                            "经济效益指标",
                                            "市场分布",
                                            "销售收入排名前十位的地区",
                                            "销售收入排名前十位城市"};
  // Each of the three sections repeats the industry list, and the fixed subtree follows only the
  // sub-industry, the line with two spaces.
  for (const char* title : {"中国行业月度数据", "中国行业年度数据", "中国行业年度数据--(1999-2002)"}) {
    expected.insert(expected.end(), {title, "A&B公司", "\"引号\"  <1>"});
    expected.insert(expected.end(), subTree.begin(), subTree.end());
    expected.push_back("&amp;");
  }
  // The overview section names "A&B公司" and "&amp;" but leaves out the sub-industry between them.
  expected.insert(expected.end(),
                  {"国民经济主要指标", "中国行业概况", "A&B公司", "&amp;", "中国经济运行月度报告"});
  EXPECT_EQ(texts, expected);
}

TEST(TreeListText, LinesThatWouldMalformTheDocumentAreRefused) {
  // `list` counts the lists from 0 in argument order and `line` counts from 1, so a bad second
  // industry line gives 0 and 2. The "\x01" literal is split because a following "d" would be read
  // as another hex digit, and the text with a NUL is given its length of 4 because it would
  // otherwise end at the NUL.
  const struct {
    std::string lists[3];
    int list;
    size_t line;
  } cases[] = {
      {{"采矿业\n\xff\xfe\n", "", ""}, 0, 2},  // bytes that are no GBK character
      {{"", "华北\n-北京\x81", ""}, 1, 2},     // a lead byte without its trail byte
      {{"", "",
        "a\nb\nc\x01"
        "d\n"},
       2,
       3},                                         // a control byte
      {{"", "", std::string("a\0b\n", 4)}, 2, 1},  // a NUL byte
      {{"a\x1b[0m\n", "\xff", ""}, 0, 1},          // the first refused line is named
      {{"纺\t织\n", "", ""}, 0, 1},                // a tab inside a line
      {{"", "华北\n-北\r京\n", ""}, 1, 2},         // a lone CR inside a line
      {{"", "", "a\r\r\nb\rc"}, 2, 2},             // CRs end a line only before its LF
  };
  for (const auto& c : cases) {
    // The output starts with old content, so the check below proves that a refusal clears it.
    std::string tree = "left over";
    CListFault fault;
    EXPECT_FALSE(MakeTreeList(c.lists[0], c.lists[1], c.lists[2], tree, fault));
    EXPECT_EQ(fault.list, c.list);
    EXPECT_EQ(fault.line, c.line);
    EXPECT_TRUE(tree.empty());
  }
  std::string tree;
  CListFault fault;
  // Control characters are judged after trimming: the same tab or CR that is refused inside a line
  // is accepted at either end, even a CR before the first character.
  EXPECT_TRUE(MakeTreeList("\t纺织业\t\r\n", "", "\r县\r\r\n", tree, fault))
      << "tabs and CRs at a line's ends are trimmed";
}

// A folder holding one of the fixture cases of tests/data/tree.
class TreeListBuild : public ::testing::Test {
 protected:
  // Copies into the test's own folder, so the build never touches the fixtures themselves.
  void UseCase(const std::string& name) { test::CopyCase("tree/" + name, m_folder); }
  std::string Document() const { return ReadText(m_folder / kTreeDocumentOnDisk); }
  std::string Opening() const { return test::CaseFile("tree/full/" + kTreeDocumentOnDisk); }
  CActionResult Build() const { return CParvexTool(m_folder.Path()).BuildTreeList(); }

  // The build fails with `message`, leaving the document and the folder's
  // entries as they were.
  void ExpectRefused(const std::string& message) {
    const std::string before = Document();
    // Comparing the names as well as the content catches a temporary file left behind by a refused
    // build.
    const auto listing = test::Listing(m_folder.Path());
    const CActionResult result = Build();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, message);
    EXPECT_EQ(Document(), before);
    EXPECT_EQ(test::Listing(m_folder.Path()), listing);
  }

  TempFolder m_folder;
};

TEST_F(TreeListBuild, GoldenFiles) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"full", "full"},            // groups, sub-industries (indented, trailing blanks), cities, counties
      {"crlf", "full"},            // the same lists with CRLF line ends
      {"balance", "balance"},      // groups before the first city or sub-industry are closed
      {"ungrouped", "ungrouped"},  // cities and sub-industries without a group close none
      {"empty", "empty"},          // three empty lists
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Each case gets a fresh folder, because the cases contain files of the same names.
    TempFolder folder;
    test::CopyCase(std::string("tree/") + c.input, folder);
    const CActionResult result = CParvexTool(folder.Path()).BuildTreeList();
    EXPECT_TRUE(result.ok) << result.message;
    const std::string document = ReadText(folder / kTreeDocumentOnDisk);
    EXPECT_EQ(document, test::CaseFile(std::string("tree/") + c.expected + "/expected.xml"));
    // The returned texts are not needed; the call is made for its own checks that the document
    // parses and has one root.
    ParsedTexts(document);
  }
}

TEST_F(TreeListBuild, SecondPressIsRefusedAndLeavesTheCompletedDocument) {
  UseCase("full");
  ASSERT_TRUE(Build().ok);
  const std::string expected = test::CaseFile("tree/full/expected.xml");
  ASSERT_EQ(Document(), expected);
  // The first build closed the document's open elements, so a second tree would begin with end
  // tags that match nothing.
  const CActionResult second = Build();
  EXPECT_FALSE(second.ok);
  // Only the beginning of the message is compared, up to the bracket that introduces the details.
  EXPECT_EQ(second.message.rfind("追加后 宏观行业.xml 不是完整的 XML 文档 (", 0), 0u) << second.message;
  EXPECT_EQ(Document(), expected);
}

TEST_F(TreeListBuild, OpeningPartThatDoesNotFitIsRefused) {
  UseCase("full");
  // The tree needs exactly two open elements. These openings have none, one and three, so the
  // result would have either unmatched end tags or an element left open.
  for (const std::string& opening :
       {std::string(), std::string("<TreeList>\r\n"), std::string("<TreeList><Item><Item text=\"x\">")}) {
    SCOPED_TRACE(opening);
    test::WriteText(m_folder / kTreeDocumentOnDisk, opening);
    const CActionResult result = Build();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(Document(), opening);
  }
}

TEST_F(TreeListBuild, MissingFileWritesNothing) {
  for (const std::string& name :
       {kTreeDocumentOnDisk, std::string("hy.txt"), std::string("city.txt"), std::string("county.txt")}) {
    SCOPED_TRACE(name);
    TempFolder folder;
    test::CopyCase("tree/full", folder);
    ASSERT_EQ(unlink((folder / name).c_str()), 0);
    const auto listing = test::Listing(folder.Path());
    const CActionResult result = CParvexTool(folder.Path()).BuildTreeList();
    EXPECT_FALSE(result.ok);
    // The document is removed by its UTF-8 name but reported by its GBK name. The list names are
    // ASCII and the same in both.
    EXPECT_EQ(result.message,
              "找不到文件 " + (name == kTreeDocumentOnDisk ? std::string("宏观行业.xml") : name));
    EXPECT_EQ(test::Listing(folder.Path()), listing);
    // When the document itself is the missing file there is nothing to compare.
    if (name != kTreeDocumentOnDisk) {
      EXPECT_EQ(ReadText(folder / kTreeDocumentOnDisk), Opening());
    }
  }
}

TEST_F(TreeListBuild, RefusedLineIsNamedAndNothingWritten) {
  UseCase("full");
  test::WriteText(m_folder / "city.txt", "华北地区\n-北京市\n-\xfe\n");
  ExpectRefused("city.txt 第 3 行不是 GBK 文本或含有控制字符, 未写入任何内容");
  // The good city list is put back first, so that the county list holds the only fault.
  test::WriteText(m_folder / "city.txt", test::CaseFile("tree/full/city.txt"));
  test::WriteText(m_folder / "county.txt", "东城区\r\n西\r城区\r\n");
  ExpectRefused("county.txt 第 2 行不是 GBK 文本或含有控制字符, 未写入任何内容");
}

TEST_F(TreeListBuild, ReadOnlyDocumentOrFolderIsLeftAsItWas) {
  UseCase("full");
  const std::string document = m_folder / kTreeDocumentOnDisk;
  // Replacing a file by rename needs write permission on the folder, not on the file, so a
  // read-only document has to be refused explicitly.
  test::SetMode(document, 0444);
  ExpectRefused("宏观行业.xml 是只读文件, 未写入任何内容");
  test::SetMode(document, 0644);
  test::SetMode(m_folder.Path(), 0555);
  ExpectRefused("文件夹是只读的, 无法写入 宏观行业.xml");
  // With both permissions back the same build succeeds, which shows that the modes alone caused
  // the refusals.
  test::SetMode(m_folder.Path(), 0755);
  EXPECT_TRUE(Build().ok);
}

TEST_F(TreeListBuild, ReplacementKeepsTheLinkAndThePermissionBits) {
  UseCase("full");
  // The document lives in a sub-folder and is reached through a link.
  const std::string real = m_folder / "data/tree.xml";
  // This file brings the sub-folder into being before the rename needs it, and stays as a known
  // entry for the listing at the end.
  m_folder.Write("data/keep", "");
  ASSERT_EQ(rename((m_folder / kTreeDocumentOnDisk).c_str(), real.c_str()), 0);
  // A relative link target is resolved from the folder that holds the link, not from the current
  // folder.
  ASSERT_EQ(symlink("data/tree.xml", (m_folder / kTreeDocumentOnDisk).c_str()), 0);
  test::SetMode(real, 0640);
  const CActionResult result = Build();
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(ReadText(real), test::CaseFile("tree/full/expected.xml"));
  struct stat st {};
  // lstat looks at the link itself and stat at its target. A replacement renamed onto the link's
  // name would leave a regular file here.
  ASSERT_EQ(lstat((m_folder / kTreeDocumentOnDisk).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  // The mask drops the file type bits. 0640 differs from the 0644 a new file commonly gets, so a
  // match shows that the bits were carried over.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(test::Listing(m_folder / "data"), (std::set<std::string>{"keep", "tree.xml"}));
}

TEST_F(TreeListBuild, NoDescriptorLeftOpen) {
  UseCase("full");
  // Counting opens a descriptor of its own, but it does so both times and cancels out. The three
  // builds between cover a success, a refusal of the completed document and a missing list.
  const size_t before = test::OpenDescriptors();
  ASSERT_TRUE(Build().ok);
  EXPECT_FALSE(Build().ok);
  ASSERT_EQ(unlink((m_folder / "county.txt").c_str()), 0);
  EXPECT_FALSE(Build().ok);
  EXPECT_EQ(test::OpenDescriptors(), before);
}

}  // namespace
}  // namespace qx
