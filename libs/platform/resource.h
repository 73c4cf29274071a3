#pragma once
// Resources: each module carries its own table (strings by language,
// menus, dialog templates, bitmaps, cursors, icons and custom types such as
// "XML"), compiled into it at build time from a resource script by the
// qx_resources() CMake helper and registered against the module's handle
// while it is loaded (see cmake/qx_resources.cmake for the script).
//
// Lookups follow Windows: a NULL module means the executable; names and
// types are integer ids (MAKEINTRESOURCE), "#123", or strings compared
// without case. Strings are stored in blocks of 16 (block id / 16 + 1), so
// a language has a string id exactly when it has that id's block and the
// entry in it is not empty. A language-neutral lookup tries the default
// language (GetUserDefaultLangID), that language's primary language,
// neutral, then any language the resource has; a lookup for one language
// tries it, its primary language and neutral, and fails with
// ERROR_RESOURCE_LANG_NOT_FOUND otherwise. Data stays valid while the
// module is loaded; LockResource gives it read-only.
//
// Menu and dialog templates are stored in the standard Windows binary forms
// (MENU: MENUHEADER and items; DIALOG: DLGTEMPLATE and DLGITEMTEMPLATE, text
// in UTF-16); ReadMenuTemplate and ReadDialogTemplate decode them.

#include <string>
#include <vector>

#include "libs/platform/gdi/gdi_types.h"
#include "libs/platform/geometry.h"
#include "libs/platform/types.h"

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = HANDLE;

#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)
#define MAKELANGID(p, s) (static_cast<WORD>((static_cast<WORD>(s) << 10) | static_cast<WORD>(p)))
#define PRIMARYLANGID(l) (static_cast<WORD>(l) & 0x3ff)
#define SUBLANGID(l) (static_cast<WORD>(l) >> 10)
#define LANG_NEUTRAL 0x00
#define SUBLANG_NEUTRAL 0x00

#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_GROUP_CURSOR MAKEINTRESOURCE(12)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)

#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815L

QX_EXPORT HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
QX_EXPORT HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language);
QX_EXPORT HGLOBAL LoadResource(HMODULE module, HRSRC resource);
QX_EXPORT LPVOID LockResource(HGLOBAL data);
QX_EXPORT DWORD SizeofResource(HMODULE module, HRSRC resource);
QX_EXPORT BOOL FreeResource(HGLOBAL data);
// Copies at most size - 1 bytes of GBK text (never half a character) and a
// NUL; returns the bytes copied, 0 when the string does not exist.
QX_EXPORT int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x0000u
#define LR_LOADFROMFILE 0x0010u
#define LR_DEFAULTSIZE 0x0040u
#define LR_CREATEDIBSECTION 0x2000u
#define LR_SHARED 0x8000u

// A module's bitmap as a 32-bit bitmap; NULL module: no system bitmaps.
QX_EXPORT HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name);
// IMAGE_BITMAP (BMP resources or, with LR_LOADFROMFILE, BMP and PNG files),
// IMAGE_ICON and IMAGE_CURSOR (group resources, .ico and .cur files). A
// size of cx x cy scales the image; LR_DEFAULTSIZE means 32 x 32 for icons.
QX_EXPORT HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags);

#define LoadBitmap LoadBitmapA
#define LoadImage LoadImageA
#define FindResource FindResourceA
#define FindResourceEx FindResourceExA
#define LoadString LoadStringA

// Menu item flags as templates store them.
#define MF_GRAYED 0x0001u
#define MF_DISABLED 0x0002u
#define MF_CHECKED 0x0008u
#define MF_POPUP 0x0010u
#define MF_MENUBARBREAK 0x0020u
#define MF_MENUBREAK 0x0040u
#define MF_END 0x0080u
#define MF_SEPARATOR 0x0800u
#define MF_HELP 0x4000u

namespace qx {

// One resource as the generated source of a module lists it.
struct ResourceEntry {
  uint32_t typeId;       // 0 when the type is named
  const char* typeName;  // upper case, or NULL
  uint32_t nameId;       // 0 when the resource is named
  const char* name;      // upper case, or NULL
  uint16_t language;
  uint32_t offset;  // into the module's resource data
  uint32_t size;
};

// Registers a module's table (all of it borrowed from the module's own
// constant data); returns a token for UnregisterModuleResources, which the
// module calls when it unloads.
QX_API void* RegisterModuleResources(HMODULE module, const uint8_t* data, const ResourceEntry* entries,
                                     size_t count);
QX_API void UnregisterModuleResources(void* token);

// A decoded menu template.
struct MenuTemplateItem {
  UINT flags = 0;                       // MF_ flags without MF_END
  UINT id = 0;                          // command id (0 for pop-ups)
  std::string text;                     // GBK
  std::vector<MenuTemplateItem> items;  // of a pop-up
};
QX_API bool ReadMenuTemplate(const void* data, size_t size, std::vector<MenuTemplateItem>* items);

// A decoded dialog template. Sizes are in dialog units, as stored.
struct DialogItemTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect{};  // x, y, x + cx, y + cy
  UINT id = 0;
  std::string className;  // a name, or "BUTTON", "EDIT", "STATIC", ... for the atom classes
  std::string text;       // GBK
};
struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect{};
  std::string caption;  // GBK
  std::string menu;
  std::string className;
  WORD pointSize = 0;  // with DS_SETFONT
  std::string face;
  std::vector<DialogItemTemplate> items;
};
QX_API bool ReadDialogTemplate(const void* data, size_t size, DialogTemplate* out);

}  // namespace qx
