/*
 * Normalises the guide's line ends, then swaps two placeholder items for items with explicit
 * years. The swap is plain text replacement without XML parsing, so a placeholder spelt or spaced
 * differently stays as it is.
 */
#include "modules/treelist/year_guide.h"

namespace qx {

namespace {

// Every occurrence of `marker`, left to right, replaced by `by`.
void ReplaceAll(std::string& text, std::string_view marker, std::string_view by) {
  std::string out;
  size_t at = 0;
  for (size_t found; (found = text.find(marker, at)) != std::string::npos; at = found + marker.size()) {
    out.append(text, at, found - at);
    out += by;
  }
  // A match moves `at` past the marker, so 0 here means there was none and the text stays as it
  // is. The marker must not be empty.
  if (at == 0) return;
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

std::string YearList() {
  std::string years = "<Item name=\"2007\" value=\"\" />";
  for (int year = 2006; year >= 1995; --year)
    years += "\n\t\t\t\t<Item name=\"" + std::to_string(year) + "\" value=\"\" />";
  return years;
}

}  // namespace

std::string RewriteYearGuideText(std::string_view guide) {
  std::string text;
  text.reserve(guide.size() + 1);
  size_t at = 0;
  while (at < guide.size()) {
    size_t end = guide.find('\n', at);
    const size_t next = end == std::string_view::npos ? guide.size() : end + 1;
    if (end == std::string_view::npos) end = guide.size();
    size_t stop = end;
    if (next == end + 1 && stop > at && guide[stop - 1] == '\r') --stop;
    text.append(guide.substr(at, stop - at));
    // A last line without "\n" gains one too, which the extra byte in the reserve allows for.
    text += '\n';
    at = next;
  }
  ReplaceAll(text, "<Item name=\"最新年度\" value=\"\" />", "<Item name=\"2008\" value=\"\" />");
  ReplaceAll(text, "<Item name=\"指定年度\" value=\"[自定义:用户年度]\" />", YearList());
  return text;
}

}  // namespace qx
