#pragma once
// The hot-key service of Keltis.dll: its action-command registry
// "ActionCommandMgr", the handlers callers bind to it, the host's hot-key
// table that says which key belongs to an action, and the key records of the
// host's system configuration.
//
// Two modifier encodings exist and stay apart: the registry's key codes use
// Ctrl 1, Shift 2, Alt 4 (ACTION_MOD_*); the system configuration's KeyValue
// records use Shift 1, Ctrl 2, Alt 4 (KEYVALUE_MOD_*).

#include <cstddef>
#include <cstdint>

#include "libs/platform/types.h"

constexpr UINT ACTION_MOD_CTRL = 1;
constexpr UINT ACTION_MOD_SHIFT = 2;
constexpr UINT ACTION_MOD_ALT = 4;

// What the host's hot-key table fills for an action: a caller-provided area
// of 148 bytes with its fields at fixed offsets.
struct ActionKeyRecord {
  int32_t actionId;    // 0
  int32_t scope;       // 4: 1 = offered on every dispatch
  int32_t modifiers;   // 8: ACTION_MOD_* bits
  int32_t virtualKey;  // 12
  uint8_t reserved[64];
  char pageText[68];  // 80: NUL-terminated text, "" for none
};
static_assert(sizeof(ActionKeyRecord) == 148);
static_assert(offsetof(ActionKeyRecord, pageText) == 80);

// The host's hot-key table, reached through IQuoteConfig::GetHotKeyConfig.
class IHotKeyConfig {
 public:
  // Fills the record of the owner's action; FALSE when it has no key.
  virtual BOOL GetActionKey(UINT ownerId, const char* action, ActionKeyRecord* record) = 0;

 protected:
  ~IHotKeyConfig() = default;
};

// A caller's handler of its registered actions.
class IActionHandler {
 public:
  // TRUE when the key was handled (the walk over the key's actions ends).
  virtual BOOL OnActionKey(UINT ownerId) = 0;

 protected:
  ~IActionHandler() = default;
};

// Results of IActionCommandMgr::RegisterAction.
constexpr int ACTION_REGISTERED = 0;
constexpr int ACTION_NO_KEY = -1;
constexpr int ACTION_ALREADY_REGISTERED = -2;
constexpr int ACTION_BAD_ARGUMENT = -3;

// The registry. All calls on the host's UI thread. Handlers are borrowed:
// a caller unregisters its actions before it destroys their handler.
class IActionCommandMgr {
 public:
  // ACTION_REGISTERED, ACTION_NO_KEY (the table has no key for the action
  // or is not bound), ACTION_ALREADY_REGISTERED, ACTION_BAD_ARGUMENT
  // (ownerId 0, handler or action NULL).
  virtual int RegisterAction(UINT ownerId, const char* action, IActionHandler* handler) = 0;
  // 0 removed, -1 not registered.
  virtual int UnregisterAction(UINT ownerId, const char* action, int reserved) = 0;
  // Offers the key, with the modifiers held now, to the handlers bound to
  // it: all of them when `all`, else only those of scope 1. TRUE when one
  // took it.
  virtual BOOL DispatchKey(BOOL all, UINT virtualKey) = 0;

 protected:
  ~IActionCommandMgr() = default;
};

// A key of the system configuration's hot-key lists.
constexpr int KEYVALUE_MOD_SHIFT = 1;
constexpr int KEYVALUE_MOD_CTRL = 2;
constexpr int KEYVALUE_MOD_ALT = 4;

struct KeyValue {
  int32_t type;        // action 1-6; a global key's hot-key identity
  int32_t virtualKey;  //
  int32_t modifiers;   // KEYVALUE_MOD_* bits
  int32_t param;       // action 2: 1 = show the waiting dialog
  int32_t state;       // 1 = the system refused the global registration, else 0
};
