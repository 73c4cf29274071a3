#include "modules/treelist/tree_list.h"

#include "libs/platform/codepage.h"

namespace qx {

namespace {

constexpr std::string_view kBlanks = " \t\r\v\f";

// One group of a sub-industry's sub-tree: its opening line and its leaves,
// each a text with its monthly and its yearly table name.
struct CLeaf {
  const char* text;
  const char* monthly;
  const char* yearly;
};
struct CTableGroup {
  const char* opening;
  CLeaf leaves[4];
  int count;
};

const CTableGroup kTableGroups[] = {
    {"<Item text=\"行业综合分析\" style=\"font-style:bold;\" expand=\"false\">\n",
     {{"基本情况", "HGHY_YD_HYZHFX_JBQK_SJ", "HGHY_ND_HYZHFX_JBQK_DQ"},
      {"资产负债", "HGHY_YD_HYZHFX_ZCFZ_SJ", "HGHY_ND_HYZHFX_ZCFZ_DQ"},
      {"损益", "HGHY_YD_HYZHFX_SY_SJ", "HGHY_ND_HYZHFX_SY_DQ"},
      {"经济效益指标", "HGHY_YD_HYZHFX_JJXYZB_SJ", "HGHY_ND_HYZHFX_JJXYZB_DQ"}},
     4},
    {"<Item text=\"盈利企业分析\" style=\"font-style:bold;\" expand=\"false\">\n",
     {{"基本情况", "HGHY_YD_YLQYFX_JBQK_SJ", "HGHY_ND_YLQYFX_JBQK_SJ"},
      {"资产负债", "HGHY_YD_YLQYFX_ZCFZ_SJ", "HGHY_ND_YLQYFX_ZCFZ_SJ"},
      {"损益", "HGHY_YD_YLQYFX_SY_SJ", "HGHY_ND_YLQYFX_SY_SJ"},
      {"经济效益指标", "HGHY_YD_YLQYFX_JJXYZB_SJ", "HGHY_ND_YLQYFX_JJXYZB_SJ"}},
     4},
    {"<Item text=\"最大十家企业分析\" style=\"font-style:bold;\" expand=\"false\">\n",
     {{"基本情况", "HGHY_YD_ZDSJQYFX_JBQK_SJ", "HGHY_ND_ZDSJQYFX_JBQK_SJ"},
      {"资产负债", "HGHY_YD_ZDSJQYFX_ZCFZ_SJ", "HGHY_ND_ZDSJQYFX_ZCFZ_SJ"},
      {"损益", "HGHY_YD_ZDSJQYFX_SY_SJ", "HGHY_ND_ZDSJQYFX_SY_SJ"},
      {"经济效益指标", "HGHY_YD_ZDSJQYFX_JJXYZB_SJ", "HGHY_ND_ZDSJQYFX_JJXYZB_SJ"}},
     4},
    {"<Item text=\"市场分布\" style=\"font-style:bold;\" expand=\"false\">\n",
     {{"销售收入排名前十位的地区", "gp_zygc_hy", "gp_zygc_hy"},
      {"销售收入排名前十位城市", "gp_zygc_hy", "gp_zygc_hy"}},
     2},
};

// Whether a trimmed line can go into the document: GBK text without control
// bytes. Tab and "\r" are refused too: a reader normalises them to a blank
// in an attribute value, which would change the name the line holds.
bool IsAcceptedLine(const std::string& line) {
  for (unsigned char c : line) {
    if (c < 0x20) return false;
  }
  bool replaced = false;
  MultiByteToUtf16(CP_GBK, line, &replaced);
  return !replaced;
}

// The lines of the three lists, checked; false with `fault` set at the
// first refused line.
bool ReadLists(std::string_view industries, std::string_view cities, std::string_view counties,
               std::vector<std::string> (&lists)[3], CListFault& fault) {
  const std::string_view bytes[3] = {industries, cities, counties};
  for (int list = 0; list < 3; ++list) {
    lists[list] = ListLines(bytes[list]);
    for (size_t i = 0; i < lists[list].size(); ++i) {
      if (!IsAcceptedLine(lists[list][i])) {
        fault.list = list;
        fault.line = i + 1;
        return false;
      }
    }
  }
  return true;
}

std::string Leaf(const std::string& indent, std::string_view text, std::string_view name) {
  std::string out = indent + "<Item text=\"";
  out += EscapeAttribute(text);
  out += "\" name=\"";
  out += name;
  out += "\"></Item>\n";
  return out;
}

// The opening line of a collapsed group; the first city groups have two
// spaces before "expand", all others one.
std::string GroupOpening(std::string_view text, bool twoSpaces) {
  std::string out = "<Item text=\"";
  out += EscapeAttribute(text);
  out += twoSpaces ? "\" style=\"font-style:bold;\"  expand=\"false\">\n"
                   : "\" style=\"font-style:bold;\" expand=\"false\">\n";
  return out;
}

void AppendSubTree(std::string& out, const std::string& subIndustry, bool monthly) {
  out += "\t\t\t\t<Item text=\"" + EscapeAttribute(subIndustry) + "\" style=\"font-style:bold;\">\n";
  for (const CTableGroup& group : kTableGroups) {
    out += "\t\t\t\t\t";
    out += group.opening;
    for (int i = 0; i < group.count; ++i) {
      const CLeaf& leaf = group.leaves[i];
      out += Leaf("\t\t\t\t\t\t", leaf.text, monthly ? leaf.monthly : leaf.yearly);
    }
    out += "\t\t\t\t\t</Item>\n";
  }
  out += "\t\t\t\t</Item>\n";
}

// The cities: groups of cities, closed when the next group starts and at the
// end. Groups before the first city start on a line of their own.
void AppendCities(std::string& out, const std::vector<std::string>& cities) {
  out += "\n\t\t<Item text=\"中国城市统计数据\" style=\"font-style:bold;\">";
  bool groupOpen = false;
  bool citySeen = false;
  for (const std::string& line : cities) {
    if (!line.empty() && line[0] == '-') {
      out += Leaf("\t\t\t\t", line, "gp_zygc_hy");
      citySeen = true;
      continue;
    }
    if (groupOpen) out += "\t\t\t</Item>\n";
    out += citySeen ? "\t\t\t" : "\n\t\t\t";
    out += GroupOpening(line, !citySeen);
    groupOpen = true;
  }
  if (groupOpen) out += "\t\t\t</Item>\n";
  out += "\t\t</Item>\n";
}

void AppendCounties(std::string& out, const std::vector<std::string>& counties) {
  out += "\n\t\t<Item text=\"中国县级统计数据\" style=\"font-style:bold;\">\n";
  for (const std::string& line : counties) out += Leaf("\t\t\t", line, "gp_zygc_hy");
  out += "\t\t</Item>\n";
}

// One industry section: groups holding sub-industries, each group closed
// when the next starts and at the end. Groups before the first sub-industry
// of the section start on a line of their own.
void AppendIndustries(std::string& out, const char* title, bool monthly,
                      const std::vector<std::string>& industries) {
  out += "\n\t\t<Item text=\"";
  out += title;
  out += "\" style=\"font-style:bold;\">";
  bool groupOpen = false;
  bool subSeen = false;
  for (const std::string& line : industries) {
    if (IsSubIndustry(line)) {
      AppendSubTree(out, line, monthly);
      subSeen = true;
      continue;
    }
    if (groupOpen) out += "\t\t\t</Item>\n";
    out += subSeen ? "\t\t\t" : "\n\t\t\t";
    out += GroupOpening(line, false);
    groupOpen = true;
  }
  if (groupOpen) out += "\t\t\t</Item>\n";
  out += "\t\t</Item>\n";
}

}  // namespace

std::vector<std::string> ListLines(std::string_view bytes) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    const size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(at, end - at);
    const size_t first = line.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
      lines.emplace_back();
    } else {
      lines.emplace_back(line.substr(first, line.find_last_not_of(kBlanks) - first + 1));
    }
    at = next;
  }
  return lines;
}

bool IsSubIndustry(std::string_view line) {
  return line.find("  ") != std::string_view::npos;
}

std::string EscapeAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool MakeTreeList(std::string_view industries, std::string_view cities, std::string_view counties,
                  std::string& tree, CListFault& fault) {
  tree.clear();
  std::vector<std::string> lists[3];
  if (!ReadLists(industries, cities, counties, lists, fault)) return false;
  const std::vector<std::string>& hy = lists[0];

  std::string out = "\n";
  AppendCities(out, lists[1]);
  AppendCounties(out, lists[2]);
  AppendIndustries(out, "中国行业月度数据", true, hy);
  AppendIndustries(out, "中国行业年度数据", false, hy);
  AppendIndustries(out, "中国行业年度数据--(1999-2002)", false, hy);
  out += "\t\t<Item text=\"国民经济主要指标\" style=\"font-style:bold;\"></Item>\t\t\t\t";
  out += "\n\t\t\n<Item text=\"中国行业概况\" style=\"font-style:bold;\">\n";
  for (const std::string& line : hy) {
    if (!IsSubIndustry(line)) out += Leaf("\t\t\t", line, "gp_zygc_hy");
  }
  out += "\t\t</Item>\n";
  out += "\t\t<Item text=\"中国经济运行月度报告\" style=\"font-style:bold;\"></Item>\n\t</Item>\n</TreeList>";
  tree = std::move(out);
  return true;
}

std::string TextModeText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace qx
