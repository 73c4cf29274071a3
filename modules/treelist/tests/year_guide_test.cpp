// The year guide: the markers replaced by explicit years, text-mode line
// ends, and "SysGuide2.txt" written only where none is.

#include "modules/treelist/year_guide.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "modules/treelist/parvex_tool.h"
#include "modules/treelist/tests/parvex_test_support.h"

namespace qx {
namespace {

using test::ReadText;
using test::TempFolder;

// A marker is matched as exact text, down to the space before "/>". The last case of the text test
// leaves that space out and comes back unchanged.
constexpr const char* kLatest = "<Item name=\"最新年度\" value=\"\" />";
constexpr const char* kChosen = "<Item name=\"指定年度\" value=\"[自定义:用户年度]\" />";

// The chosen-year marker's replacement, written out.
const std::string kYears =
    "<Item name=\"2007\" value=\"\" />\n"
    "\t\t\t\t<Item name=\"2006\" value=\"\" />\n"
    "\t\t\t\t<Item name=\"2005\" value=\"\" />\n"
    "\t\t\t\t<Item name=\"2004\" value=\"\" />\n"
    "\t\t\t\t<Item name=\"2003\" value=\"\" />\n"
    "\t\t\t\t<Item name=\"2002\" value=\"\" />\n"
    "\t\t\t\t<Item name=\"2001\" value=\"\" />\n"
    "\t\t\t\t<Item name=\"2000\" value=\"\" />\n"
    "\t\t\t\t<Item name=\"1999\" value=\"\" />\n"
    "\t\t\t\t<Item name=\"1998\" value=\"\" />\n"
    "\t\t\t\t<Item name=\"1997\" value=\"\" />\n"
    "\t\t\t\t<Item name=\"1996\" value=\"\" />\n"
    "\t\t\t\t<Item name=\"1995\" value=\"\" />";

TEST(YearGuideText, MarkersAndLineEnds) {
  const std::string latest = kLatest;
  const std::string chosen = kChosen;
  // Only the CR directly before an LF is dropped, so "<a>\r\r\n" becomes "<a>\r\n". A last line
  // without an end gets one, which turns "<b>\r" into "<b>\r\n", while empty input stays empty.
  // Several markers on one line are all replaced.
  const struct {
    std::string guide;
    std::string rewritten;
  } cases[] = {
      {"", ""},
      {"<Guide>", "<Guide>\n"},
      {"<a>\r\n<b>\r\n", "<a>\n<b>\n"},
      {"<a>\r\r\n\r\n<b>\r", "<a>\r\n\n<b>\r\n"},
      {"\t\t\t\t" + latest + "\r\n\t\t\t\t" + chosen + "\r\n",
       "\t\t\t\t<Item name=\"2008\" value=\"\" />\n\t\t\t\t" + kYears + "\n"},
      {chosen + latest + chosen, kYears + "<Item name=\"2008\" value=\"\" />" + kYears + "\n"},
      {"<Item name=\"最新年度\" value=\"\"/>\n", "<Item name=\"最新年度\" value=\"\"/>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteYearGuideText(c.guide), c.rewritten) << c.guide;
}

class YearGuideRewrite : public ::testing::Test {
 protected:
  CActionResult Rewrite() const { return CParvexTool(m_folder.Path()).RewriteYearGuide(); }

  TempFolder m_folder;
};

TEST_F(YearGuideRewrite, WritesTheRewrittenGuideAsRawBytes) {
  // The markers are indented by one tab here, but the years after the first still carry the four
  // tabs of the replacement text. Only the year 2007 takes over the marker's own indentation.
  m_folder.Write("SysGuide.xml",
                 std::string("<Guide>\r\n\t") + kLatest + "\r\n\t" + kChosen + "\r\n</Guide>");
  const CActionResult result = Rewrite();
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(ReadText(m_folder / "SysGuide2.txt"),
            "<Guide>\n\t<Item name=\"2008\" value=\"\" />\n\t" + kYears + "\n</Guide>\n");
  // The source is only read, so its CRLF line ends must still be there.
  EXPECT_EQ(ReadText(m_folder / "SysGuide.xml"),
            std::string("<Guide>\r\n\t") + kLatest + "\r\n\t" + kChosen + "\r\n</Guide>");
}

TEST(YearGuideRewriteOutput, ExistingOutputIsLeftAndReported) {
  // On a disk that tells letter cases apart, creating "SysGuide2.txt" would succeed beside
  // "sysguide2.TXT". The second name therefore shows that the existing file is searched for in any
  // case.
  for (const char* name : {"SysGuide2.txt", "sysguide2.TXT"}) {
    SCOPED_TRACE(name);
    TempFolder folder;
    folder.Write("SysGuide.xml", kLatest);
    folder.Write(name, "mine");
    const CActionResult result = CParvexTool(folder.Path()).RewriteYearGuide();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "SysGuide2.txt 已存在, 未重写年度向导");
    EXPECT_EQ(ReadText(folder / name), "mine");
    // The exact listing proves that no second output appeared under the other spelling.
    EXPECT_EQ(test::Listing(folder.Path()), (std::set<std::string>{"SysGuide.xml", name}));
  }
}

TEST_F(YearGuideRewrite, MissingGuideOrReadOnlyFolderWritesNothing) {
  // The folder is still empty for this first run, so the missing guide is what gets reported.
  CActionResult result = Rewrite();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "找不到文件 SysGuide.xml");
  EXPECT_TRUE(test::Listing(m_folder.Path()).empty());

  // The guide now exists, which leaves the folder's mode as the only reason to fail. The listing
  // then shows that not even an empty output file was created.
  m_folder.Write("SysGuide.xml", kLatest);
  test::SetMode(m_folder.Path(), 0555);
  result = Rewrite();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "文件夹是只读的, 无法写入 SysGuide2.txt");
  EXPECT_EQ(test::Listing(m_folder.Path()), std::set<std::string>{"SysGuide.xml"});
}

}  // namespace
}  // namespace qx
