#pragma once
// The small quote views' scenario of the stand-in host, run when
// "config/qxhost.ini" has [ViewsDemo] Enabled=1: with the demo's layouts as
// the user's layout file, it opens the holder window "WndGrivan" of
// Grivan.dll in a frame window once for each of the view classes
// "DiagramPopView" (layout "DiagramSort"), "DiagramDockView",
// "DiagramSingleView" and "DiagramoMQView" (layout "DemoQuote"), each for
// the security Code= of type Type=, and writes a PNG of the frame for each
// (<Prefix>_popup.png, _docked.png, _single.png, _kline.png). Then it opens
// a pop-up view on the replay layout "DiagramReactOfHistory" under the
// history replay bar "WndHisToolBar", shows the page "react_of_history"
// and plays a minute of history at the bar's speed on a tick source of its
// own (six seconds of play, run at once), and writes <Prefix>_replay.png.
// All files go to the installation's log/ folder.

#include <string>
#include <vector>

#include "demos/diagram_demo.h"

namespace qx {

struct ViewsDemoSettings {
  bool enabled = false;
  std::string code = "600101";
  int type = 0x1101;
  std::string prefix = "views";
};
ViewsDemoSettings ReadViewsDemoSettings(const std::string& iniPath);

struct ViewsDemoOutput {
  std::vector<std::string> snapshots;  // the four views, then the replay
  int replaySteps = 0;                 // replay moments the bar sent while playing
};

// Runs the scenario on the UI thread. True when it is off or it succeeded.
bool RunViewsDemo(Host& host, HostFrameObjects& frame, const ViewsDemoSettings& settings,
                  ViewsDemoOutput* output = nullptr);

}  // namespace qx
