#pragma once
// Menus of a module's resources as menu handles.
//
// The platform has no menu objects yet: until it does, a handle from
// LoadMenuResource points to a CMenuTemplateHandle that holds the decoded
// template, which the caller frees with DestroyMenuResource.

#include <vector>

#include "platform/resource.h"
#include "platform/window.h"

struct CMenuTemplateHandle {
  std::vector<qx::MenuTemplateItem> items;  // the menu bar's items, pop-ups with theirs
};

// Menu `id` of `module`, or NULL when it has none or its template is damaged.
HMENU LoadMenuResource(HMODULE module, UINT id);
// What a handle of LoadMenuResource holds; NULL for NULL.
const CMenuTemplateHandle* MenuTemplateOf(HMENU menu);
void DestroyMenuResource(HMENU menu);
