#pragma once
// The macro-economic tree list: the Item elements that complete the tree
// document "宏观行业.xml", made from the industry, city and county lists.
//
// A list is GBK text, one entry a line. It is read as a text file: a line
// ends at "\n", a "\r" just before it is dropped, and each line is trimmed of
// blanks (space, tab, "\r", "\v", "\f") at both ends.
// - Industries: a line holding two consecutive spaces (after trimming, so an
//   indented entry is classed by its words) is a sub-industry, which expands
//   to a fixed sub-tree of tables; any other line is an industry group.
// - Cities: a line starting with '-' is a city (the '-' stays in its text);
//   any other line is a group of cities.
// - Counties: every line is a county.
//
// The tree closes the document: its opening part (the TreeList element and
// one Item at the first level, both left open) lies in the file already.
// Every group the tree opens is closed in it, and it closes nothing it did not
// open besides those two. Texts go into attributes with '&', '<', '>' and '"'
// escaped. A line that is not GBK text, or holds a control byte, would make
// the document malformed (or, for a tab or "\r" inside it, be read back with
// a blank in its place) and is refused.

#include <string>
#include <string_view>
#include <vector>

namespace qx {

// The trimmed lines of a list file's bytes.
std::vector<std::string> ListLines(std::string_view bytes);

// Whether an industry line (trimmed) is a sub-industry.
bool IsSubIndustry(std::string_view line);

// A text for a double-quoted XML attribute.
std::string EscapeAttribute(std::string_view text);

// Where a list holds a line the tree cannot take.
struct CListFault {
  int list = 0;     // 0 industries, 1 cities, 2 counties
  size_t line = 0;  // 1-based
};

// The text appended to the document, with "\n" line ends (TextModeText gives
// the bytes written). False, with `fault` set and `tree` left empty, when a
// line of a list is refused.
bool MakeTreeList(std::string_view industries, std::string_view cities, std::string_view counties,
                  std::string& tree, CListFault& fault);

// Text as a text-mode file holds it: every "\n" becomes "\r\n".
std::string TextModeText(std::string_view text);

}  // namespace qx
