#pragma once
// The year guide: "SysGuide.xml" rewritten with explicit years.

#include <string>
#include <string_view>

namespace qx {

// The guide's bytes as the rewrite writes them: read as a text file (a "\r"
// before "\n" dropped), every line followed by "\n"; the latest-year item
// becomes the year 2008 and the chosen-year item the years 2007 down to 1995,
// one item a line.
std::string RewriteYearGuideText(std::string_view guide);

}  // namespace qx
