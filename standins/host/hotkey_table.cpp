/*
 * Answers a hot-key lookup for one fixed owner and action: anything but an exact, case-sensitive
 * match returns FALSE and leaves the caller's record untouched.
 */
#include "standins/host/hotkey_table.h"

#include <cstring>

namespace qx {

BOOL CHostHotKeyTable::GetActionKey(UINT ownerId, const char* action, ActionKeyRecord* record) {
  if (ownerId != kHotKeyDemoOwner || !action || std::strcmp(action, kHotKeyDemoAction) != 0 || !record)
    return FALSE;
  *record = ActionKeyRecord{};
  record->actionId = static_cast<int32_t>(kHotKeyDemoOwner);
  record->scope = 1;
  record->modifiers = static_cast<int32_t>(ACTION_MOD_CTRL | ACTION_MOD_ALT);
  record->virtualKey = 'K';
  return TRUE;
}

}  // namespace qx
