// The main quote view's rules on their own: command lists, paging and the
// wheel, the quick-buy price and the typed middle dot, the layout of a 10003
// linkage, the general-sort texts, the web buttons and the addresses they
// may open.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "modules/diagram/mainview/main_view_rules.h"
#include "modules/diagram/mainview/shell_open.h"

namespace {

// The rows sit mostly on the edges of the command ranges, with the neighbour just outside: 125 is
// still Report and 126 is None, 208 is KLine and 209 None. When a range changes, move both rows of
// its edge.
TEST(MainViewRules, KeyboardCommandsFallIntoTheirLists) {
  struct Case {
    int command;
    KeyboardCommandKind kind;
  };
  // 303 is a Report command although 300 to 302 are Index commands. IndexQuoteCode draws the same
  // border and refuses 303.
  const Case cases[] = {
      {111, KeyboardCommandKind::Report}, {125, KeyboardCommandKind::Report},
      {126, KeyboardCommandKind::None},   {130, KeyboardCommandKind::None},
      {131, KeyboardCommandKind::Report}, {143, KeyboardCommandKind::Report},
      {303, KeyboardCommandKind::Report}, {200, KeyboardCommandKind::KLine},
      {208, KeyboardCommandKind::KLine},  {209, KeyboardCommandKind::None},
      {499, KeyboardCommandKind::View},   {101, KeyboardCommandKind::View},
      {102, KeyboardCommandKind::View},   {103, KeyboardCommandKind::None},
      {104, KeyboardCommandKind::View},   {110, KeyboardCommandKind::View},
      {144, KeyboardCommandKind::View},   {157, KeyboardCommandKind::View},
      {158, KeyboardCommandKind::None},   {160, KeyboardCommandKind::View},
      {169, KeyboardCommandKind::View},   {170, KeyboardCommandKind::View},
      {197, KeyboardCommandKind::View},   {198, KeyboardCommandKind::None},
      {250, KeyboardCommandKind::View},   {271, KeyboardCommandKind::View},
      {277, KeyboardCommandKind::View},   {278, KeyboardCommandKind::None},
      {399, KeyboardCommandKind::View},   {300, KeyboardCommandKind::Index},
      {302, KeyboardCommandKind::Index},  {0, KeyboardCommandKind::None},
      {-1, KeyboardCommandKind::None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyKeyboardCommand(c.command), c.kind) << "command " << c.command;
}

// Forward is (index + n) modulo count, and back is the same with n subtracted. From 1 in a list of
// 5, seven back is two back after reduction, which gives -1 and wraps to 4. An empty list, an
// index outside it or a step below 1 gives -1, so callers have to check for that before indexing.
TEST(MainViewRules, StepsWrapAtBothEndsAndRefuseImpossibleSteps) {
  struct Case {
    int index, count, n;
    bool forward;
    int expected;
  };
  // In the last row 2 + INT_MAX would overflow an int, so the step has to be reduced first:
  // INT_MAX % 5 is 2, and the result is index 4.
  const Case cases[] = {
      {4, 5, 1, true, 0},   // PageDown on the last goes to the first
      {0, 5, 1, false, 4},  // PageUp on the first goes to the last
      {2, 5, 1, true, 3},
      {2, 5, 1, false, 1},
      {1, 5, 7, true, 3},
      {1, 5, 7, false, 4},
      {3, 5, 5, false, 3},  // a whole multiple of the length stays put
      {3, 5, 10, true, 3},
      {0, 1, 1, true, 0},  // one security: always itself
      {0, 1, 3, false, 0},
      {0, 0, 1, true, -1},  // empty list
      {-1, 5, 1, true, -1},
      {5, 5, 1, true, -1},
      {2, 5, 0, true, -1},
      {2, 5, -3, false, -1},
      {2, 5, INT_MAX, true, (2 + INT_MAX % 5) % 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StepIndex(c.index, c.count, c.n, c.forward), c.expected)
        << c.index << "/" << c.count << " by " << c.n << (c.forward ? " forward" : " back");
}

// A step is 120 units and a started one counts in full: 121 gives 2 steps and -241 gives 3.
// Negative deltas go forward, positive ones back, and 0 gives no step.
TEST(MainViewRules, AnyWheelDeltaGivesAtLeastOneStepTheRightWay) {
  struct Case {
    int delta;
    bool forward;
    int steps;
  };
  // The last two rows guard the arithmetic. INT_MIN has no positive int counterpart, and rounding
  // up by adding 119 first would overflow at INT_MAX; both must still come out as 17895698.
  const Case cases[] = {
      {120, false, 1},
      {1, false, 1},
      {121, false, 2},
      {240, false, 2},
      {-120, true, 1},
      {-1, true, 1},
      {-241, true, 3},
      {0, true, 0},
      {32767, false, 274},
      {-32768, true, 274},
      {INT_MAX, false, 17895698},
      {INT_MIN, true, 17895698},
  };
  for (const Case& c : cases) {
    const WheelStep step = WheelSteps(c.delta);
    EXPECT_EQ(step.forward, c.forward) << c.delta;
    EXPECT_EQ(step.steps, c.steps) << c.delta;
  }
}

// The mode alone does not identify a layout: the two charts share 15, and QuoteReport and F10Info
// share 11. Only the kind tells them apart.
TEST(MainViewRules, KeyboardModeByLayout) {
  EXPECT_EQ(KeyboardModeFor("QuoteReport").mode, 11);
  EXPECT_EQ(KeyboardModeFor("QuoteReport").kind, 0);
  EXPECT_EQ(KeyboardModeFor("FenShiChart").mode, 15);
  EXPECT_EQ(KeyboardModeFor("FenShiChart").kind, 2);
  EXPECT_EQ(KeyboardModeFor("TechAnalysis").mode, 15);
  EXPECT_EQ(KeyboardModeFor("TechAnalysis").kind, 1);
  EXPECT_EQ(KeyboardModeFor("F10Info").mode, 11);
  EXPECT_EQ(KeyboardModeFor("F10Info").kind, 3);
}

TEST(MainViewRules, SelfPagingLayoutsAreExactNames) {
  for (const char* name : {"QuoteReport", "StockAndInfo", "AnalyseOption", "BlockMonitor", "SkyMap",
                           "AnalyseReport", "AHRelated", "HKClickQuote", "StockShareIndexMonitor"})
    EXPECT_TRUE(IsSelfPagingLayout(name)) << name;
  // Matching is case-sensitive, so "quotereport" fails, and an empty name, as when no layout is
  // set, is refused too.
  for (const char* name : {"quotereport", "Composition", "DiagramSort", "HKStockConnect", "FenShiChart", ""})
    EXPECT_FALSE(IsSelfPagingLayout(name)) << name;
}

// The price is an integer scaled by the divisor, so 1234 with divisor 100 and two decimals reads
// "12.34". Decimals are held between 0 and 10, and a price of zero or below yields no value, so no
// order text can come from an unfilled quote.
TEST(MainViewRules, QuickBuyPriceNeedsAFilledPriceAndSaneDecimals) {
  struct Case {
    int32_t price;
    int16_t divisor, decimals;
    const char* expected;  // NULL: no trade
  };
  // The fourth row shows rounding rather than cutting: 5 / 1000 is 0.005, which becomes "0.01"
  // with two decimals.
  const Case cases[] = {
      {1234, 100, 2, "12.34"},
      {1234, 0, 0, "1234"},  // a divisor of 0 counts as 1
      {12345, 1000, 3, "12.345"},
      {5, 1000, 2, "0.01"},
      {1234, 100, -4, "12"},                // negative decimals: none
      {1234, 100, 30000, "12.3400000000"},  // clamped to ten
      {0, 100, 2, nullptr},                 // the engine never filled it
      {-100, 100, 2, nullptr},
  };
  for (const Case& c : cases) {
    const auto price = QuickBuyPrice(c.price, c.divisor, c.decimals);
    if (c.expected) {
      // ASSERT rather than EXPECT, because the next line dereferences the optional. A failure
      // therefore ends the test and skips the remaining rows.
      ASSERT_TRUE(price.has_value()) << c.price;
      EXPECT_EQ(*price, c.expected);
    } else {
      EXPECT_FALSE(price.has_value()) << c.price;
    }
  }
}

// Characters arrive one byte at a time, so the detector has to remember whether a lead byte is
// pending. In B0 A1 A4 the A1 completes the pair begun by B0, and A4 then stands alone; looking
// just for A1 followed by A4 would wrongly report a dot.
TEST(MainViewRules, MiddleDotIsFoundOnlyFromAPairedLeadByte) {
  struct Case {
    std::vector<unsigned> bytes;
    int dots;
  };
  const Case cases[] = {
      {{0xA1, 0xA4}, 1},  // GBK middle dot
      {{0xA1, 0xA4, 0xA1, 0xA4}, 2},
      {{0xD6, 0xD0}, 0},        // another character
      {{0x41, 0xA1, 0xA4}, 1},  // ASCII before does not matter
      {{0xA1, 0x41, 0xA4}, 0},  // an ASCII byte drops the stray lead byte
      {{0xB0, 0xA1, 0xA4}, 0},  // stray lead byte pairs with A1: no dot
      {{0xA1}, 0},
  };
  for (const Case& c : cases) {
    // A new detector per row, so a lead byte left pending by one row, as in the last one, cannot
    // pair with the first byte of another.
    CMiddleDotDetector detector;
    int dots = 0;
    for (unsigned byte : c.bytes) dots += detector.OnChar(byte) ? 1 : 0;
    EXPECT_EQ(dots, c.dots);
  }
  // The same two bytes as in the first row, but Reset between them drops the pending lead byte, so
  // A4 no longer completes a dot.
  CMiddleDotDetector detector;
  detector.OnChar(0xA1);
  detector.Reset();  // focus lost
  EXPECT_FALSE(detector.OnChar(0xA4));
}

TEST(MainViewRules, FixedIndexesAndBlockMarkets) {
  struct Case {
    int command, type;
    const char* text;
  };
  // The codes for 162 and 163 are also the index securities that the main view fixture registers
  // under 0x1100 and 0x1200; change them together.
  const Case cases[] = {{300, 0x1100, "1B0016"},
                        {301, 0x1100, "1B0300"},
                        {302, 0x1100, "000905"},
                        {162, 0x1100, "1A0001"},
                        {163, 0x1200, "2A01"}};
  for (const Case& c : cases) {
    // Fresh variables for each row, so a value left over from the row before cannot make a check
    // pass.
    int type = 0;
    std::string text;
    ASSERT_TRUE(IndexQuoteCode(c.command, &type, &text));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(text, c.text);
  }
  int type = 0;
  std::string text;
  EXPECT_FALSE(IndexQuoteCode(303, &type, &text));
  // 105 stands for the three single markets together, joined with '|'; 106 to 108 give one each,
  // and a command outside the range gives an empty text.
  EXPECT_EQ(BlockMarketTypeText(105), "42241|42242|42244");
  EXPECT_EQ(BlockMarketTypeText(106), "42244");
  EXPECT_EQ(BlockMarketTypeText(107), "42242");
  EXPECT_EQ(BlockMarketTypeText(108), "42241");
  EXPECT_EQ(BlockMarketTypeText(109), "");
}

// The whole text has to match. "A股综合" is also the end of "上证A股综合", so a substring search could
// return 271 where 144 is due. Unknown and empty texts give -1.
TEST(MainViewRules, GeneralSortTexts) {
  struct Case {
    const char* text;
    int type;
  };
  const Case cases[] = {
      {"A股综合", 271},      {"上证A股综合", 144},  {"上证B股综合", 145},  {"深证A股综合", 146},
      {"深证B股综合", 147},  {"上证债券综合", 148}, {"深证债券综合", 149}, {"中小板综合", 150},
      {"上证基金综合", 272}, {"深证基金综合", 273}, {"创业板综合", -1},    {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(GeneralSortTypeFromText(c.text), c.type) << c.text;
}

// An empty result means that no layout change is asked for. Message 0 hands back the given layout
// name, 1025 gives HKClickQuote whatever name came with it, and 1005 decides from the code type,
// the tech type and the layout on display.
TEST(MainViewRules, LayoutOfAnOpenLayoutLinkage) {
  struct Case {
    int msgId, markType, techType;
    const char* layoutName;
    const char* current;
    int currentType;
    const char* chartKind;
    const char* expected;
  };
  // For 1005, tech type 1 asks for the intraday chart FenShiChart, except that DealDetail and
  // PriceBook stay as they are and 0x320n types go to TechAnalysis. Type 2 asks for TechAnalysis,
  // and 0 and 3 fall back to chartKind. The last row returns the name even though that chart is
  // already on display, unlike the rows with type 1.
  const Case cases[] = {
      {0, 0x1101, 0, "F10Info", "FenShiChart", 0x1101, "FenShiChart", "F10Info"},
      {10001, 0, 0, "", "QuoteReport", 0, "FenShiChart", ""},
      {1025, 0x1101, 1, "X", "QuoteReport", 0, "FenShiChart", "HKClickQuote"},
      {1005, 0x3201, 1, "", "FenShiChart", 0x3201, "FenShiChart", "TechAnalysis"},
      {1005, 0x320F, 1, "", "FenShiChart", 0x320F, "FenShiChart", "TechAnalysis"},
      // same code type while the chart is on display: keep the layout
      {1005, 0x1101, 1, "", "FenShiChart", 0x1101, "FenShiChart", ""},
      {1005, 0x1101, 0x11, "", "FenShiChart", 0x1101, "FenShiChart", ""},
      {1005, 0x1102, 1, "", "FenShiChart", 0x1101, "FenShiChart", "FenShiChart"},
      {1005, 0x1101, 1, "", "DealDetail", 0x1101, "FenShiChart", "DealDetail"},
      {1005, 0x1101, 1, "", "PriceBook", 0x1101, "FenShiChart", "PriceBook"},
      {1005, 0x1101, 1, "", "QuoteReport", 0x1101, "TechAnalysis", "FenShiChart"},
      {1005, 0x1101, 2, "", "TechAnalysis", 0x1101, "FenShiChart", ""},
      {1005, 0x1101, 2, "", "FenShiChart", 0x1101, "FenShiChart", "TechAnalysis"},
      {1005, 0x1101, 3, "", "FenShiChart", 0x1101, "TechAnalysis", "TechAnalysis"},
      {1005, 0x1101, 0, "", "FenShiChart", 0x1101, "FenShiChart", "FenShiChart"},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so no field carries over from the case before.
    LinkageLayoutInput in;
    in.diagramMsgId = c.msgId;
    in.markType = c.markType;
    in.techType = c.techType;
    in.layoutName = c.layoutName;
    in.currentLayout = c.current;
    in.currentCodeType = c.currentType;
    in.chartKind = c.chartKind;
    EXPECT_EQ(ResolveLinkageLayoutName(in), c.expected)
        << c.msgId << " tech " << c.techType << " on " << c.current << " type " << c.markType;
  }
}

// The type is compared without regard to case. "pop" goes to the shell, "cef" to the web window,
// and both "tab" and an empty type to the panel command. The option becomes the show value for
// "pop" alone, with an empty option read as 0; for the other types show stays 0.
TEST(MainViewRules, WebButtons) {
  struct Case {
    const char *url, *type, *option, *panel;
    WebButtonAction::Kind kind;
    const char* text;
    int show;
  };
  // The panel command joins address and panel with \x01 and keeps the separator when the panel is
  // empty. An address that contains \x01 itself would shift that split, so it is refused. In these
  // literals a \x escape swallows every hex digit that follows, so a panel text starting with 0-9
  // or a-f needs a separate literal.
  const Case cases[] = {
      {"https://a.example/x", "POP", "3", "", WebButtonAction::Shell, "https://a.example/x", 3},
      {"https://a.example/x", "pop", "", "", WebButtonAction::Shell, "https://a.example/x", 0},
      {"https://a.example/x", "Cef", "1", "p", WebButtonAction::TalvisWeb, "https://a.example/x", 0},
      {"https://a.example/x", "tab", "1", "资讯", WebButtonAction::TalvisPlexor,
       "https://a.example/x\x01资讯", 0},
      {"https://a.example/x", "", "", "", WebButtonAction::TalvisPlexor, "https://a.example/x\x01", 0},
      {"", "pop", "3", "", WebButtonAction::None, "", 0},
      // Anything but an http or https address goes nowhere, whatever the type.
      {"javascript:alert(1)", "", "", "p", WebButtonAction::None, "", 0},
      {"javascript:alert(1)", "cef", "", "", WebButtonAction::None, "", 0},
      {"file:///etc/passwd", "pop", "1", "", WebButtonAction::None, "", 0},
      {"file:///etc/passwd", "tab", "1", "p", WebButtonAction::None, "", 0},
      {"data:text/html,x", "cef", "", "", WebButtonAction::None, "", 0},
      {"data:text/html,x", "", "", "p", WebButtonAction::None, "", 0},
      {"https://a.example/\x01other_page", "", "", "p", WebButtonAction::None, "", 0},
      {"https://a.example/\nx", "cef", "", "", WebButtonAction::None, "", 0},
  };
  for (const Case& c : cases) {
    const WebButtonAction action = ResolveWebButton(c.url, c.type, c.option, c.panel);
    EXPECT_EQ(action.kind, c.kind) << c.type;
    EXPECT_EQ(action.text, c.text) << c.type;
    EXPECT_EQ(action.show, c.show) << c.type;
  }
}

TEST(MainViewRules, OnlyWebAddressesMayBeOpened) {
  for (const char* url : {"http://help.example.com/", "https://help.example.com/a?b=c&d=%20", "HTTPS://x"})
    EXPECT_TRUE(IsOpenableWebAddress(url)) << url;
  for (const char* url :
       {"file:///etc/passwd", "/usr/bin/xterm", "calc.exe", "javascript:alert(1)", "http://", "https:///path",
        "http://a b", "http://a\nb", "ftp://a", "", "smb://host/share"})
    EXPECT_FALSE(IsOpenableWebAddress(url)) << url;
}

// Separate from the list of the same name in qx::test, since this one is local to the file.
std::vector<std::string> g_opened;

BOOL RecordOpen(const std::string& url, int show) {
  g_opened.push_back(url + " " + std::to_string(show));
  return TRUE;
}

// Refused addresses have to return FALSE and also never reach the opener, which the final
// comparison proves: only the first address was recorded, with its show value 3 unchanged. A quote
// or a backslash is enough for a refusal, even behind a valid https host.
TEST(MainViewRules, TheShellOpenerSeesOnlyAcceptedAddresses) {
  g_opened.clear();
  SetShellOpener(&RecordOpen);
  EXPECT_TRUE(ShellOpenWebAddress("https://a.example/x", 3));
  EXPECT_FALSE(ShellOpenWebAddress("file:///bin/sh", 1));
  EXPECT_FALSE(ShellOpenWebAddress("https://a.example/\"x", 1));
  EXPECT_FALSE(ShellOpenWebAddress("https://a.example/\\x", 1));
  // Reset before the last check, so the recorder does not stay installed for later tests.
  SetShellOpener(nullptr);
  EXPECT_EQ(g_opened, std::vector<std::string>{"https://a.example/x 3"});
}

// Letters, digits and "-._~" stay as they are; every other byte becomes '%' and two uppercase hex
// digits. Encoding has to come before insertion, because a raw '&' or '#' in a value would end its
// parameter early.
TEST(MainViewRules, AddressTextsAreEncodedBeforeTheyAreInserted) {
  EXPECT_EQ(PercentEncode("ab-._~09"), "ab-._~09");
  EXPECT_EQ(PercentEncode("a&b=c#d e/f"), "a%26b%3Dc%23d%20e%2Ff");
  // Works on bytes, not characters: a two-byte GBK character gives two escapes, and bytes above
  // 0x7F must be treated as unsigned.
  EXPECT_EQ(PercentEncode("\xD6\xD0"), "%D6%D0");
  // The search goes on behind the inserted text. Searching it again would find the "{u}" inside
  // "x{u}" and never finish; an empty search text would match everywhere, so it leaves the input
  // unchanged.
  EXPECT_EQ(ReplaceAll("u={u}&v={u}", "{u}", "x{u}"), "u=x{u}&v=x{u}");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  std::string module, function;
  SplitCommandName("Talvis.Plexor", &module, &function);
  EXPECT_EQ(module, "Talvis");
  EXPECT_EQ(function, "Plexor");
}

}  // namespace
