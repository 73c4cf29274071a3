#pragma once
// Icons and cursors: system ones by id, a module's from its resources
// (RT_GROUP_ICON/RT_ICON, RT_GROUP_CURSOR/RT_CURSOR), the current cursor,
// and drawing icons into a context.
//
// LoadIcon and LoadCursor give shared handles: the same handle for the same
// module and name, never destroyed (DestroyIcon and DestroyCursor succeed
// and leave them). The current cursor is one per process.

#include "libs/platform/gdi/gdi_types.h"
#include "libs/platform/image.h"
#include "libs/platform/resource.h"

#define IDC_ARROW MAKEINTRESOURCE(32512)
#define IDC_IBEAM MAKEINTRESOURCE(32513)
#define IDC_WAIT MAKEINTRESOURCE(32514)
#define IDC_CROSS MAKEINTRESOURCE(32515)
#define IDC_UPARROW MAKEINTRESOURCE(32516)
#define IDC_SIZENWSE MAKEINTRESOURCE(32642)
#define IDC_SIZENESW MAKEINTRESOURCE(32643)
#define IDC_SIZEWE MAKEINTRESOURCE(32644)
#define IDC_SIZENS MAKEINTRESOURCE(32645)
#define IDC_SIZEALL MAKEINTRESOURCE(32646)
#define IDC_NO MAKEINTRESOURCE(32648)
#define IDC_HAND MAKEINTRESOURCE(32649)
#define IDC_APPSTARTING MAKEINTRESOURCE(32650)
#define IDC_HELP MAKEINTRESOURCE(32651)
#define IDI_APPLICATION MAKEINTRESOURCE(32512)
#define IDI_HAND MAKEINTRESOURCE(32513)
#define IDI_QUESTION MAKEINTRESOURCE(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCE(32515)
#define IDI_ASTERISK MAKEINTRESOURCE(32516)
#define IDI_WINLOGO MAKEINTRESOURCE(32517)
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_ERROR IDI_HAND
#define IDI_INFORMATION IDI_ASTERISK

#define DI_MASK 0x0001u
#define DI_IMAGE 0x0002u
#define DI_NORMAL 0x0003u
#define DI_DEFAULTSIZE 0x0008u

QX_EXPORT HICON LoadIconA(HINSTANCE instance, LPCSTR name);
QX_EXPORT HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
QX_EXPORT BOOL DestroyIcon(HICON icon);
QX_EXPORT BOOL DestroyCursor(HCURSOR cursor);
// Returns the previous cursor.
QX_EXPORT HCURSOR SetCursor(HCURSOR cursor);
QX_EXPORT HCURSOR GetCursor();
QX_EXPORT BOOL DrawIcon(HDC hdc, int x, int y, HICON icon);
QX_EXPORT BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int width, int height, UINT step,
                          HBRUSH background, UINT flags);

#define LoadIcon LoadIconA
#define LoadCursor LoadCursorA

namespace qx {
// A new (not shared) icon or cursor holding the image; destroyed with DestroyIcon.
QX_API HICON CreateIconFromImage(const Image& image, bool cursor, POINT hotspot);
// What an icon holds: its image, hotspot, whether it is a cursor, and the
// system id (IDC_... or IDI_... value) of a system one, else 0.
QX_API bool GetIconDetails(HICON icon, Image* image, POINT* hotspot, bool* cursor, WORD* systemId);
}  // namespace qx
