/*
 * Opens the diagram windows of a plugin in a frame window, saves a PNG of each view it could open,
 * then plays a history replay against a clock that it steps by hand. Settings are read from the
 * ini file first. During the run, local helpers create, route and start a holder window,
 * photograph the frame and take the holder down again. They share one success flag, so a view that
 * fails marks the run as failed while the later ones still get their turn.
 */
#include "demos/views_demo.h"

#include <algorithm>
#include <cstring>

#include "libs/interfaces/biz_window.h"
#include "libs/interfaces/stock_user_info.h"
#include "libs/platform/message_object.h"

#include "libs/platform/controls/button.h"
#include "libs/platform/file.h"
#include "libs/platform/gdi/window_surface.h"
#include "libs/platform/ini.h"
#include "libs/platform/message.h"
#include "libs/platform/module.h"
#include "libs/platform/time.h"
#include "libs/platform/window.h"
#include "libs/platform/wnd.h"
#include "standins/host/host.h"

namespace qx {
namespace {

constexpr int kFrameWidth = 800;
constexpr int kFrameHeight = 360;
constexpr int kBarHeight = 40;
constexpr int kPlayButton = 4065;
constexpr int kReplayTicks = 60;  // 100 ms each: a minute of history at speed 10

// A global because the tick source is a plain function pointer, which can carry no state of its
// own.
uint64_t g_demoTicks = 0;
uint64_t DemoTicks() {
  return g_demoTicks;
}

std::string IniText(const std::string& key, const std::string& fallback, const std::string& ini) {
  return ReadIniText("ViewsDemo", key, fallback, ini);
}

// The record of a share's code as the engine keys it: the code type and the
// code text (at most six bytes).
void TextToCodeInfoForDemo(WORD type, const std::string& code, StockUserInfo* stock) {
  // Neither copy writes a terminator, so the text fields must be zeroed beforehand. The second
  // copy leaves the last byte of its field untouched.
  stock->m_ciStockCode.m_wType = type;
  std::memcpy(stock->m_ciStockCode.m_cCode, code.data(), std::min<size_t>(code.size(), 6));
  std::memcpy(stock->m_cCode, code.data(), std::min(code.size(), sizeof stock->m_cCode - 1));
}

}  // namespace

// The defaults of the settings struct serve as fallbacks, so a missing key keeps its default. A
// missing Enabled counts as off.
ViewsDemoSettings ReadViewsDemoSettings(const std::string& iniPath) {
  ViewsDemoSettings s;
  s.enabled = GetPrivateProfileIntA("ViewsDemo", "Enabled", 0, iniPath.c_str()) != 0;
  s.code = IniText("Code", s.code, iniPath);
  s.type = GetPrivateProfileIntA("ViewsDemo", "Type", s.type, iniPath.c_str());
  s.prefix = IniText("Prefix", s.prefix, iniPath);
  return s;
}

// A disabled demo returns true, since a skipped run is no failure. Without the plugin or the frame
// window it stops at once with false.
bool RunViewsDemo(Host& host, HostFrameObjects& frame, const ViewsDemoSettings& settings,
                  ViewsDemoOutput* output) {
  if (!settings.enabled) return true;
  auto print = [&host](const std::string& line) { host.Print("views demo: " + line); };
  std::string folder;
  HostPlugin* grivan = PrepareGrivanDemo(host, print, &folder);
  if (!grivan) return false;
  CWnd window;
  if (!window.CreateEx(0, nullptr, "qxhost", WS_POPUP | WS_VISIBLE, 0, 0, kFrameWidth, kFrameHeight, nullptr,
                       nullptr)) {
    print("FAILED: no frame window");
    return false;
  }
  frame.mainWnd.SetFrame(window.GetSafeHwnd());
  bool ok = true;
  const auto snapshot = [&](const std::string& name) {
    const std::string path = folder + settings.prefix + "_" + name + ".png";
    // Has pending painting done first, so that the picture is not taken of an outdated window.
    UpdateWindow(window.GetSafeHwnd());
    const bool saved = SaveWindowPng(window.GetSafeHwnd(), path.c_str()) != FALSE;
    ok = ok && saved;
    print(name + (saved ? ": snapshot " + path : ": FAILED: no snapshot at " + path));
    // The path is recorded even when saving failed, so an entry does not prove that the file
    // exists.
    if (output) output->snapshots.push_back(path);
  };
  // A holder window of the view class over `rect`; NULL when it failed.
  const auto open = [&](const char* viewClass, const char* layout, const RECT& rect) -> IBizWindow* {
    auto* holder = static_cast<IBizWindow*>(grivan->getEntityInstance("WndGrivan", window.GetSafeHwnd()));
    if (!holder) {
      print(std::string("FAILED: no holder window for ") + viewClass);
      ok = false;
      return nullptr;
    }
    CHostParam params;
    params.Set("ViewClassName", viewClass);
    params.Set("LayoutName", layout);
    params.Set("Code", settings.code);
    params.Set("Type", std::to_string(settings.type));
    frame.router.AddWindow(holder, "WndGrivan");
    const bool started = holder->Initialize(&frame.mainWnd, &frame.owner, &params) != FALSE;
    // The rectangle holds edges, while MoveWindow wants a size: the replay's {0, 40, 800, 360}
    // becomes 800 by 320 at (0, 40).
    MoveWindow(holder->GetHWnd(), rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    print(std::string("opened ") + viewClass + " with layout " + layout +
          (started ? "" : " (its start failed)"));
    host.PumpMessages();
    return holder;
  };
  const auto close = [&](IBizWindow* holder) {
    if (!holder) return;
    // Unrouted before its window goes: the holder is freed with the window, and the router would
    // be left with a dangling pointer.
    frame.router.RemoveWindow(holder);
    DestroyWindow(holder->GetHWnd());  // the holder frees itself with its window
    host.PumpMessages();
  };

  const RECT whole{0, 0, kFrameWidth, kFrameHeight};
  const struct {
    const char* name;
    const char* viewClass;
    const char* layout;
  } views[] = {{"popup", "DiagramPopView", "DiagramSort"},
               {"docked", "DiagramDockView", "DemoQuote"},
               {"single", "DiagramSingleView", "DemoQuote"},
               {"kline", "DiagramoMQView", "DemoQuote"}};
  for (const auto& view : views) {
    IBizWindow* holder = open(view.viewClass, view.layout, whole);
    if (!holder) continue;
    if (std::strcmp(view.viewClass, "DiagramSingleView") == 0) {
      // A single view takes its security from the host's command 4096 (the
      // record travels as an id of the message-object table).
      StockUserInfo stock;
      TextToCodeInfoForDemo(static_cast<WORD>(settings.type), settings.code, &stock);
      // The record lives on this stack frame. That is enough because SendMessageA returns only
      // after the window has handled the command.
      MessageObjectScope record(MESSAGE_OBJECT_STOCK_RECORD, &stock);
      ::SendMessageA(holder->GetHWnd(), WM_BIZ_COMMAND, BIZ_COMMAND_DEFAULT, record.Id());
      host.PumpMessages();
    }
    snapshot(view.name);
    close(holder);
  }

  // History replay: the bar above a pop-up view on the replay layout.
  IBizWindow* replay =
      open("DiagramPopView", "DiagramReactOfHistory", RECT{0, kBarHeight, kFrameWidth, kFrameHeight});
  auto* bar = static_cast<IBizWindow*>(grivan->getEntityInstance("WndHisToolBar", window.GetSafeHwnd()));
  if (!bar) {
    print("FAILED: no replay bar");
    ok = false;
  } else {
    frame.router.AddWindow(bar, "WndHisToolBar");
    bar->Initialize(&frame.mainWnd, &frame.owner, nullptr);
    MoveWindow(bar->GetHWnd(), 0, 0, kFrameWidth, kBarHeight, TRUE);
    frame.mainWnd.ShowPage("react_of_history", 1, "public_owner", 0);
    // Discards the entries logged so far, so that the count below covers only the replay.
    frame.log.Take();
    g_demoTicks = 1000;
    SetTickSource(&DemoTicks);
    ::SendMessageA(GetDlgItem(bar->GetHWnd(), kPlayButton), BM_CLICK, 0, 0);
    for (int i = 0; i < kReplayTicks; ++i) {
      // The clock runs from 1000 to 7000 in 60 steps. Messages are pumped after each one, so that
      // work due at that tick is done before the next.
      g_demoTicks += 100;
      TickSourceAdvanced();
      host.PumpMessages();
    }
    // The demo clock stands still after the loop, so it must not stay installed.
    SetTickSource(nullptr);
    int steps = 0;
    // rfind with position 0 tests only the start of the line, and each match adds one.
    for (const std::string& line : frame.log.Take()) steps += line.rfind("SendLinkage 10003", 0) == 0;
    print("replayed " + std::to_string(steps) + " steps");
    // The count leaves the success flag alone, so a caller that expects steps has to check it
    // here.
    if (output) output->replaySteps = steps;
    snapshot("replay");
    frame.router.RemoveWindow(bar);
    DestroyWindow(bar->GetHWnd());
  }
  close(replay);
  for (const std::string& line : frame.log.Take()) print(line);
  window.DestroyWindow();
  frame.mainWnd.SetFrame(nullptr);
  host.PumpMessages();
  return ok;
}

}  // namespace qx
