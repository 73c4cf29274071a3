/*
 * Files actions under the key that the hot-key table gives them and, on a key press, offers the
 * key to their handlers until one takes it. Registering fills three maps that must change
 * together: the entry, the ordered list of its key code and the caller's way back to it. Dispatch
 * builds the same key code from the modifiers held at that moment and walks that list. Until a
 * table is bound, a named action cannot be registered.
 */
#include "modules/hotkeys/action_command_manager.h"

#include <algorithm>
#include <cstring>

#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/quote_config.h"
#include "libs/platform/input.h"
#include "libs/platform/keys.h"

CActionCommandManager::CActionCommandManager(KeyStateReader keyState)
    : m_keyState(keyState ? keyState : &GetKeyState) {}

// A failed lookup leaves the pointer NULL, so a later call tries again; a table that was set
// before is kept.
BOOL CActionCommandManager::BindHotKeyTable() {
  QX_CHECK_THREAD(m_thread);
  if (!m_hotKeyTable) {
    if (auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig"))
      m_hotKeyTable = config->GetHotKeyConfig();
  }
  return m_hotKeyTable ? TRUE : FALSE;
}

int CActionCommandManager::RegisterAction(UINT ownerId, const char* action, IActionHandler* handler) {
  QX_CHECK_THREAD(m_thread);
  if (!action) return ACTION_BAD_ARGUMENT;
  ActionKeyRecord record{};
  if (!m_hotKeyTable || !m_hotKeyTable->GetActionKey(ownerId, action, &record)) return ACTION_NO_KEY;
  // The table may fill the whole text field: read no further than it.
  std::string pageText(record.pageText, strnlen(record.pageText, sizeof(record.pageText)));
  if (!pageText.empty()) QXLOG(LOG_LEVEL_ERROR, "%s", "对页面中的热键进行重复设置");
  RegistrationKey key(record.actionId, pageText.empty() ? std::string(action) : pageText);
  // The code joins both parts in one number: modifier bits 3 with key 0x41 give 3 * 256 + 65 =
  // 0x341.
  UINT keyCode = KeyCode(static_cast<UINT>(record.modifiers), static_cast<UINT>(record.virtualKey));
  // Duplicates are looked for before the handler is checked, so repeating a registration with a
  // NULL handler still answers ACTION_ALREADY_REGISTERED.
  if (m_entries.count(key)) return ACTION_ALREADY_REGISTERED;
  if (ownerId == 0 || !handler) return ACTION_BAD_ARGUMENT;
  // Two registrations of one caller's action under different registration
  // keys could not both be found for removal: the second is refused.
  CallerKey caller(ownerId, action);
  if (m_byCaller.count(caller)) return ACTION_ALREADY_REGISTERED;
  m_entries[key] =
      std::make_unique<ActionEntry>(ActionEntry{handler, ownerId, keyCode, action, record.scope});
  m_keysByCode[keyCode].push_back(key);
  m_byCaller[caller] = key;
  return ACTION_REGISTERED;
}

int CActionCommandManager::UnregisterAction(UINT ownerId, const char* action, int /*reserved*/) {
  QX_CHECK_THREAD(m_thread);
  if (!action) return -1;
  auto caller = m_byCaller.find(CallerKey(ownerId, action));
  if (caller == m_byCaller.end()) return -1;
  // Copied, because erasing the caller's record destroys the original.
  RegistrationKey key = caller->second;
  m_byCaller.erase(caller);
  auto entry = m_entries.find(key);
  if (entry == m_entries.end()) return -1;
  auto list = m_keysByCode.find(entry->second->keyCode);
  if (list != m_keysByCode.end()) {
    // The others keep their order; an emptied list goes too, so a key code found in the map has at
    // least one registration.
    std::erase(list->second, key);
    if (list->second.empty()) m_keysByCode.erase(list);
  }
  m_entries.erase(entry);
  return 0;
}

BOOL CActionCommandManager::DispatchKey(BOOL all, UINT virtualKey) {
  QX_CHECK_THREAD(m_thread);
  UINT modifiers = 0;
  if (m_keyState(VK_CONTROL) < 0) modifiers |= ACTION_MOD_CTRL;
  if (m_keyState(VK_SHIFT) < 0) modifiers |= ACTION_MOD_SHIFT;
  if (m_keyState(VK_MENU) < 0) modifiers |= ACTION_MOD_ALT;
  auto list = m_keysByCode.find(KeyCode(modifiers, virtualKey));
  if (list == m_keysByCode.end()) return FALSE;
  // A copy: handlers may change the registrations while they run.
  const std::vector<RegistrationKey> keys = list->second;
  for (const RegistrationKey& key : keys) {
    auto entry = m_entries.find(key);
    // An earlier handler of this same key press may have removed the entry.
    if (entry == m_entries.end()) continue;
    const ActionEntry& found = *entry->second;
    if (!all && found.scope != 1) continue;
    IActionHandler* handler = found.handler;
    UINT ownerId = found.ownerId;
    // The first TRUE ends the walk; FALSE passes the key to the next handler.
    if (handler->OnActionKey(ownerId)) return TRUE;
  }
  return FALSE;
}
