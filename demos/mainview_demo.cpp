/*
 * Drives a diagram holder window through a fixed series of linkage messages and records the
 * outcome as PNG snapshots and a print file. RunMainViewDemo registers a print frame, creates a
 * host window, opens the holder in it and adds the holder to the router, through which each step
 * is then delivered. One flag gathers the result: a failure clears it, but the remaining steps
 * still run so that their output can be inspected. The print frame lives on the stack, so each
 * exit after its registration unregisters it.
 */
#include "demos/mainview_demo.h"

#include "libs/interfaces/main_interface.h"
#include "libs/linkage/linkage_param.h"
#include "libs/platform/file.h"
#include "libs/platform/gdi/window_surface.h"
#include "libs/platform/ini.h"
#include "libs/platform/message.h"
#include "libs/platform/module.h"
#include "libs/platform/window.h"
#include "libs/platform/wnd.h"
#include "standins/host/host.h"
#include "standins/host/print_frame.h"

namespace qx {
namespace {

// Used for the frame and for the holder inside it, so that the holder fills the whole snapshot.
constexpr int kFrameWidth = 960;
constexpr int kFrameHeight = 420;

std::string IniText(const std::string& key, const std::string& fallback, const std::string& ini) {
  return ReadIniText("MainViewDemo", key, fallback, ini);
}

}  // namespace

// Starts from the struct's own defaults and passes each as the fallback, so a key missing from the
// INI file keeps its default.
MainViewDemoSettings ReadMainViewDemoSettings(const std::string& iniPath) {
  MainViewDemoSettings s;
  s.enabled = GetPrivateProfileIntA("MainViewDemo", "Enabled", 0, iniPath.c_str()) != 0;
  s.layoutName = IniText("LayoutName", s.layoutName, iniPath);
  s.code = IniText("Code", s.code, iniPath);
  s.type = GetPrivateProfileIntA("MainViewDemo", "Type", s.type, iniPath.c_str());
  s.switchTo = IniText("SwitchTo", s.switchTo, iniPath);
  s.prefix = IniText("Prefix", s.prefix, iniPath);
  return s;
}

bool RunMainViewDemo(Host& host, HostFrameObjects& frame, const MainViewDemoSettings& settings,
                     MainViewDemoOutput* output) {
  if (!settings.enabled) return true;
  auto print = [&host](const std::string& line) { host.Print("main view demo: " + line); };
  std::string folder;
  HostPlugin* grivan = PrepareGrivanDemo(host, print, &folder);
  if (!grivan) return false;
  CHostPrintFrame printFrame(&frame.log);
  PrintSettings printSettings;
  // The name is appended directly, so the folder has to end with its separator. With the prefix
  // "demo" the file is "demo_print.pdf".
  printSettings.output = folder + settings.prefix + "_print.pdf";
  // The print record is written into the caller's output object, which therefore has to outlive
  // the print frame.
  if (output) printSettings.record = &output->printed;
  printFrame.Configure(printSettings);
  host.RegisterObject("SeavoTools.MainInterface", static_cast<IMainInterface*>(&printFrame));

  CWnd window;
  if (!window.CreateEx(0, nullptr, "qxhost", WS_POPUP | WS_VISIBLE, 0, 0, kFrameWidth, kFrameHeight, nullptr,
                       nullptr)) {
    print("FAILED: no frame window");
    host.UnregisterObject("SeavoTools.MainInterface");
    return false;
  }
  frame.mainWnd.SetFrame(window.GetSafeHwnd());
  auto* holder = static_cast<IBizWindow*>(grivan->getEntityInstance("WndGrivan", window.GetSafeHwnd()));
  bool ok = holder != nullptr;
  if (holder) {
    CHostParam params;
    params.Set("ViewClassName", "DiagramView");
    params.Set("LayoutName", settings.layoutName);
    params.Set("Code", settings.code);
    params.Set("Type", std::to_string(settings.type));
    // The holder joins the router before the first step, since the steps reach it by way of
    // Deliver and not by direct calls.
    frame.router.AddWindow(holder, "WndGrivan");
    // A failed start does not stop the run: the steps still go out, but ok can no longer become
    // true.
    ok = holder->Initialize(&frame.mainWnd, &frame.owner, &params) != FALSE;
    MoveWindow(holder->GetHWnd(), 0, 0, kFrameWidth, kFrameHeight, TRUE);
    print("opened WndGrivan with DiagramView, layout " + settings.layoutName +
          (ok ? "" : " (its start failed)"));
    host.PumpMessages();

    // Each step is a linkage from another window of the page, then a snapshot.
    const auto step = [&](const std::string& what, int msgId,
                          std::initializer_list<std::pair<const char*, std::string>> values,
                          const std::string& snapshot) {
      CLinkageParam param;
      param.Stamp(msgId, LINKAGE_SENT, "HostFrame");
      param.SetValue("view_from", "HostFrame");
      for (const auto& [key, value] : values) param.SetValue(key, value);
      frame.router.Deliver(msgId, &param, 0);
      // Lets the windows handle what the delivery posted, including repaints, before the picture
      // is taken.
      host.PumpMessages();
      // The print step passes an empty name, because its result is the print file and not a
      // picture.
      if (snapshot.empty()) return;
      const std::string path = folder + settings.prefix + "_" + snapshot + ".png";
      // Forces a paint still pending on the frame, so that the snapshot does not show older
      // content.
      UpdateWindow(window.GetSafeHwnd());
      const bool saved = SaveWindowPng(window.GetSafeHwnd(), path.c_str()) != FALSE;
      ok = ok && saved;
      print(what + (saved ? ": snapshot " + path : ": FAILED: no snapshot at " + path));
      if (output) output->snapshots.push_back(path);
    };
    step("security " + settings.code, 10003,
         {{"diagram_layout_name", settings.layoutName},
          {"diagram_msg_id", "0"},
          {"mark_type", std::to_string(settings.type)},
          {"stock_code", settings.code},
          {"active_quote", "1"}},
         "open");
    step("next security", 10004, {{"direction", "DOWN"}}, "next");
    // Names just the layout, without mark_type and stock_code, unlike the first message of the
    // same id.
    step("layout " + settings.switchTo, 10003,
         {{"diagram_layout_name", settings.switchTo}, {"diagram_msg_id", "0"}, {"active_quote", "1"}},
         "switched");
    step("print", 1003, {{"print_type", "now"}}, "");
    const bool printed = GetFileAttributesA(printSettings.output.c_str()) != INVALID_FILE_ATTRIBUTES;
    ok = ok && printed;
    print(printed ? "print " + printSettings.output : "FAILED: no print at " + printSettings.output);
    if (output) output->print = printSettings.output;
    // Taken out of the router while the window still exists; destroying the frame below destroys
    // the holder too.
    frame.router.RemoveWindow(holder);
  } else {
    print("FAILED: GetEntityInstance(WndGrivan) gave no window");
  }
  // Printed on failure as well, so the calls that reached the host can be seen even when no holder
  // was created.
  for (const std::string& line : frame.log.Take()) print(line);
  window.DestroyWindow();  // the holder window goes with its parent
  frame.mainWnd.SetFrame(nullptr);
  // Handles messages left over from the destruction while the print frame is still registered.
  host.PumpMessages();
  host.UnregisterObject("SeavoTools.MainInterface");
  return ok;
}

}  // namespace qx
