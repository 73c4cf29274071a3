#pragma once
// Internal to the platform: what the resource loaders ask of the icon table.

#include "libs/platform/icon.h"

namespace qx {
// The shared system icon or cursor of an IDI_ or IDC_ id, or NULL.
HICON SystemIcon(bool cursor, LPCSTR name);
// Makes an icon shared: DestroyIcon leaves it.
void MarkShared(HICON icon);
}  // namespace qx
