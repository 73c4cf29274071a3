#pragma once
// The slicing scenario of the stand-in host, run when "config/qxhost.ini" has
// [SlicingDemo] Enabled=1: runs the program "SlicingDemo" of the
// installation folder (one algorithmic order of the time-sliced order frame
// over five minutes of injected time against the trading core's stand-in,
// printing the slices placed and filled) and waits for it, at most a minute.

#include <string>

namespace qx {

class Host;

// True when the scenario is off or the program ran to a good end.
bool RunSlicingDemo(Host& host, const std::string& iniPath);

}  // namespace qx
