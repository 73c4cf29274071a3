#pragma once
// The hot-key scenario of the stand-in host, run when "config/qxhost.ini" has
// [HotKeyDemo] Enabled=1: the host's hot-key table binds the action
// "HotKeyDemo" of owner 1 to Ctrl+Alt+K; the scenario registers a handler for
// it with "Keltis.ActionCommandMgr", presses the key by injected input on a
// window of the UI thread and prints whether the action ran.

#include <string>

#include "libs/interfaces/hotkey_service.h"

namespace qx {

class Host;

// True when the scenario is off or the action ran. Runs on the UI thread.
bool RunHotKeyDemo(Host& host, const std::string& iniPath);

}  // namespace qx
