#pragma once
// Menus: menu objects with string, separator and pop-up items, loaded from
// a module's RT_MENU resources or built in code, and pop-up menus tracked
// with TrackPopupMenu(Ex).
//
// Menus are process-wide objects usable from any thread. DestroyMenu (and
// DeleteMenu of a pop-up item) destroys the pop-ups below as well;
// RemoveMenu leaves them. MF_BYCOMMAND looks through the pop-ups below too.
//
// TrackPopupMenu runs a modal loop on the calling thread: the owner gets
// WM_ENTERMENULOOP and WM_INITMENUPOPUP (not with TPM_NONOTIFY); the menu
// shows in a window of its own (class "#32768", never activated) that holds
// the mouse capture, and the choice comes from a chooser set with
// qx::SetMenuChooser or, without one, from input: Up and Down move the
// highlight over the items (separators are passed over), Right opens a
// pop-up item and Left closes it, Enter chooses (a grayed or disabled item
// closes the menu without a choice), Esc closes one level, a letter chooses
// the item it is the '&' mnemonic of, and the mouse highlights and chooses
// on button-up (either button with TPM_RIGHTBUTTON); a click outside the
// menu closes it, as do WM_CANCELMODE, EndMenu, WM_QUIT (posted again) and
// the owner's destruction. Other messages are dispatched meanwhile; when
// the queue runs empty the owner gets WM_ENTERIDLE (MSGF_MENU, the menu
// window) once until something comes (not with TPM_NONOTIFY). With
// TPM_RETURNCMD the chosen command is returned (0 for none); without it the
// command is posted to the owner as WM_COMMAND and the result is TRUE. A
// menu without items returns at once with no choice.

#include <functional>

#include "libs/platform/resource.h"
#include "libs/platform/window.h"

#define MF_STRING 0x0000u
#define MF_ENABLED 0x0000u
#define MF_UNCHECKED 0x0000u
#define MF_BYCOMMAND 0x0000u
#define MF_BITMAP 0x0004u
#define MF_HILITE 0x0080u
#define MF_OWNERDRAW 0x0100u
#define MF_RADIOCHECK 0x0200u
#define MF_BYPOSITION 0x0400u
#define MF_DEFAULT 0x1000u

#define TPM_LEFTBUTTON 0x0000u
#define TPM_RIGHTBUTTON 0x0002u
#define TPM_LEFTALIGN 0x0000u
#define TPM_CENTERALIGN 0x0004u
#define TPM_RIGHTALIGN 0x0008u
#define TPM_TOPALIGN 0x0000u
#define TPM_VCENTERALIGN 0x0010u
#define TPM_BOTTOMALIGN 0x0020u
#define TPM_NONOTIFY 0x0080u
#define TPM_RETURNCMD 0x0100u
#define TPM_HORPOSANIMATION 0x0400u
#define TPM_HORNEGANIMATION 0x0800u
#define TPM_VERPOSANIMATION 0x1000u
#define TPM_VERNEGANIMATION 0x2000u
#define TPM_NOANIMATION 0x4000u

#define ERROR_INVALID_MENU_HANDLE 1401L
#define ERROR_POPUP_ALREADY_ACTIVE 1446L
#define ERROR_MENU_ITEM_NOT_FOUND 1456L

#define SC_KEYMENU 0xF100

struct TPMPARAMS {
  UINT cbSize;
  RECT rcExclude;
};
using LPTPMPARAMS = TPMPARAMS*;

QX_EXPORT HMENU CreateMenu();
QX_EXPORT HMENU CreatePopupMenu();
QX_EXPORT BOOL DestroyMenu(HMENU menu);
QX_EXPORT BOOL IsMenu(HMENU menu);
// `item` is the command id, or the HMENU of a pop-up with MF_POPUP.
QX_EXPORT BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR item, LPCSTR text);
// Inserts before the item at `position` (MF_BYPOSITION; -1 or past the end
// appends) or before the item with that command (MF_BYCOMMAND).
QX_EXPORT BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCSTR text);
QX_EXPORT BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCSTR text);
QX_EXPORT BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
QX_EXPORT BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
// The previous state (MF_CHECKED or MF_UNCHECKED; MF_ENABLED, MF_GRAYED,
// MF_DISABLED), or (DWORD)-1 when there is no such item.
QX_EXPORT DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
QX_EXPORT BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);
// -1 (ERROR_INVALID_MENU_HANDLE) for a menu that does not exist.
QX_EXPORT int GetMenuItemCount(HMENU menu);
// (UINT)-1 for a pop-up item or a position out of range.
QX_EXPORT UINT GetMenuItemID(HMENU menu, int position);
// The text's length in bytes; with a buffer, at most maxCount - 1 bytes of
// it (never half a GBK character) and a NUL. 0 when there is no such item.
QX_EXPORT int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int maxCount, UINT flags);
// The item's MF_ flags (a pop-up's item count in bits 8-15), or (UINT)-1.
QX_EXPORT UINT GetMenuState(HMENU menu, UINT item, UINT flags);
QX_EXPORT HMENU GetSubMenu(HMENU menu, int position);
// A module's RT_MENU resource as a menu; NULL with the resource's error.
QX_EXPORT HMENU LoadMenuA(HINSTANCE instance, LPCSTR name);
// The window's system menu (made on first use: Close), a menu the window
// owns; `revert` puts it back as it was made and returns NULL.
QX_EXPORT HMENU GetSystemMenu(HWND hwnd, BOOL revert);

QX_EXPORT BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                              const RECT* rect);
QX_EXPORT BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params);
// Closes the menu being tracked on the calling thread.
QX_EXPORT BOOL EndMenu();
// The screen rectangle of an item of a menu being shown; FALSE otherwise.
QX_EXPORT BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT item, LPRECT rect);

#define AppendMenu AppendMenuA
#define InsertMenu InsertMenuA
#define ModifyMenu ModifyMenuA
#define GetMenuString GetMenuStringA
#define LoadMenu LoadMenuA

namespace qx {
// Alt+Space: the system menu of the window's top-level window is tracked at
// its top-left corner; a choice is posted as WM_SYSCOMMAND.
QX_API void TrackSystemMenu(HWND hwnd);
// Picks the command of a tracked pop-up menu instead of input: the command
// id, or 0 for none (an id that is not an enabled command of the menu counts
// as none). It runs on the tracking thread after WM_INITMENUPOPUP.
using MenuChooser = std::function<UINT(HWND owner, HMENU menu, POINT at, UINT flags)>;
// An empty function restores tracking with input.
QX_API void SetMenuChooser(MenuChooser chooser);
}  // namespace qx
