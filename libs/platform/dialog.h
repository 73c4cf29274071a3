#pragma once
// Dialogs: the dialog manager over templates from a module's resources
// (RT_DIALOG) or built in code (qx::DialogTemplate of libs/platform/resource.h),
// modeless and modal dialogs, the default dialog procedure and keyboard
// navigation (IsDialogMessage).
//
// A dialog is a window of the dialog class "#32770" (or the template's
// class) whose procedure is DefDlgProc: it calls the dialog procedure
// stored at DWLP_DLGPROC and does the default processing for what that
// leaves (FALSE): WM_CLOSE posts WM_COMMAND IDCANCEL (unless a Cancel button
// is disabled), activation saves and restores the focus control, DM_GETDEFID
// and DM_SETDEFID keep the default push button, WM_NEXTDLGCTL moves the
// focus. What a dialog procedure answers goes back as its result for
// WM_INITDIALOG, WM_CTLCOLOR* and the *TOITEM messages, and from
// DWLP_MSGRESULT for the others.
//
// Creation: sizes in dialog units, converted with the base units of the
// template's font (DS_SETFONT; the system font otherwise); coordinates of a
// pop-up dialog count from its owner's client area (DS_CENTER centres it
// over the owner). The controls are made in template order, which is their
// tab and z-order; a control whose class does not exist fails the dialog.
// Group boxes then go below the other controls (controls/button.h).
// Then WM_SETFONT, and WM_INITDIALOG with the first tab stop: when it
// answers TRUE that control gets the focus. A template with WS_VISIBLE is
// shown. DialogBoxParam disables the owner (the top-level window of the
// parent given), shows the dialog and runs a modal loop until EndDialog;
// the dialog is destroyed and the owner enabled again before it returns.
// When the loop's queue runs empty the owner gets WM_ENTERIDLE
// (MSGF_DIALOGBOX, the dialog) once until something comes (not with
// DS_NOIDLEMSG).
// A dialog destroyed without EndDialog ends its loop with 0; WM_QUIT ends
// the loop and is posted again.
//
// IsDialogMessage, for messages to the dialog or its descendants: Tab and
// Shift+Tab move through the WS_TABSTOP controls (visible and enabled; into
// controls with WS_EX_CONTROLPARENT), the arrow keys through the group
// (WS_GROUP starts one; an automatic radio button is clicked as it gets
// the focus), Enter sends WM_COMMAND for the focused push button, else the
// default button (DM_GETDEFID), else IDOK; Esc sends WM_COMMAND IDCANCEL. A
// control keeps the keys its WM_GETDLGCODE asks for. Every other message is
// translated and dispatched. Moving the focus to a push button makes it
// the default one while it has the focus.

#include "libs/platform/msgbox.h"
#include "libs/platform/resource.h"
#include "libs/platform/window.h"

using DLGPROC = INT_PTR (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

#define DLGWINDOWEXTRA 30
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16

#define DS_ABSALIGN 0x01u
#define DS_SYSMODAL 0x02u
#define DS_LOCALEDIT 0x20u
#define DS_SETFONT 0x40u
#define DS_MODALFRAME 0x80u
#define DS_NOIDLEMSG 0x100u
#define DS_SETFOREGROUND 0x200u
#define DS_3DLOOK 0x0004u
#define DS_FIXEDSYS 0x0008u
#define DS_NOFAILCREATE 0x0010u
#define DS_CONTROL 0x0400u
#define DS_CENTER 0x0800u
#define DS_CENTERMOUSE 0x1000u
#define DS_CONTEXTHELP 0x2000u
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B

#define WM_NEXTDLGCTL 0x0028
#define WM_CTLCOLORMSGBOX 0x0132
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORSCROLLBAR 0x0137
#define WM_COMPAREITEM 0x0039
#define WM_VKEYTOITEM 0x002E
#define WM_CHARTOITEM 0x002F
#define WM_QUERYDRAGICON 0x0037

// WM_GETDLGCODE answers.
#define DLGC_WANTARROWS 0x0001u
#define DLGC_WANTTAB 0x0002u
#define DLGC_WANTALLKEYS 0x0004u
#define DLGC_WANTMESSAGE 0x0004u
#define DLGC_HASSETSEL 0x0008u
#define DLGC_DEFPUSHBUTTON 0x0010u
#define DLGC_UNDEFPUSHBUTTON 0x0020u
#define DLGC_RADIOBUTTON 0x0040u
#define DLGC_WANTCHARS 0x0080u
#define DLGC_STATIC 0x0100u
#define DLGC_BUTTON 0x2000u

#define WC_DIALOG "#32770"

// NULL with the resource's error for a template that does not exist, the
// window's error for one that cannot be made.
QX_EXPORT HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc,
                                  LPARAM initParam);
// EndDialog's result; -1 when the dialog could not be made, 0 when it was
// destroyed without EndDialog.
QX_EXPORT INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc,
                                  LPARAM initParam);
// Ends a modal dialog's loop (or hides a modeless one): the owner is enabled
// again and the dialog hidden at once; the last result given counts. FALSE
// (ERROR_INVALID_WINDOW_HANDLE) for a window that is not a dialog.
QX_EXPORT BOOL EndDialog(HWND dialog, INT_PTR result);
QX_EXPORT LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
QX_EXPORT BOOL IsDialogMessageA(HWND dialog, LPMSG msg);
// A direct child with the id.
QX_EXPORT HWND GetDlgItem(HWND dialog, int id);
QX_EXPORT int GetDlgCtrlID(HWND control);
QX_EXPORT BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
QX_EXPORT UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);
QX_EXPORT LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
// The next (previous) tab stop after `control`, wrapping; the first (last)
// for NULL; `control` itself when it is the only one; NULL when there is none.
QX_EXPORT HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
QX_EXPORT HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);
// Dialog units to pixels, by the dialog's font.
QX_EXPORT BOOL MapDialogRect(HWND dialog, LPRECT rect);
// The system font's base units: MAKELONG(width, height).
QX_EXPORT LONG GetDialogBaseUnits();

#define CreateDialogParam CreateDialogParamA
#define DialogBoxParam DialogBoxParamA
#define DefDlgProc DefDlgProcA
#define IsDialogMessage IsDialogMessageA
#define SetDlgItemText SetDlgItemTextA
#define GetDlgItemText GetDlgItemTextA
#define SendDlgItemMessage SendDlgItemMessageA

namespace qx {
// The same for a template built in code (borrowed for the call).
QX_API HWND CreateDialogIndirect(HINSTANCE instance, const DialogTemplate& tmpl, HWND parent, DLGPROC proc,
                                 LPARAM initParam);
QX_API INT_PTR DialogBoxIndirect(HINSTANCE instance, const DialogTemplate& tmpl, HWND parent, DLGPROC proc,
                                 LPARAM initParam);
// The template a module's RT_DIALOG resource holds; false (with the
// resource's error) when there is none or it is damaged.
QX_API bool LoadDialogTemplate(HINSTANCE instance, LPCSTR name, DialogTemplate* out);
}  // namespace qx
