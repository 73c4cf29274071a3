// The year guide's rewrite over any guide: the text read as a text file
// (a "\r" before "\n" dropped), each line followed by "\n", with the
// latest-year item replaced by 2008 and the chosen-year item by the year
// list, as a plain line-by-line reading and search gives it.
//
// Input: the guide's bytes.

#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "modules/treelist/year_guide.h"

namespace {

const char kLatest[] = "<Item name=\"最新年度\" value=\"\" />";
const char kChosen[] = "<Item name=\"指定年度\" value=\"[自定义:用户年度]\" />";

std::string Replaced(const std::string& text, const std::string& marker, const std::string& by) {
  std::string out;
  size_t at = 0;
  while (true) {
    const size_t found = text.find(marker, at);
    if (found == std::string::npos) break;
    out += text.substr(at, found - at) + by;
    at = found + marker.size();
  }
  return out + text.substr(at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string guide(reinterpret_cast<const char*>(data), size);
  std::string lines;
  size_t start = 0;
  while (start < guide.size()) {
    size_t end = guide.find('\n', start);
    std::string line = guide.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines += line + "\n";
    start = end == std::string::npos ? guide.size() : end + 1;
  }
  std::string years = "<Item name=\"2007\" value=\"\" />";
  for (int year = 2006; year >= 1995; --year)
    years += "\n\t\t\t\t<Item name=\"" + std::to_string(year) + "\" value=\"\" />";
  const std::string expected =
      Replaced(Replaced(lines, kLatest, "<Item name=\"2008\" value=\"\" />"), kChosen, years);
  const std::string rewritten = qx::RewriteYearGuideText(guide);
  QX_FUZZ_CHECK(rewritten == expected, std::to_string(rewritten.size()) + " bytes, " +
                                           std::to_string(expected.size()) + " expected");
  QX_FUZZ_CHECK(rewritten.find(kLatest) == std::string::npos && rewritten.find(kChosen) == std::string::npos,
                "a marker is left");
  return 0;
}
