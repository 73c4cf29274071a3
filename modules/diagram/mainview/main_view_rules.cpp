/*
 * Turns plain values (command numbers, layout names, linkage fields, web button texts) into
 * decisions, handed back as enums, small structs, names or texts, without touching a window or the
 * view. The functions keep no state and need no order of calls; CMiddleDotDetector alone remembers
 * something, the lead byte between two calls. Fixed name lists go through IsOneOf, which compares
 * exactly and with case, while the web button type is compared without case. Input without a rule
 * is often answered by a neutral value such as None, -1, false or an empty text, which the caller
 * has to test for.
 */
#include "modules/diagram/mainview/main_view_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libs/platform/codepage.h"
#include "libs/platform/web_address.h"

namespace {

bool InRange(int value, int low, int high) {
  return value >= low && value <= high;
}

bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

bool EqualsNoCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// The groups do not overlap, so the order of the tests does not matter; numbers in the gaps, such
// as 103 or 126, end as None. 162 and 163 count as View although IndexQuoteCode knows them too, so
// the Index kind does not cover every fixed index.
KeyboardCommandKind ClassifyKeyboardCommand(int c) {
  if (InRange(c, 111, 125) || InRange(c, 131, 143) || c == 303) return KeyboardCommandKind::Report;
  if (InRange(c, 200, 208)) return KeyboardCommandKind::KLine;
  if (c == 499 || InRange(c, 104, 109) || c == 101 || c == 102 || c == 110 || InRange(c, 160, 169) ||
      InRange(c, 144, 150) || c == 271 || InRange(c, 151, 157) || InRange(c, 170, 197) ||
      InRange(c, 250, 270) || InRange(c, 272, 277) || c == 399)
    return KeyboardCommandKind::View;
  if (InRange(c, 300, 302)) return KeyboardCommandKind::Index;
  return KeyboardCommandKind::None;
}

BOOL IsSelfPagingLayout(const std::string& name) {
  return IsOneOf(name, {"QuoteReport", "StockAndInfo", "AnalyseOption", "BlockMonitor", "SkyMap",
                        "AnalyseReport", "AHRelated", "HKClickQuote", "StockShareIndexMonitor"})
             ? TRUE
             : FALSE;
}

int StepIndex(int index, int count, int n, bool forward) {
  if (count < 1 || index < 0 || index >= count || n < 1) return -1;
  // The + count undoes the negative remainder C++ gives for a negative left side. Index 1 of 5
  // going back 7: step is 2, (1 - 2) % 5 is -1, and -1 + 5 gives index 4.
  const long long step = n % count;
  const long long next = forward ? (index + step) % count : ((index - step) % count + count) % count;
  return static_cast<int>(next);
}

WheelStep WheelSteps(int delta) {
  // ceil(d / 120) for d > 0, done in wide arithmetic so no delta overflows.
  const auto ceilDiv = [](long long d) { return static_cast<int>((d + 119) / 120); };
  if (delta > 0) return {false, ceilDiv(delta)};
  // Widened before the sign change, because the lowest int has no positive counterpart. -121 gives
  // (121 + 119) / 120 = 2 steps forward; 0 also lands here and gives 0 steps, which StepIndex
  // would answer with -1.
  const int steps = ceilDiv(-static_cast<long long>(delta));
  return {true, steps};
}

KeyboardMode KeyboardModeFor(const std::string& layout) {
  if (layout == "QuoteReport") return {11, 0};
  if (layout == "FenShiChart") return {15, 2};
  if (layout == "TechAnalysis") return {15, 1};
  return {11, 3};
}

std::optional<std::string> QuickBuyPrice(int32_t price, int16_t divisor, int16_t decimals) {
  if (price <= 0) return std::nullopt;
  const int div = divisor == 0 ? 1 : divisor;
  // The clamp bounds the text: a sign, ten digits, a point and ten decimals fit in the 64
  // characters. A price of 12340 with divisor 1000 and 2 decimals gives "12.34".
  const int places = std::clamp<int>(decimals, 0, 10);
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", places, static_cast<double>(price) / div);
  return std::string(text);
}

bool CMiddleDotDetector::OnChar(unsigned byte) {
  byte &= 0xFF;
  // A GBK trail byte may also lie in 0x40 to 0x7E. Such a character ends here too and loses its
  // lead, which hides no middle dot, since that is the pair 0xA1 0xA4.
  if (byte < 0x80) {
    m_lead = 0;
    return false;
  }
  if (m_lead == 0) {
    m_lead = static_cast<int>(byte);
    return false;
  }
  const char pair[2] = {static_cast<char>(m_lead), static_cast<char>(byte)};
  // Cleared whatever the conversion gives, so the next high byte starts a new pair.
  m_lead = 0;
  WCHAR wide[2] = {};
  const int n = MultiByteToWideChar(CP_GBK, 0, pair, 2, wide, 2);
  return n == 1 && wide[0] == 0x00B7;
}

bool IndexQuoteCode(int command, int* type, std::string* text) {
  struct Entry {
    int command;
    int type;
    const char* text;
  };
  static const Entry kEntries[] = {
      {300, 0x1100, "1B0016"}, {301, 0x1100, "1B0300"}, {302, 0x1100, "000905"},
      {162, 0x1100, "1A0001"}, {163, 0x1200, "2A01"},
  };
  for (const Entry& entry : kEntries) {
    // The outputs are written on a match only; after false they hold what the caller put there.
    if (entry.command == command) {
      *type = entry.type;
      *text = entry.text;
      return true;
    }
  }
  return false;
}

std::string BlockMarketTypeText(int command) {
  switch (command) {
    // Joins the three values that 106 to 108 give singly: "42241|42242|42244".
    case 105: {
      char text[48];
      std::snprintf(text, sizeof text, "%d|%d|%d", 42241, 42242, 42244);
      return text;
    }
    case 106:
      return "42244";
    case 107:
      return "42242";
    case 108:
      return "42241";
    default:
      return std::string();
  }
}

int GeneralSortTypeFromText(const std::string& text) {
  struct Entry {
    const char* text;
    int type;
  };
  static const Entry kEntries[] = {
      {"A股综合", 271},      {"上证A股综合", 144},  {"上证B股综合", 145},  {"深证A股综合", 146},
      {"深证B股综合", 147},  {"上证债券综合", 148}, {"深证债券综合", 149}, {"中小板综合", 150},
      {"上证基金综合", 272}, {"深证基金综合", 273},
  };
  for (const Entry& entry : kEntries) {
    if (text == entry.text) return entry.type;
  }
  return -1;
}

std::string ResolveLinkageLayoutName(const LinkageLayoutInput& in) {
  if (in.diagramMsgId == 1025) return "HKClickQuote";
  if (in.diagramMsgId != 1005) return in.layoutName;
  // Tested before tech_type, so a mark_type of 12801 (0x3201) gives TechAnalysis even when
  // tech_type asks for 1.
  if (IsKLineCodeType(in.markType)) return "TechAnalysis";
  // Only the low four bits choose the chart: 0x12 counts as 2. Anything but 1 or 2 leaves the
  // choice to chartKind.
  const int t = in.techType & 0xF;
  if (t != 1 && t != 2) return in.chartKind;
  const std::string chart = t == 1 ? "FenShiChart" : "TechAnalysis";
  const std::string& current = in.currentLayout;
  // The empty name needs both the same chart and the same code type; with another type the chart
  // is named again although it is on display.
  if (current == chart) return in.markType == in.currentCodeType ? std::string() : chart;
  if (current == "DealDetail" || current == "PriceBook") return current;
  return chart;
}

BOOL IsPopupOnlyLayout(const std::string& name) {
  return IsOneOf(name, {"DiagramJiangeHexagon", "DiagramJiangeSquare", "DiagramReactOfHistory", "ShortWizard",
                        "DiagramSort"})
             ? TRUE
             : FALSE;
}

BOOL IsNoSecurityRequestLayout(const std::string& name) {
  return IsOneOf(name, {"SkyMap", "AHRelated", "LookAtTheMarket", "SearchForChanges", "DiagnosisStock",
                        "SelectIndustry", "BigData", "SmartInvestment", "AnalyseReport"})
             ? TRUE
             : FALSE;
}

BOOL IsMarketToolbarId(const std::string& id) {
  return IsOneOf(id, {"stocka", "bond", "gem", "fund", "small", "commodityfutures", "indexfutures",
                      "stockoptionSH", "hkexpress", "shexpress", "szexpress", "hk2shexpress", "hk2szexpress",
                      "stocksti", "stockbz", "risk"})
             ? TRUE
             : FALSE;
}

WebButtonAction ResolveWebButton(const std::string& url, const std::string& type, const std::string& option,
                                 const std::string& panel) {
  WebButtonAction action;
  // Only http and https addresses go on, to the user's browser or a page.
  if (!qx::IsWebAddress(url)) return action;
  if (EqualsNoCase(type, "pop")) {
    action.kind = WebButtonAction::Shell;
    action.text = url;
    // atoi gives 0 for an empty or non-numeric option.
    action.show = std::atoi(option.c_str());
  } else if (EqualsNoCase(type, "cef")) {
    action.kind = WebButtonAction::TalvisWeb;
    action.text = url;
  } else {
    action.kind = WebButtonAction::TalvisPlexor;
    action.text = url + '\x01' + panel;
  }
  return action;
}

bool IsOpenableWebAddress(const std::string& url) {
  return qx::IsWebAddress(url);
}

std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned so that c >> 4 stays within 0 to 15 for bytes from 0x80 up; a
  // negative char would index outside kHex.
  for (unsigned char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string ReplaceAll(std::string text, const std::string& key, const std::string& value) {
  // An empty key is found at every position, so the loop below would never end.
  if (key.empty()) return text;
  // The search goes on behind the inserted value, so a value that contains the key is not replaced
  // again.
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

void SplitCommandName(const std::string& name, std::string* module, std::string* function) {
  // Without a dot, npos makes substr take the whole name as the module. "A.B.C" gives "A" and
  // "B.C".
  const size_t dot = name.find('.');
  *module = name.substr(0, dot);
  *function = dot == std::string::npos ? std::string() : name.substr(dot + 1);
}
