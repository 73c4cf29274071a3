#pragma once
// CHotKeyService: the terminal's keyboard short cuts. A keyboard hook on the
// host's UI thread runs the local keys while the terminal has the focus;
// the global keys are system-wide hot keys registered on a hidden dialog.
// Every key goes first to the action-command registry, then to the six
// built-in actions. The lists come from the host's system configuration and
// are reloaded when the host announces notification 1005.
//
// Everything runs on the host's UI thread, and the actions call out into the
// host, which may tear the service down or free it meanwhile (a key that
// closes the frame). A dispatch therefore holds the service busy: Release()
// tears down at once but frees the object when the last dispatch has
// returned, and a dispatch copies the key it runs before calling out.

#include <string>
#include <unordered_map>
#include <vector>

#include "libs/interfaces/hotkey_service.h"
#include "libs/platform/hook.h"
#include "libs/platform/thread_checker.h"
#include "libs/platform/types.h"

class CActionCommandManager;
class CRecvDialog;
class IMainWnd;
class IQXFVEngine;
class ISystemConfig;

constexpr int NOTIFY_HOTKEY_CONFIG_CHANGED = 1005;

class CHotKeyService {
 public:
  // `registry` is borrowed (the module's, alive while the module is loaded);
  // NULL leaves keys to the built-in actions only.
  explicit CHotKeyService(CActionCommandManager* registry);
  CHotKeyService(const CHotKeyService&) = delete;
  CHotKeyService& operator=(const CHotKeyService&) = delete;

  // Binds the host objects, makes the hidden dialog, installs the hook and
  // loads the keys.
  void Start();
  // Gives every hot key and the hook back and destroys the hidden dialog.
  // Safe to call again.
  void TearDown();
  // Tears down and frees the service, once no dispatch runs any more.
  void Release();

  // Notification 1005: reads the configuration and the keys again.
  void Reload();
  // A WM_HOTKEY of the hidden dialog: `identifier` was mapped to `type` when
  // registered; `systemModifiers` are MOD_* flags.
  void OnHotKey(int type, UINT systemModifiers, UINT virtualKey);
  // The hidden dialog's object is being freed.
  void OnRecvDialogGone() { m_recvDialog = nullptr; }

  static LRESULT KeyboardProc(int code, WPARAM wParam, LPARAM lParam);

  // Modifier conversions between KEYVALUE_MOD_* and the system's MOD_*.
  static UINT ToSystemModifiers(int keyValueModifiers);
  static int FromSystemModifiers(UINT systemModifiers);

  bool waiting() const { return m_waiting; }
  HWND RecvWindow() const;

 private:
  friend class CBusyScope;
  ~CHotKeyService();

  // TRUE when a handler or a built-in action took the key.
  BOOL LookUpKey(UINT virtualKey);
  // Runs a built-in action; TRUE for the types 1 to 6. Takes a copy: the
  // lists may change while the action runs.
  BOOL RunAction(KeyValue key);
  void RegisterGlobalKeys();
  // 0 when the system accepted the key, else its error code.
  DWORD RegisterGlobalKey(const KeyValue& key);
  void UnregisterGlobalKeys();
  void ResetStates();

  IMainWnd* m_mainWnd = nullptr;            // borrowed host object
  ISystemConfig* m_systemConfig = nullptr;  // borrowed host object
  IQXFVEngine* m_dataEngine = nullptr;      // borrowed host object
  CActionCommandManager* m_registry;        // borrowed
  // Owned while its window lives; it frees itself when the window is gone
  // and then clears this pointer.
  CRecvDialog* m_recvDialog = nullptr;
  std::vector<KeyValue> m_localKeys;
  std::vector<KeyValue> m_globalKeys;
  // The accepted registrations, each with the atom added for it.
  struct Registration {
    int identifier;
    ATOM atom;
  };
  std::vector<Registration> m_registrations;
  bool m_waiting = false;  // the waiting dialog is open
  int m_busy = 0;          // dispatches running
  bool m_freePending = false;
  qx::ThreadChecker m_thread;
};

// The module's hook and service.
extern HHOOK g_keltisHook;
extern CHotKeyService* g_keltisService;
