/*
 * Decodes a menu resource into a heap object whose address serves as the menu handle; such a
 * handle is valid only for the other two functions here.
 */
#include "plugins/language/menu_resource.h"

#include <memory>

HMENU LoadMenuResource(HMODULE module, UINT id) {
  if (id > 0xFFFF) return nullptr;
  HRSRC found = FindResourceA(module, MAKEINTRESOURCE(id), RT_MENU);
  if (!found) return nullptr;
  const void* data = LockResource(LoadResource(module, found));
  if (!data) return nullptr;
  // Owned here until decoding succeeds, so a damaged template leaves nothing behind.
  auto menu = std::make_unique<CMenuTemplateHandle>();
  if (!qx::ReadMenuTemplate(data, SizeofResource(module, found), &menu->items)) return nullptr;
  return reinterpret_cast<HMENU>(menu.release());
}

const CMenuTemplateHandle* MenuTemplateOf(HMENU menu) {
  return reinterpret_cast<const CMenuTemplateHandle*>(menu);
}

void DestroyMenuResource(HMENU menu) {
  delete reinterpret_cast<CMenuTemplateHandle*>(menu);
}
