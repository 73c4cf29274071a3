#pragma once
// The main quote view scenario of the stand-in host, run when
// "config/qxhost.ini" has [MainViewDemo] Enabled=1: it opens the holder
// window "WndGrivan" of Grivan.dll with the view class "DiagramView" inside
// a frame window, with the demo's layouts as the user's layout file, and
// drives the view the way the terminal's other windows do, by linkage
// messages: it opens the layout LayoutName= for the security Code= of type
// Type= (decimal) of the market-data engine stand-in, pages to the next
// security of its market, switches to the layout SwitchTo=, and prints the
// view through the host's print frame. It writes a PNG of the frame after
// each of the first three steps (<Prefix>_open.png, <Prefix>_next.png,
// <Prefix>_switched.png) and the print (<Prefix>_print.pdf), all in the
// installation's log/ folder.

#include <string>
#include <vector>

#include "demos/diagram_demo.h"
#include "libs/platform/gdi/recorder.h"

namespace qx {

struct MainViewDemoSettings {
  bool enabled = false;
  std::string layoutName = "DemoQuote";
  std::string code = "600101";
  int type = 0x1101;
  std::string switchTo = "DemoTable";
  std::string prefix = "mainview";
};
MainViewDemoSettings ReadMainViewDemoSettings(const std::string& iniPath);

// What the scenario wrote, in order: the three PNGs and the PDF.
struct MainViewDemoOutput {
  std::vector<std::string> snapshots;
  std::string print;
  DisplayList printed;  // what the printed page drew
};

// Runs the scenario on the UI thread. True when it is off or it succeeded.
bool RunMainViewDemo(Host& host, HostFrameObjects& frame, const MainViewDemoSettings& settings,
                     MainViewDemoOutput* output = nullptr);

}  // namespace qx
