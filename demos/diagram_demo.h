#pragma once
// The diagram scenario of the stand-in host, run when "config/qxhost.ini"
// has [DiagramDemo] Enabled=1: it opens the holder window "WndGrivan" of
// Grivan.dll through GetEntityInstance inside a frame window and
// initialises it with the host's objects and what to show: the layout
// LayoutName= resolved for the security Code= of type Type= (decimal), or
// else the diagrams of Diagrams= (a list of "Module.Class") side by side.
// With UserLayout=1 it first writes the demo's layouts (DiagramDemoLayout)
// as the user's layout file "layout/diagram/DiagramLayout.xml". It then runs
// the menu commands of Commands= ("Name(param)" items separated by ';')
// through IMainWnd::ExecuteCommand, prints what reached the host, and
// writes a PNG of the frame (Snapshot=, in the installation's log/ folder).
// Then, for each item of Shots= ("Layout(code,type,file.png)" items
// separated by ';'), it prints the host's Level-2 accounts once and opens a
// new holder window on that layout for that security, writing one more PNG:
// which layout the holder takes follows those accounts.

#include <functional>
#include <string>
#include <vector>

#include "standins/host/host_main_wnd.h"

namespace qx {

class Host;
struct HostPlugin;

// The host's frame objects, registered before any module loads ("IMainWnd",
// "KeyBoard.KeyBoard") and kept until the modules are gone. UI thread.
struct HostFrameObjects {
  HostFrameObjects() : mainWnd(&log, &router), owner(&log, &router) {}
  void Register(Host& host);
  void Unregister(Host& host);

  CHostCallLog log;
  CHostLinkageRouter router;
  CHostMainWnd mainWnd;
  CHostBizOwner owner;
  CHostKeyBoard keyboard;
};

// One more picture: the layout `layoutName` for the security `code` of
// `type`, written to log/<snapshot>.
struct DiagramDemoShot {
  std::string layoutName;
  std::string code;
  int type = -1;
  std::string snapshot;
};
// Parses Shots=: empty text gives none. FALSE, with the offending item in
// *bad, for an item that is not "Layout(code,type,file.png)" with a type
// of 0 to 65535 and a plain file name ending in ".png"; *shots is then empty.
bool ParseDiagramDemoShots(const std::string& text, std::vector<DiagramDemoShot>* shots, std::string* bad);

// The scenario's settings, read from the INI file.
struct DiagramDemoSettings {
  bool enabled = false;
  std::string diagrams;
  std::string layoutName;
  std::string code;
  int type = -1;
  bool userLayout = false;
  std::string commands;
  std::string snapshot;  // file name in log/
  std::vector<DiagramDemoShot> shots;
  std::string badShot;  // the Shots= item that could not be read; the run then fails
};
DiagramDemoSettings ReadDiagramDemoSettings(const std::string& iniPath);

// The user layout file the scenario writes (GBK): "DemoQuote" for Shanghai
// securities, with or without a Level-2 account, a layout tab bar over a
// K-line chart beside a quote table above a leaf with two diagrams and its
// own tab bar; "DemoTable", its second tab, and the public "DemoQuote" show
// one quote table. "DemoLevel2" is a Level-2 layout: for Shanghai with a
// Level-2 account a quote table beside a K-line chart over a tab bar at the
// bottom, for Hong Kong with a Hong Kong Level-2 account a tab bar over a
// K-line chart above a quote table; without the account the public one, a
// quote table.
const char* DiagramDemoLayout();
// Writes it as the user's layout file of the installation; its path in *path.
bool WriteDiagramDemoLayout(std::string* path);
// What the main view and views demos start from: Grivan.dll loaded as a
// plug-in, the demo layout written as the user's and the installation's
// "log/" folder made (its path in *logFolder). NULL, after a FAILED line
// through print, when one of them is missing.
HostPlugin* PrepareGrivanDemo(Host& host, const std::function<void(const std::string&)>& print,
                              std::string* logFolder);

// Runs the scenario on the UI thread; the path of the PNG written in
// *pngPath, those of Shots= in *shotPaths (in order). True when the
// scenario is off or it succeeded.
bool RunDiagramDemo(Host& host, HostFrameObjects& frame, const DiagramDemoSettings& settings,
                    std::string* pngPath = nullptr, std::vector<std::string>* shotPaths = nullptr);

}  // namespace qx
