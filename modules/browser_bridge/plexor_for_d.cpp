// PlexorForD.dll: binds the browser host's flat API and forwards to it.

#include "modules/browser_bridge/plexor_for_d.h"

#include <array>
#include <utility>

#include "libs/common/export_guard.h"
#include "libs/platform/module.h"
#include "libs/trading_framework/singleton.h"
#include "libs/trading_framework/system_const.h"
#include "modules/browser_bridge/bridge_message.h"

namespace {

// The bound functions, in the order they are looked up; IsAloneTrade_Export
// comes last because an older host lacks it (see DLLLoad).
enum Entry {
  // Each enumerator is an index into both kEntryNames and g_entries, so the two lists must keep
  // the same order.
  kHandleMessageSuccess,
  kHandleMessageFailure,
  kCreate,
  kSetBounds,
  kNavigate,
  kSetVisible,
  kCanGoBack,
  kGoBack,
  kCanGoForward,
  kGoForward,
  kReload,
  kStopLoad,
  kGetMessageHandler,
  kInitialize,
  kUninitialize,
  kCreateBrowser,
  kDestroyBrowser,
  kGetBrowserByIndex,
  kGetBrowserByName,
  kGetBrowserCount,
  kIsAloneTrade,
  // Sizes both arrays and bounds the lookup loop; it has to stay last.
  kEntryCount
};

// Swapping two names here without swapping the enumerators would bind a forwarder to a function of
// another signature, and the cast in Forward could not notice it.
constexpr std::array<const char*, kEntryCount> kEntryNames = {
    "HandleMessageSuccess_Export",
    "HandleMessageFailure_Export",
    "Create_Export",
    "SetBounds_Export",
    "Navigate_Export",
    "SetVisible_Export",
    "CanGoBack_Export",
    "GoBack_Export",
    "CanGoForward_Export",
    "GoForward_Export",
    "Reload_Export",
    "StopLoad_Export",
    "GetMessageHandler_Export",
    "Initialize_Export",
    "Uninitialize_Export",
    "CreateBrowser_Export",
    "DestroyBrowser_Export",
    "GetBrowserByIndex_Export",
    "GetBrowserByName_Export",
    "GetBrowserCount_Export",
    "IsAloneTrade_Export",
};

// Shown with kind 1, the warning box with a single OK button.
constexpr const char* kInitFailedText = "初始化 Plexor.dll 失败，请尝试重启应用程序以解决该问题！";

// The caller's one thread only.
HMODULE g_hPlexor = nullptr;
// Starts as all nulls, which is what makes each forwarder answer as unbound before the first
// DLLLoad.
std::array<FARPROC, kEntryCount> g_entries{};

// Calls the bound function `entry` of type R(Args...), or gives `unbound`.
template <typename R, typename... Args>
R Forward(Entry entry, const char* exportName, R unbound, Args... args) {
  return qx::GuardExport(exportName, unbound, [&]() -> R {
    // The function type comes from the arguments the forwarder passes, not from the host. A
    // forwarder's parameter types must therefore match the host's export exactly, including RECT
    // by value and bool.
    auto fn = reinterpret_cast<R (*)(Args...)>(g_entries[entry]);
    return fn != nullptr ? fn(args...) : unbound;
  });
}

// Counterpart of Forward for functions without a result: a null entry makes the call a no-op.
template <typename... Args>
void ForwardVoid(Entry entry, const char* exportName, Args... args) {
  qx::GuardExportVoid(exportName, [&] {
    if (auto fn = reinterpret_cast<void (*)(Args...)>(g_entries[entry])) fn(args...);
  });
}

// Binds what the host offers, even if names are missing; the warning does not undo the load.
void LoadPlexor() {
  if (g_hPlexor != nullptr) return;  // a second load would never be freed
  // The folder is joined without a separator, so AppPath must already end in one.
  const std::string path = SystemConst()->AppPath() + "cef\\Plexor.dll";
  // The altered search path makes Windows look for the host's own dependencies beside it in cef,
  // not in the folder of the running program.
  g_hPlexor = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // Nothing is bound and no box appears; since the handle stays null, a later DLLLoad tries again.
  if (g_hPlexor == nullptr) return;
  bool allFound = true;
  for (int i = 0; i < kEntryCount; ++i) {
    g_entries[i] = GetProcAddress(g_hPlexor, kEntryNames[i]);
    // A missing IsAloneTrade does not count here. It is judged after the loop, where its absence
    // also silences the warning for other missing names.
    if (g_entries[i] == nullptr && i != kIsAloneTrade) allFound = false;
  }
  // A host without IsAloneTrade_Export is an older one that lacks other
  // names too: it is used as it is, without a warning.
  if (!allFound && g_entries[kIsAloneTrade] != nullptr) ShowMessageKind(1, kInitFailedText, nullptr);
}

}  // namespace

void DLLLoad() {
  qx::GuardExportVoid("DLLLoad", [] { LoadPlexor(); });
}

BOOL DLLFree() {
  return qx::GuardExport("DLLFree", FALSE, [] {
    // Unbound first: nothing may call into the module once it is gone.
    g_entries.fill(nullptr);
    // Clearing the handle together with taking it lets a second DLLFree return FALSE and a later
    // DLLLoad load afresh.
    HMODULE module = std::exchange(g_hPlexor, nullptr);
    return module != nullptr ? FreeLibrary(module) : FALSE;
  });
}

// Independent of DLLFree: the host stays loaded and the entries stay bound.
void ClearSingletons() {
  qx::GuardExportVoid("ClearSingletons", [] { FreeAllSingletons(); });
}

bool Initialize(HINSTANCE instance, bool aloneTrade) {
  return Forward(kInitialize, "Initialize", false, instance, aloneTrade);
}
void Uninitialize() {
  ForwardVoid(kUninitialize, "Uninitialize");
}
// When unbound, *out is not written, so a caller should set it to null beforehand to recognise
// that case.
void CreateBrowser(IPlexor** out, const char* name) {
  ForwardVoid(kCreateBrowser, "CreateBrowser", out, name);
}
void DestroyBrowser(IPlexor* browser) {
  ForwardVoid(kDestroyBrowser, "DestroyBrowser", browser);
}
IPlexor* GetBrowserByIndex(int index) {
  return Forward(kGetBrowserByIndex, "GetBrowserByIndex", static_cast<IPlexor*>(nullptr), index);
}
IPlexor* GetBrowserByName(const char* name) {
  return Forward(kGetBrowserByName, "GetBrowserByName", static_cast<IPlexor*>(nullptr), name);
}
int GetBrowserCount() {
  return Forward(kGetBrowserCount, "GetBrowserCount", 0);
}
bool Create(IPlexor* browser, HWND parent, RECT rect, const char* url) {
  return Forward(kCreate, "Create", false, browser, parent, rect, url);
}
bool SetBounds(IPlexor* browser, RECT rect) {
  return Forward(kSetBounds, "SetBounds", false, browser, rect);
}
bool Navigate(IPlexor* browser, const char* url) {
  return Forward(kNavigate, "Navigate", false, browser, url);
}
bool SetVisible(IPlexor* browser, bool visible) {
  return Forward(kSetVisible, "SetVisible", false, browser, visible);
}
// False means either that the host said no or that the function is not bound; the caller cannot
// tell which.
bool CanGoBack(IPlexor* browser) {
  return Forward(kCanGoBack, "CanGoBack", false, browser);
}
void GoBack(IPlexor* browser) {
  ForwardVoid(kGoBack, "GoBack", browser);
}
bool CanGoForward(IPlexor* browser) {
  return Forward(kCanGoForward, "CanGoForward", false, browser);
}
void GoForward(IPlexor* browser) {
  ForwardVoid(kGoForward, "GoForward", browser);
}
void Reload(IPlexor* browser) {
  ForwardVoid(kReload, "Reload", browser);
}
void StopLoad(IPlexor* browser) {
  ForwardVoid(kStopLoad, "StopLoad", browser);
}
ICefMessageHandler* GetMessageHandler(IPlexor* browser) {
  return Forward(kGetMessageHandler, "GetMessageHandler", static_cast<ICefMessageHandler*>(nullptr), browser);
}
bool HandleMessageSuccess(ICefMessageHandler* handler, const char* data, const char* name) {
  return Forward(kHandleMessageSuccess, "HandleMessageSuccess", false, handler, data, name);
}
bool HandleMessageFailure(ICefMessageHandler* handler, const char* data, const char* name) {
  return Forward(kHandleMessageFailure, "HandleMessageFailure", false, handler, data, name);
}
// Also false for an older host that lacks the export.
bool IsAloneTrade() {
  return Forward(kIsAloneTrade, "IsAloneTrade", false);
}
