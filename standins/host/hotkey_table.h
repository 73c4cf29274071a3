#pragma once
// The host's hot-key table (IHotKeyConfig): one action, "HotKeyDemo" of
// owner 1 on Ctrl+Alt+K, which the hot-key scenario of demos/ registers a
// handler for.

#include "libs/interfaces/hotkey_service.h"

namespace qx {

constexpr UINT kHotKeyDemoOwner = 1;
constexpr char kHotKeyDemoAction[] = "HotKeyDemo";

class CHostHotKeyTable : public IHotKeyConfig {
 public:
  BOOL GetActionKey(UINT ownerId, const char* action, ActionKeyRecord* record) override;
};

}  // namespace qx
