/*
 * Turns key presses into actions along two paths. The keyboard hook passes fresh presses to
 * LookUpKey, which asks the registry and then searches the local keys; system-wide hot keys arrive
 * through the hidden dialog at OnHotKey, which searches the global keys. Both end in RunAction.
 * Start has to make the dialog before it registers global keys, since they belong to its window,
 * and TearDown gives them back before that window goes. A busy count keeps the object alive while
 * an action calls out.
 */
#include "modules/hotkeys/hotkey_service.h"

#include <string>

#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/interfaces/quote_config.h"
#include "libs/interfaces/qxfv_engine.h"
#include "libs/interfaces/system_config.h"
#include "libs/platform/atom.h"
#include "libs/platform/error.h"
#include "libs/platform/hotkey.h"
#include "libs/platform/input.h"
#include "libs/platform/keys.h"
#include "libs/platform/module.h"
#include "libs/platform/thread.h"
#include "libs/platform/window.h"
#include "modules/hotkeys/action_command_manager.h"
#include "modules/hotkeys/recv_dialog.h"
#include "modules/hotkeys/wait_dialog.h"

HHOOK g_keltisHook = nullptr;
// The hook procedure is static and gets no object from the system, so it finds the service here;
// NULL makes it pass keys on.
CHotKeyService* g_keltisService = nullptr;

// Holds the service busy while a dispatch runs; the last one out frees a
// service released meanwhile. Nothing may use the service after the scope.
class CBusyScope {
 public:
  explicit CBusyScope(CHotKeyService* service) : m_service(service) { ++m_service->m_busy; }
  // Scopes nest when an action pumps messages: a hot key arriving during another takes the count
  // from 1 to 2 and back to 1, and only the outer scope, reaching 0, may free the service.
  ~CBusyScope() {
    if (--m_service->m_busy == 0 && m_service->m_freePending) delete m_service;
  }
  CBusyScope(const CBusyScope&) = delete;
  CBusyScope& operator=(const CBusyScope&) = delete;

 private:
  CHotKeyService* m_service;
};

namespace {

// Global string atoms lie in 0xC000 to 0xFFFF, while an application's hot-key identifiers must
// stay below 0xC000. Subtracting the base maps atom 0xC005 to identifier 5.
constexpr int kHotKeyAtomBase = 0xC000;
// The modifier bits a key is matched on; others in a record are ignored.
constexpr int kModifierBits = KEYVALUE_MOD_SHIFT | KEYVALUE_MOD_CTRL | KEYVALUE_MOD_ALT;

bool KeyHeld(int virtualKey) {
  return GetKeyState(virtualKey) < 0;
}

// Whether a window owned by `main` (directly or further down) is the active
// one: the main window then has a pop-up of its own in front.
bool HasActivePopup(HWND main) {
  HWND active = GetActiveWindow();
  if (!active || active == main) return false;
  // Climbs the chain of owners, so a message box owned by a dialog that `main` owns counts as
  // well.
  for (HWND owner = GetWindow(active, GW_OWNER); owner; owner = GetWindow(owner, GW_OWNER)) {
    if (owner == main) return true;
  }
  return false;
}

}  // namespace

CHotKeyService::CHotKeyService(CActionCommandManager* registry) : m_registry(registry) {}

CHotKeyService::~CHotKeyService() {
  TearDown();
}

HWND CHotKeyService::RecvWindow() const {
  QX_CHECK_THREAD(m_thread);
  return m_recvDialog ? m_recvDialog->GetSafeHwnd() : nullptr;
}

// Bits other than these three are dropped, here and in the reverse conversion.
UINT CHotKeyService::ToSystemModifiers(int keyValueModifiers) {
  UINT modifiers = 0;
  if (keyValueModifiers & KEYVALUE_MOD_SHIFT) modifiers |= MOD_SHIFT;
  if (keyValueModifiers & KEYVALUE_MOD_CTRL) modifiers |= MOD_CONTROL;
  if (keyValueModifiers & KEYVALUE_MOD_ALT) modifiers |= MOD_ALT;
  return modifiers;
}

int CHotKeyService::FromSystemModifiers(UINT systemModifiers) {
  int modifiers = 0;
  if (systemModifiers & MOD_SHIFT) modifiers |= KEYVALUE_MOD_SHIFT;
  if (systemModifiers & MOD_CONTROL) modifiers |= KEYVALUE_MOD_CTRL;
  if (systemModifiers & MOD_ALT) modifiers |= KEYVALUE_MOD_ALT;
  return modifiers;
}

void CHotKeyService::Start() {
  QX_CHECK_THREAD(m_thread);
  if (!m_mainWnd) m_mainWnd = HostGetObjectAs<IMainWnd>("IMainWnd");
  if (!m_systemConfig) {
    if (auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig"))
      m_systemConfig = config->GetSystemConfig();
  }
  if (!m_dataEngine) m_dataEngine = HostGetObjectAs<IQXFVEngine>("Folvane.QXFVEngine");

  if (!m_recvDialog) m_recvDialog = new CRecvDialog(this);
  if (!m_recvDialog->GetSafeHwnd()) {
    m_recvDialog->m_hInstance = QxThisModule();
    CRecvDialog* dialog = m_recvDialog;
    if (!dialog->Create(3000, static_cast<HWND>(nullptr))) {
      // A dialog whose window was made and failed has freed itself (and
      // cleared m_recvDialog); one whose template did not load has not.
      if (m_recvDialog) {
        delete m_recvDialog;
        m_recvDialog = nullptr;
      }
      QXLOG(LOG_LEVEL_ERROR, "the hidden dialog could not be made, error %u",
            static_cast<unsigned>(GetLastError()));
    }
  }

  // The hook covers this thread alone, which is why no module handle is passed. The test keeps a
  // second Start from installing another one.
  if (!g_keltisHook)
    g_keltisHook = SetWindowsHookExA(WH_KEYBOARD, &KeyboardProc, nullptr, GetCurrentThreadId());

  if (m_systemConfig) {
    m_systemConfig->GetGlobalHotKeys(m_globalKeys);
    RegisterGlobalKeys();
    m_systemConfig->GetLocalHotKeys(m_localKeys);
  }
}

// The order matters: ResetStates still needs the global list, and unregistering needs the dialog's
// window. A repeated call finds the lists empty and the pointers NULL.
void CHotKeyService::TearDown() {
  QX_CHECK_THREAD(m_thread);
  ResetStates();
  UnregisterGlobalKeys();
  m_localKeys.clear();
  m_globalKeys.clear();
  if (g_keltisHook) {
    UnhookWindowsHookEx(g_keltisHook);
    g_keltisHook = nullptr;
  }
  if (CRecvDialog* dialog = m_recvDialog) {
    // Destroying the window removes the dialog's listener and frees it.
    dialog->DetachService();
    m_recvDialog = nullptr;
    if (dialog->GetSafeHwnd()) {
      dialog->DestroyWindow();
    } else {
      delete dialog;
    }
  }
}

void CHotKeyService::Release() {
  QX_CHECK_THREAD(m_thread);
  TearDown();
  // A dispatch further up the stack still uses the object; its CBusyScope frees it on the way out.
  if (m_busy > 0) {
    m_freePending = true;
  } else {
    delete this;
  }
}

void CHotKeyService::Reload() {
  QX_CHECK_THREAD(m_thread);
  if (!m_systemConfig) return;
  CBusyScope busy(this);
  // When the configuration cannot be read again, the present keys and registrations stay in force.
  if (!m_systemConfig->Reload()) return;
  m_localKeys.clear();
  UnregisterGlobalKeys();
  // Has to run before the global list is cleared, because it reports the state of each key in it.
  ResetStates();
  m_globalKeys.clear();
  m_systemConfig->GetGlobalHotKeys(m_globalKeys);
  RegisterGlobalKeys();
  m_systemConfig->GetLocalHotKeys(m_localKeys);
}

void CHotKeyService::RegisterGlobalKeys() {
  for (KeyValue& key : m_globalKeys) {
    // Skips entries with neither key nor modifiers and those already marked 1, the state a refused
    // registration leaves.
    if ((key.virtualKey == 0 && key.modifiers == 0) || key.state == 1) continue;
    key.state = RegisterGlobalKey(key) == 0 ? 0 : 1;
    m_systemConfig->SetHotKeyState(key);
  }
}

DWORD CHotKeyService::RegisterGlobalKey(const KeyValue& key) {
  HWND window = RecvWindow();
  if (!window) return ERROR_INVALID_WINDOW_HANDLE;
  // Atoms are counted by reference, so each successful add needs one delete: at once if the
  // registration fails, otherwise in UnregisterGlobalKeys.
  ATOM atom = GlobalAddAtomA(std::to_string(key.type).c_str());
  if (atom == 0) return GetLastError();
  int identifier = atom - kHotKeyAtomBase;
  if (!RegisterHotKey(window, identifier, ToSystemModifiers(key.modifiers),
                      static_cast<UINT>(key.virtualKey))) {
    // Read before the atom is deleted, as that call may overwrite the thread's last error.
    DWORD error = GetLastError();
    GlobalDeleteAtom(atom);
    return error;
  }
  // Only accepted keys are recorded, so unregistering never touches a refused one.
  m_registrations.push_back({identifier, atom});
  m_recvDialog->m_hotKeyTypes[identifier] = key.type;
  return 0;
}

void CHotKeyService::UnregisterGlobalKeys() {
  HWND window = RecvWindow();
  for (const Registration& registration : m_registrations) {
    if (window) UnregisterHotKey(window, registration.identifier);
    GlobalDeleteAtom(registration.atom);
  }
  m_registrations.clear();
  if (m_recvDialog) m_recvDialog->m_hotKeyTypes.clear();
}

void CHotKeyService::ResetStates() {
  if (!m_systemConfig) return;
  for (KeyValue& key : m_globalKeys) {
    // Clears the refused mark, without which RegisterGlobalKeys would pass over the key.
    if (key.state == 1) key.state = 0;
    m_systemConfig->SetHotKeyState(key);
  }
}

LRESULT CHotKeyService::KeyboardProc(int code, WPARAM wParam, LPARAM lParam) {
  constexpr LPARAM kPreviousState = LPARAM(1) << 30;
  // Bit 30 is set when the key was already down, which leaves out auto-repeat and releases.
  // HC_ACTION leaves out messages that were only peeked at, so one press runs once. Returning 1
  // keeps the key from the focused window.
  if (code == HC_ACTION && g_keltisService && !(lParam & kPreviousState)) {
    if (g_keltisService->LookUpKey(static_cast<UINT>(wParam))) return 1;
  }
  return CallNextHookEx(g_keltisHook, code, wParam, lParam);
}

BOOL CHotKeyService::LookUpKey(UINT virtualKey) {
  CBusyScope busy(this);
  // FALSE limits the registry to entries of scope 1. A handler may tear the service down here; the
  // local list is then empty and the next test ends the search.
  if (m_registry && m_registry->DispatchKey(FALSE, virtualKey)) return TRUE;
  if (m_localKeys.empty()) return FALSE;
  bool ctrl = KeyHeld(VK_CONTROL);
  // With local keys loaded, Ctrl+Tab and Ctrl+F4 are swallowed without running anything, even if
  // the list holds them.
  if (ctrl && (virtualKey == VK_TAB || virtualKey == VK_F4)) return TRUE;
  int held = (KeyHeld(VK_SHIFT) ? KEYVALUE_MOD_SHIFT : 0) | (ctrl ? KEYVALUE_MOD_CTRL : 0) |
             (KeyHeld(VK_MENU) ? KEYVALUE_MOD_ALT : 0);
  for (const KeyValue& key : m_localKeys) {
    // The modifiers must match exactly: a key set to Ctrl does not run while Ctrl and Shift are
    // held.
    if (static_cast<UINT>(key.virtualKey) == virtualKey && (key.modifiers & kModifierBits) == held) {
      return RunAction(key);
    }
  }
  return FALSE;
}

void CHotKeyService::OnHotKey(int type, UINT systemModifiers, UINT virtualKey) {
  QX_CHECK_THREAD(m_thread);
  CBusyScope busy(this);
  int modifiers = FromSystemModifiers(systemModifiers);
  for (const KeyValue& key : m_globalKeys) {
    // The type alone is not enough: key and modifiers must also agree with the list as it is now.
    if (key.type == type && static_cast<UINT>(key.virtualKey) == virtualKey &&
        (key.modifiers & kModifierBits) == modifiers) {
      RunAction(key);
      return;
    }
  }
}

// Types 1 to 6 answer TRUE even when the host object they need is absent, so a local key is still
// consumed.
BOOL CHotKeyService::RunAction(KeyValue key) {
  switch (key.type) {
    case 1:
      if (m_mainWnd) m_mainWnd->FullScreen();
      return TRUE;
    case 2: {
      // The modal dialog below pumps messages, so the same key can arrive again while it is open;
      // that press is dropped.
      if (m_waiting || !m_mainWnd) return TRUE;
      HWND main = m_mainWnd->GetMainHwnd();
      if (!main || !IsWindow(main)) return TRUE;
      if (IsWindowVisible(main)) {
        if (key.param == 1) {
          m_waiting = true;
          CWaitDialog dialog;
          dialog.m_hInstance = QxThisModule();
          dialog.DoModal();
          m_waiting = false;
        }
        ShowWindow(main, SW_HIDE);
      } else {
        ShowWindow(main, SW_SHOW);
      }
      return TRUE;
    }
    case 3: {
      if (!m_mainWnd) return TRUE;
      HWND main = m_mainWnd->GetMainHwnd();
      // The page is left alone while a window owned by the main window is in front.
      if (!main || HasActivePopup(main)) return TRUE;
      std::string page = m_systemConfig ? m_systemConfig->GetTradePageName() : std::string();
      BOOL shown = m_mainWnd->IsPageShown(page.c_str(), "public_owner");
      m_mainWnd->ShowPage(page.c_str(), shown ? 3 : 1, "public_owner", -1);
      return TRUE;
    }
    case 4:
      if (m_dataEngine) m_dataEngine->RunHotKeyAction();
      return TRUE;
    case 5:
      if (m_mainWnd) m_mainWnd->ExecuteCommand("SeavoTools", "OpenDefaultTrade", "");
      return TRUE;
    case 6:
      if (m_mainWnd) m_mainWnd->ShowPage("TradeDebugView", 1, "public_owner", -1);
      return TRUE;
    default:
      return FALSE;
  }
}
