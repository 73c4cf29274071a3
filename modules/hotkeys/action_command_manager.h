#pragma once
// CActionCommandManager: the registry behind "ActionCommandMgr". A caller
// registers an action by owner id and name; the host's hot-key table gives
// the action's key; a key press dispatched here calls the handlers bound to
// that key in registration order.
//
// An entry is filed under its registration key (the record's action id and
// page text, or the action name when the page text is empty) and is found
// again for removal through (owner id, action name), the pair the caller
// knows. Dispatch walks a copy of the key's list, so handlers may register
// and unregister actions while it runs. All calls on the host's UI thread.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libs/interfaces/hotkey_service.h"
#include "libs/platform/thread_checker.h"

class CActionCommandManager : public IActionCommandMgr {
 public:
  // Reads a key's state as GetKeyState does (negative while held).
  using KeyStateReader = SHORT (*)(int virtualKey);

  explicit CActionCommandManager(KeyStateReader keyState = nullptr);
  CActionCommandManager(const CActionCommandManager&) = delete;
  CActionCommandManager& operator=(const CActionCommandManager&) = delete;

  // Binds the hot-key table once: "Cantrel.QuoteConfig" of the host. TRUE
  // when a table is bound.
  BOOL BindHotKeyTable();
  // Binds a given table (borrowed; it must outlive the registry).
  void SetHotKeyTable(IHotKeyConfig* table) { m_hotKeyTable = table; }

  int RegisterAction(UINT ownerId, const char* action, IActionHandler* handler) override;
  int UnregisterAction(UINT ownerId, const char* action, int reserved) override;
  BOOL DispatchKey(BOOL all, UINT virtualKey) override;

  // The key code for a virtual key with the registry's modifier bits.
  static UINT KeyCode(UINT modifiers, UINT virtualKey) { return modifiers * 256 + virtualKey; }

 private:
  using RegistrationKey = std::pair<int, std::string>;  // action id, page text or action name
  using CallerKey = std::pair<UINT, std::string>;       // owner id, action name

  struct ActionEntry {
    IActionHandler* handler;  // borrowed
    UINT ownerId;
    UINT keyCode;
    std::string action;
    int scope;
  };

  IHotKeyConfig* m_hotKeyTable = nullptr;  // borrowed; NULL until bound
  KeyStateReader m_keyState;
  // Key code -> registration keys bound to it, in registration order.
  std::map<UINT, std::vector<RegistrationKey>> m_keysByCode;
  std::map<RegistrationKey, std::unique_ptr<ActionEntry>> m_entries;
  // How a caller's (owner id, action name) finds its registration key.
  std::map<CallerKey, RegistrationKey> m_byCaller;
  qx::ThreadChecker m_thread;
};
