// The layout documents: user document before the default one, templates,
// assembled layouts and the fallbacks for bad documents.

#include "modules/diagram/layout/layout_documents.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "libs/test_support/build_paths.h"
#include "libs/test_support/fifo_feeder.h"
#include "libs/test_support/temp_folder.h"
#include "modules/diagram/layout/tests/fake_mirelle.h"
#include "standins/host/host.h"
#include "standins/host/host_trade_core.h"

namespace {

using qx::test::FakeMirelle;

// GBK bytes of "分时" and of a caption whose second byte is '\\' (0x5C).
const std::string kFenShi = "\xB7\xD6\xCA\xB1";
const std::string kTrail5C = "\x95\x5C\xB1\xED";

// The templates cover each outcome of following a reference. TechAnalysis names T2, which names
// T1, a chain of two that ends in real content. Loop names itself, Ping and Pong name each other,
// and Dangling names an element that does not exist. The Ignored children sit beside template
// attributes so that a test can see whether an element's own children leak into the result. Plain
// mixes text and a comment with its elements, to show what is copied.
const std::string kDefault =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<root>"
    "<Template>"
    "<T1><Tab tab_bar_pos=\"B\"><Node caption=\"" +
    kFenShi +
    "\" layout=\"A\"/></Tab>"
    "<DiagramLayout><Node location=\"\"/></DiagramLayout></T1>"
    "<T2 template=\"T1\"><Ignored/></T2>"
    "<Loop template=\"Loop\"/>"
    "<Ping template=\"Pong\"/><Pong template=\"Ping\"/>"
    "<Dangling template=\"Nowhere\"/>"
    "</Template>"
    "<default><Public>"
    "<FenShiChart><DiagramLayout><Node caption=\"" +
    kTrail5C +
    "\"/></DiagramLayout></FenShiChart>"
    "<TechAnalysis template=\"T2\"><Ignored/></TechAnalysis>"
    "<Looping template=\"Ping\"/>"
    "<Plain>text<!-- c --><A/><B x=\"1\"><C/></B></Plain>"
    "</Public></default>"
    "</root>";

class LayoutDocumentsTest : public testing::Test {
 protected:
  // With no userXml nothing is written, so a file that an earlier call or the test itself put at
  // the path stays there and is read. The FakeMirelle ends with this call while the tests query
  // m_docs afterwards, so m_docs has to hold its own parsed copy of the default text.
  void Load(const std::string& defaultXml, const char* userXml = nullptr) {
    if (userXml) m_folder.Write("layout/diagram/DiagramLayout.xml", userXml);
    FakeMirelle mirelle(defaultXml);
    m_docs.Load(&mirelle, m_folder.Path());
  }
  // The assembled layout as text, or "FAILED".
  std::string Built(const std::string& path) {
    pugi::xml_document out;
    if (!m_docs.BuildLayoutDocument(path, out)) return "FAILED";
    std::ostringstream text;
    // Printing from the root element leaves the XML declaration out, and format_raw adds no
    // indentation, so results can be compared as exact strings. pugixml keeps its text as UTF-8
    // internally, so asking for UTF-8 output means no conversion, and the GBK bytes come out as
    // they were stored.
    out.document_element().print(text, "", pugi::format_raw, pugi::encoding_utf8);
    return text.str();
  }

  qx::test::TempFolder m_folder;
  CLayoutDocuments m_docs;
};

TEST_F(LayoutDocumentsTest, TheUserDocumentHidesTheDefaultOnlyWhereItHasThePath) {
  // The user document holds FenShiChart alone, so TechAnalysis below can only come from the
  // default one. The choice is made for each path, not once for the whole document.
  Load(kDefault, "<root><default><Public><FenShiChart mine=\"1\"/></Public></default></root>");
  EXPECT_STREQ(m_docs.FindLayoutElement("default/Public/FenShiChart").attribute("mine").value(), "1");
  EXPECT_TRUE(m_docs.FindLayoutElement("default/Public/TechAnalysis"));
  // Empty path segments are skipped: leading, doubled and trailing slashes give the same three
  // steps as the plain path. When no step is left, as with "" and "///", the result is no element
  // rather than the root.
  EXPECT_TRUE(m_docs.FindLayoutElement("/default//Public/TechAnalysis/"));
  EXPECT_FALSE(m_docs.FindLayoutElement(""));
  EXPECT_FALSE(m_docs.FindLayoutElement("///"));
  EXPECT_FALSE(m_docs.FindLayoutElement("default/Public/Missing"));
}

TEST_F(LayoutDocumentsTest, OfTwoElementsWithTheSameNameTheFirstIsTaken) {
  Load(
      "<root><default><Public><Twice n=\"1\"/><Twice n=\"2\"/></Public><Public><Other/></Public></default>"
      "</root>");
  EXPECT_STREQ(m_docs.FindLayoutElement("default/Public/Twice").attribute("n").value(), "1");
  // The search does not go back: the first Public is taken, and Other, which exists only under the
  // second Public, is not found. A layout split over two elements of the same name is therefore
  // reachable only through the first.
  EXPECT_FALSE(m_docs.FindLayoutElement("default/Public/Other"));
}

TEST_F(LayoutDocumentsTest, AssemblingCopiesChildrenAndFollowsTemplates) {
  Load(kDefault);
  // Only child elements are copied, to any depth, and they land under a new root: the text, the
  // comment and the name Plain itself are gone.
  EXPECT_EQ(Built("default/Public/Plain"), "<root><A/><B x=\"1\"><C/></B></root>");
  // A template replaces the element's own children, through a chain of two.
  const std::string t1 = Built("Template/T1");
  // TechAnalysis leads to T2 and from there to T1, so its result must equal T1 built directly,
  // with neither of the two Ignored children on the way.
  EXPECT_EQ(Built("default/Public/TechAnalysis"), t1);
  EXPECT_NE(t1.find("caption=\"" + kFenShi + "\""), std::string::npos) << "GBK bytes changed";
  EXPECT_EQ(t1.find("Ignored"), std::string::npos);
  EXPECT_NE(Built("default/Public/FenShiChart").find(kTrail5C), std::string::npos);
  // Templates that loop or name nothing are missing layouts.
  for (const char* path : {"Template/Loop", "Template/Ping", "default/Public/Looping", "Template/Dangling",
                           "default/Public/Missing", ""}) {
    EXPECT_EQ(Built(path), "FAILED") << path;
  }
}

TEST_F(LayoutDocumentsTest, TheAssembledDocumentStartsAsTheEmptyGbkLayout) {
  Load(kDefault);
  pugi::xml_document out;
  ASSERT_TRUE(m_docs.BuildLayoutDocument("default/Public/Plain", out));
  // The order matters here: the declaration has to be the first node, ahead of the root that
  // receives the copied children.
  pugi::xml_node declaration = out.first_child();
  EXPECT_EQ(declaration.type(), pugi::node_declaration);
  EXPECT_STREQ(declaration.attribute("encoding").value(), "GB2312");
  EXPECT_STREQ(out.document_element().name(), "root");
}

TEST_F(LayoutDocumentsTest, BadDocumentsLeaveTheOtherOneInUse) {
  // The text is well formed, so the nesting depth is the only reason for it to be refused.
  const std::string deep = [] {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "<n>";
    for (int i = 0; i < 10000; ++i) text += "</n>";
    return text;
  }();
  // These are, in order, unclosed elements, an empty file, blanks only, mismatched tags, a UTF-16
  // byte order mark followed by half a character, and nesting that is too deep. The array only
  // points into deep, which must outlive it.
  const char* badUsers[] = {"<root><default>", "", "   ", "<a></b>", "\xFF\xFE<", deep.c_str()};
  for (const char* user : badUsers) {
    // The cut keeps the 70,000 bytes of the deep document out of a failure message.
    SCOPED_TRACE(std::string(user).substr(0, 20));
    Load(kDefault, user);
    EXPECT_FALSE(m_docs.HasUserDocument());
    EXPECT_TRUE(m_docs.FindLayoutElement("default/Public/FenShiChart"));
  }
  // A bad default layout, and none at all, leave only the user's.
  for (const char* text : {"<root>", "", "<?xml version=\"1.0\"?>"}) {
    // The same m_docs is loaded again in each round. The first loop left a good default document
    // in it, so HasDefaultDocument can be false here only if Load drops the earlier document even
    // when the new text fails. The third text is a declaration without a root element, which
    // counts as a bad document too.
    Load(text, "<root><default><Public><FenShiChart/></Public></default></root>");
    EXPECT_FALSE(m_docs.HasDefaultDocument());
    EXPECT_TRUE(m_docs.FindLayoutElement("default/Public/FenShiChart"));
  }
  // No user text is written from here on: both loads find the file that the last round of the loop
  // left in m_folder. A null source is accepted as well and does not stop the user's file from
  // being read.
  FakeMirelle none("", false);
  m_docs.Load(&none, m_folder.Path());
  EXPECT_FALSE(m_docs.HasDefaultDocument());
  m_docs.Load(nullptr, m_folder.Path());
  EXPECT_FALSE(m_docs.HasDefaultDocument());
  EXPECT_TRUE(m_docs.HasUserDocument());
}

// Only a regular file within the bound is read as the user's layout: a FIFO
// in its place is refused at once (its writer is left unread), and a file
// above the bound is refused unread; the default document stays in use.
TEST_F(LayoutDocumentsTest, TheUserFileIsReadOnlyWhenRegularAndWithinTheBound) {
  const std::string user = "<root><default><Public><UserOnly/></Public></default></root>";
  // The folders must exist before the FIFO can be created in them; for ordinary files the test
  // leaves that to m_folder.Write.
  std::filesystem::create_directories(m_folder / "layout/diagram");
  {
    // The FIFO offers a valid layout, so if it were read, HasUserDocument would be true and the
    // test would notice.
    qx::test::FifoFeeder fifo(m_folder / "layout/diagram/DiagramLayout.xml", user);
    ASSERT_TRUE(fifo.made());
    // Load gets no user text, as it would otherwise write to the path that the FIFO occupies.
    Load(kDefault);
    EXPECT_FALSE(m_docs.HasUserDocument());
    EXPECT_TRUE(m_docs.FindLayoutElement("default/Public/FenShiChart"));
    EXPECT_TRUE(fifo.Finish());
  }
  // The path has to be free before the loop, so that Load creates a regular file there instead of
  // writing into the FIFO. remove accepts a path that is already gone.
  std::filesystem::remove(m_folder / "layout/diagram/DiagramLayout.xml");
  // A document padded with a comment to the bound and one byte over it.
  const std::string head = "<root><default><Public><UserOnly/></Public></default><!--";
  const std::string tail = "--></root>";
  for (const size_t size : {kMaxLayoutFileBytes, kMaxLayoutFileBytes + 1}) {
    SCOPED_TRACE(size);
    // The padding makes the text exactly size bytes long: head has 57 and tail 10, so size - 67
    // blanks go inside the comment. Both texts are well formed and differ by one byte, so only the
    // bound can decide between them.
    const std::string text = head + std::string(size - head.size() - tail.size(), ' ') + tail;
    Load(kDefault, text.c_str());
    EXPECT_EQ(m_docs.HasUserDocument(), size <= kMaxLayoutFileBytes);
    EXPECT_EQ(static_cast<bool>(m_docs.FindLayoutElement("default/Public/UserOnly")),
              size <= kMaxLayoutFileBytes);
    EXPECT_TRUE(m_docs.FindLayoutElement("default/Public/FenShiChart"));
  }
}

TEST(LayoutText, NestingIsLimitedWithAClearReason) {
  struct Case {
    int depth;
    bool ok;
  };
  // The outermost element counts as level 1, so a depth equal to kMaxLayoutDepth is still accepted
  // and one more is refused. The message checked below spells out 64, so changing the constant
  // means changing that text too.
  for (Case c : {Case{kMaxLayoutDepth, true}, Case{kMaxLayoutDepth + 1, false}, Case{10000, false}}) {
    std::string text;
    for (int i = 0; i < c.depth; ++i) text += "<n a=\"1\">";
    for (int i = 0; i < c.depth; ++i) text += "</n>";
    pugi::xml_document doc;
    std::string error;
    EXPECT_EQ(ParseLayoutText(text.data(), text.size(), doc, &error), c.ok) << c.depth;
    if (!c.ok) {
      EXPECT_EQ(error, "elements nested deeper than 64 levels");
      // A refusal must not leave part of a tree in doc for a caller to use.
      EXPECT_FALSE(doc.document_element());
    }
  }
  pugi::xml_document doc;
  std::string error;
  EXPECT_FALSE(ParseLayoutText("<a><b></a>", 10, doc, &error));
  // Searching backwards from position 0 tests only whether the message starts with these words;
  // the byte offset itself is left open.
  EXPECT_EQ(error.rfind("malformed XML at byte ", 0), 0u) << error;
  EXPECT_FALSE(LoadLayoutFile("/nonexistent/DiagramLayout.xml", doc, &error));
  // A missing file gets a reason of its own, distinct from one that is present but malformed.
  EXPECT_EQ(error, "no file");
}

TEST_F(LayoutDocumentsTest, ResolvesPathsAgainstBothDocuments) {
  // The Level2/SH layout exists only in the user document and default/Public only in the default
  // one, so the results below need a search of both.
  Load(kDefault, "<root><Level2><SH><FenShiChart/></SH></Level2></root>");
  struct Rights : ILayoutRights {
    bool GetAccountState(int id, LayoutAccountState* out) override {
      *out = {true, true, 3, 3};
      // Only account 2 is granted, the one that opens the Level-2 group; the Hong Kong account is
      // reported as absent.
      return id == 2;
    }
    int GetSecurityFlags(const CodeInfo&) override { return 0; }
    int GetSecurityKind(const CodeInfo&) override { return 0; }
  } rights;
  CodeInfo sh;
  TextToCodeInfo(0x1101, "600000", sh);
  // Without rights (no account manager) the Level-2 group is never chosen.
  EXPECT_EQ(m_docs.GetLayoutPath("FenShiChart", &sh), "default/Public/FenShiChart");
  m_docs.SetRights(&rights);
  EXPECT_EQ(m_docs.GetLayoutPath("FenShiChart", &sh), "Level2/SH/FenShiChart");
  // The right alone is not enough: neither document has TechAnalysis under Level2/SH or
  // Level2/Public, so the path falls back to default/Public.
  EXPECT_EQ(m_docs.GetLayoutPath("TechAnalysis", &sh), "default/Public/TechAnalysis");
  EXPECT_EQ(m_docs.GetLayoutPath("TechAnalysis", nullptr), "default/Public/TechAnalysis");
}

// The shipped default layout has a layout at every path the rules reach for
// the two layouts every security opens, with and without rights.
TEST(ShippedLayout, EveryResolvedPathOfTheMainLayoutsExists) {
  const std::string text =
      qx::test::ReadText(std::string(QX_SOURCE_DIR) + "/modules/language/res/xml/3154.xml");
  // Stops at once when the resource cannot be read, rather than reporting a failure for each path.
  ASSERT_FALSE(text.empty());
  FakeMirelle mirelle(text);
  CLayoutDocuments docs;
  // The folder does not exist, so no user document can fill a gap in the shipped one.
  docs.Load(&mirelle, "/nonexistent");
  ASSERT_TRUE(docs.HasDefaultDocument());
  struct AllRights : ILayoutRights {
    bool rights = false;
    int flags = 0;
    bool GetAccountState(int, LayoutAccountState* out) override {
      *out = {true, true, 3, 3};
      return rights;
    }
    // The two low bits of flags drive the two answers separately, so the values 0 to 3 give the
    // four combinations of zero and nonzero.
    int GetSecurityFlags(const CodeInfo&) override { return flags & 1; }
    int GetSecurityKind(const CodeInfo&) override { return flags & 2; }
  } rights;
  docs.SetRights(&rights);
  const WORD types[] = {0x1100, 0x110E, 0x1200, 0x1300, 0x1101, 0x1106, 0x1108, 0x120D, 0x1201,
                        0x1D01, 0x1301, 0x2101, 0x2301, 0x3700, 0x3101, 0x3201, 0x3401, 0x4501,
                        0x4101, 0x6901, 0x6A01, 0x6101, 0x7301, 0x7101, 0xA100, 0x8101};
  // Two states of rights, four flag values, 26 types and two names make 416 resolutions.
  for (bool withRights : {false, true}) {
    for (int flags = 0; flags < 4; ++flags) {
      rights.rights = withRights;
      rights.flags = flags;
      for (WORD type : types) {
        for (const char* name : {"FenShiChart", "TechAnalysis"}) {
          CodeInfo code;
          // The text must not be empty, because an empty code takes the public layout without its
          // type being looked at.
          TextToCodeInfo(type, IsOptionCodeType(type) ? "IO2603C4100" : "600000", code);
          const std::string path = docs.GetLayoutPath(name, &code);
          pugi::xml_document out;
          EXPECT_TRUE(docs.BuildLayoutDocument(path, out)) << std::hex << type << " " << path;
          // A successful build alone does not prove a usable layout: an element without a
          // DiagramLayout child can be assembled as well.
          EXPECT_TRUE(out.document_element().child("DiagramLayout")) << path;
        }
      }
    }
  }
}

// The rights come from the host's account manager ("Brandix.BrandixObj"),
// read at each resolution: the stand-in host's accounts switch a Shanghai or
// Shenzhen stock to the Level-2 group and a Hong Kong stock to the Hong Kong
// Level-2 group only while the account is valid and logged in (and, for
// Level-2, while the exchange's state is 0 or 3).
TEST(HostLayoutRights, LevelTwoGroupsFollowTheHostsAccounts) {
  FakeMirelle mirelle(qx::test::ReadText(std::string(QX_SOURCE_DIR) + "/modules/language/res/xml/3154.xml"));
  qx::HostTradeObjects objects;
  qx::Host& host = qx::Host::Instance();
  host.RegisterObject("Mirelle.CMirelle", static_cast<IMirelle*>(&mirelle));
  objects.Register(host);
  CLayoutDocuments docs;
  docs.LoadFromHost();
  // The host is shared by the whole process while mirelle and objects are locals, so both are
  // taken out as soon as docs has loaded. This comes before the assertion, since a failed ASSERT
  // leaves the test at once and would skip it. objects itself stays alive, as the accounts are
  // changed through it below.
  host.UnregisterObject("Mirelle.CMirelle");
  objects.Unregister(host);
  ASSERT_TRUE(docs.HasDefaultDocument());
  CodeInfo sh, sz, hk;
  TextToCodeInfo(4353, "600000", sh);  // 0x1101
  TextToCodeInfo(0x1201, "000001", sz);
  TextToCodeInfo(0x2101, "00700", hk);
  qx::CHostAccountManager& accounts = objects.core.accounts();
  struct Case {
    const char* what;
    int account;  // 0: no account at all
    bool valid, loggedIn;
    int shState, szState;
    const char *shPath, *szPath, *hkPath;
  };
  // In the Shenzhen row Shanghai has state 2, which is neither 0 nor 3, so sh stays in default/SH,
  // while Shenzhen's state 0 moves sz to Level2/SZ. The Hong Kong column depends on the other
  // account alone.
  const Case cases[] = {
      {"no accounts", 0, false, false, 0, 0, "default/SH/FenShiChart", "default/SZ/FenShiChart",
       "default/HK/FenShiChart"},
      {"Level-2, Shanghai state 3", ACCOUNT_LEVEL2, true, true, 3, LEVEL2_STATE_NONE, "Level2/SH/FenShiChart",
       "default/SZ/FenShiChart", "default/HK/FenShiChart"},
      {"Level-2, Shenzhen state 0", ACCOUNT_LEVEL2, true, true, 2, 0, "default/SH/FenShiChart",
       "Level2/SZ/FenShiChart", "default/HK/FenShiChart"},
      {"Level-2 not logged in", ACCOUNT_LEVEL2, true, false, 3, 3, "default/SH/FenShiChart",
       "default/SZ/FenShiChart", "default/HK/FenShiChart"},
      {"Level-2 not valid", ACCOUNT_LEVEL2, false, true, 3, 3, "default/SH/FenShiChart",
       "default/SZ/FenShiChart", "default/HK/FenShiChart"},
      {"Hong Kong Level-2", ACCOUNT_HK_LEVEL2, true, true, 0, 0, "default/SH/FenShiChart",
       "default/SZ/FenShiChart", "HKLevel2/HK/FenShiChart"},
      {"Hong Kong Level-2 logged out", ACCOUNT_HK_LEVEL2, true, false, 0, 0, "default/SH/FenShiChart",
       "default/SZ/FenShiChart", "default/HK/FenShiChart"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both accounts go first, so that no row inherits one from the row before: the Hong Kong rows
    // follow Level-2 rows and expect default/SH.
    accounts.RemoveAccount(ACCOUNT_LEVEL2);
    accounts.RemoveAccount(ACCOUNT_HK_LEVEL2);
    if (c.account != 0) accounts.SetAccount(c.account, c.valid, c.loggedIn, c.shState, c.szState);
    EXPECT_EQ(docs.GetLayoutPath("FenShiChart", &sh), c.shPath);
    EXPECT_EQ(docs.GetLayoutPath("FenShiChart", &sz), c.szPath);
    EXPECT_EQ(docs.GetLayoutPath("FenShiChart", &hk), c.hkPath);
  }
  // Both at once, and the layouts they name are whole.
  accounts.SetAccount(ACCOUNT_LEVEL2, true, true, 3, 3);
  accounts.SetAccount(ACCOUNT_HK_LEVEL2, true, true);
  for (const CodeInfo* code : {&sh, &hk}) {
    const std::string path = docs.GetLayoutPath("TechAnalysis", code);
    // Both tests are anchored at the start, so the Level2/ inside HKLevel2/ does not satisfy the
    // first. A fall back to default would fail here even though its layout is complete.
    EXPECT_TRUE(path.rfind("Level2/", 0) == 0 || path.rfind("HKLevel2/", 0) == 0) << path;
    pugi::xml_document out;
    EXPECT_TRUE(docs.BuildLayoutDocument(path, out)) << path;
    EXPECT_TRUE(out.document_element().child("DiagramLayout")) << path;
  }
}

}  // namespace
