/*
 * Checks the hot-key path end to end by injecting a key press and seeing whether a handler was
 * called. RunHotKeyDemo registers a DemoHandler held on its stack, pumps messages around PressKey
 * so that queued input is dispatched on this thread, and then reads the handler's flag. The
 * handler has to be registered before the key is pressed and unregistered before it leaves scope.
 */
#include "demos/hotkey_demo.h"

#include <cstring>

#include "libs/platform/hotkey.h"
#include "libs/platform/ini.h"
#include "libs/platform/input.h"
#include "libs/platform/message.h"
#include "libs/platform/window.h"
#include "libs/platform/wnd.h"
#include "standins/host/host.h"
#include "standins/host/hotkey_table.h"

namespace qx {
namespace {

constexpr UINT kOwner = kHotKeyDemoOwner;
constexpr const char* kAction = kHotKeyDemoAction;

class DemoHandler : public IActionHandler {
 public:
  BOOL OnActionKey(UINT ownerId) override {
    // Assigned on each call, so the last call decides: owner 1 sets it, another owner would clear
    // it again.
    ran = ownerId == kOwner;
    return TRUE;
  }
  bool ran = false;
};

void PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace

bool RunHotKeyDemo(Host& host, const std::string& iniPath) {
  if (GetPrivateProfileIntA("HotKeyDemo", "Enabled", 0, iniPath.c_str()) == 0) return true;
  auto print = [&host](const std::string& line) { host.Print("hotkey demo: " + line); };
  auto* registry = static_cast<IActionCommandMgr*>(host.FindObject("Keltis.ActionCommandMgr"));
  if (!registry) {
    print("FAILED: no Keltis.ActionCommandMgr");
    return false;
  }
  DemoHandler handler;
  int registered = registry->RegisterAction(kOwner, kAction, &handler);
  if (registered != ACTION_REGISTERED) {
    print("FAILED: RegisterAction answered " + std::to_string(registered));
    return false;
  }
  // The terminal's frame: local keys reach the UI thread while it is in front.
  CWnd frame;
  bool ok = frame.CreateEx(0, nullptr, "qxhost", WS_POPUP | WS_VISIBLE, 0, 0, 320, 200, nullptr, nullptr);
  if (ok) {
    PumpMessages();
    PressKey('K', MOD_CONTROL | MOD_ALT);
    PumpMessages();
    frame.DestroyWindow();
  }
  // Runs even when the frame could not be created, because the registration was made before it.
  registry->UnregisterAction(kOwner, kAction, 0);
  print(std::string("Ctrl+Alt+K pressed: action ") + kAction + (handler.ran ? " ran" : " did not run"));
  if (!handler.ran) print("FAILED: the action did not run");
  return handler.ran;
}

}  // namespace qx
