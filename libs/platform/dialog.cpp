// The dialog manager: dialog creation from templates, the modal loop,
// DefDlgProc and IsDialogMessage.

#include "libs/platform/dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "libs/platform/controls/button.h"
#include "libs/platform/controls/edit.h"
#include "libs/platform/dialog_internal.h"
#include "libs/platform/error.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/system_classes.h"
#include "libs/platform/window_state.h"

namespace qx {

namespace {

// What the dialog manager keeps for each dialog. Shared: a modal loop
// keeps its dialog's record while the window may go.
struct DialogInfo {
  HFONT font = nullptr;  // the template's font; NULL: the system font
  bool ownFont = false;  // made from the template: deleted with the dialog
  int baseX = 8;         // base units of the font
  int baseY = 16;        //
  UINT defId = 0;        // DM_SETDEFID; 0: none set
  // The control that had the focus when the dialog was last deactivated or hidden. The handle may
  // be stale, so RestoreFocus checks it before use.
  HWND savedFocus = nullptr;
  // Set once by EndDialog and never cleared; the modal loop tests it before each message.
  bool ended = false;
  INT_PTR result = 0;
  HWND owner = nullptr;  // the owner a modal loop disabled
  // True while this record owes the owner an EnableWindow. EndDialog and RunModal both pay it and
  // clear the flag first, so the owner is enabled once.
  bool ownerDisabled = false;
};

// Dialog windows mapped to their records, from just after the window is created until
// WM_NCDESTROY. The lock guards the map, not the fields of a record, and is not held while
// messages are sent, because the handlers come back here through Info.
struct DialogTable {
  std::mutex lock;
  std::unordered_map<HWND, std::shared_ptr<DialogInfo>> dialogs;  // lock
};

DialogTable& Table() {
  static DialogTable* table = new DialogTable;  // never destroyed: used by threads at exit
  return *table;
}

// Returns a shared reference, so a record stays valid for its user even when a message sent
// meanwhile destroys the dialog. Null before MakeDialog has entered the window and after
// WM_NCDESTROY.
std::shared_ptr<DialogInfo> Info(HWND dialog) {
  DialogTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.dialogs.find(dialog);
  return it == t.dialogs.end() ? nullptr : it->second;
}

// Base units of a font: the average width of the letters and the height.
void BaseUnits(HFONT font, int* x, int* y) {
  *x = 8;
  *y = 16;
  // With no screen DC, or when a measurement below fails, the 8 by 16 set above stands, so callers
  // get usable units in either case.
  HDC dc = GetDC(nullptr);
  if (!dc) return;
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE size{};
  TEXTMETRICA tm{};
  // The width of 52 letters divided by 26 is twice the average; adding 1 before halving rounds it
  // to the nearest pixel. A width of 338 gives 13, then 14 / 2 = 7 for an average of 6.5.
  if (GetTextExtentPoint32A(dc, kLetters, 52, &size) && GetTextMetricsA(dc, &tm) && size.cx > 0) {
    *x = static_cast<int>((size.cx / 26 + 1) / 2);
    *y = static_cast<int>(tm.tmHeight);
  }
  // The old font goes back before the DC is released, so the caller's font is no longer selected
  // anywhere and can be deleted.
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
}

// A horizontal base unit is 4 dialog units and a vertical one 8. Edges are converted, not sizes,
// so controls that share an edge still meet after rounding: with baseX 6, left 5 becomes 7 and
// right 10 becomes 15, a width of 8. The 64-bit product keeps large coordinates from overflowing.
RECT ToPixels(const RECT& dlu, int baseX, int baseY) {
  auto x = [&](LONG v) { return static_cast<LONG>(static_cast<int64_t>(v) * baseX / 4); };
  auto y = [&](LONG v) { return static_cast<LONG>(static_cast<int64_t>(v) * baseY / 8); };
  return RECT{x(dlu.left), y(dlu.top), x(dlu.right), y(dlu.bottom)};
}

// Asks a control what it is and which keys it wants. Without a message the question is general;
// IsDialogMessageA passes the key and message so that the control can decide for that key.
UINT DlgCode(HWND hwnd, WPARAM key = 0, const MSG* msg = nullptr) {
  return static_cast<UINT>(SendMessageA(hwnd, WM_GETDLGCODE, key, reinterpret_cast<LPARAM>(msg)));
}

bool IsGroupBox(HWND hwnd) {
  char name[16] = {};
  GetClassNameA(hwnd, name, sizeof name);
  // The button type is a number in the low style bits, not a set of flags, so it is masked out and
  // compared whole.
  return std::strcmp(name, WC_BUTTON) == 0 && (GetWindowLongA(hwnd, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
}

// Goes by the control's own answer rather than its class, so any control that reports one of the
// two push button codes takes part in the default button handling.
bool IsPushButton(HWND hwnd) {
  return (DlgCode(hwnd) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

// The focus goes to a control as the dialog manager gives it: an edit's
// text is selected.
void DlgSetFocus(HWND control) {
  if (DlgCode(control) & DLGC_HASSETSEL) SendMessageA(control, EM_SETSEL, 0, -1);
  SetFocus(control);
}

// The default look follows the focus: a focused push button is the default
// button, and otherwise the dialog's default (DM_GETDEFID) is.
void SetDefaultButton(HWND dialog, HWND focus) {
  HWND wanted = nullptr;
  if (focus && IsPushButton(focus)) {
    wanted = focus;
  } else {
    // The dialog's own default is asked for by message, so a dialog procedure may answer it. The
    // focus never changes the stored id, which is how the default look returns once the focus
    // leaves a push button.
    const LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
    if (HIWORD(def) == DC_HASDEFID) wanted = GetDlgItem(dialog, LOWORD(def));
    if (wanted && !IsPushButton(wanted)) wanted = nullptr;
  }
  // The old default loses its look before the new one gains it, so two buttons do not show it
  // together. A button that already has the right look is not restyled.
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const UINT code = DlgCode(child);
    if ((code & DLGC_DEFPUSHBUTTON) && child != wanted) SendMessageA(child, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  }
  if (wanted && (DlgCode(wanted) & DLGC_UNDEFPUSHBUTTON)) {
    SendMessageA(wanted, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  }
}

// A control that can take the focus: its own WS_VISIBLE and not WS_DISABLED
// (a dialog not shown yet has usable controls).
bool Usable(HWND hwnd) {
  const auto style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

bool ControlParent(HWND hwnd) {
  return (GetWindowLongA(hwnd, GWL_EXSTYLE) & static_cast<LONG>(WS_EX_CONTROLPARENT)) != 0;
}

// The controls of a dialog in tab order: its children in z-order, and the
// children of children that hold controls (WS_EX_CONTROLPARENT) in place
// of them.
void CollectControls(HWND parent, std::vector<HWND>* out, int depth) {
  // Bounds the recursion: the dialog is depth 0, and containers nested deeper than 8 add nothing
  // to the list.
  if (depth > 8) return;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    // A usable container is replaced by its children and is not listed itself. A hidden or
    // disabled one is listed as a plain control, which keeps its children out of reach; the Usable
    // tests of the callers then pass over it.
    if (ControlParent(child) && Usable(child)) {
      CollectControls(child, out, depth + 1);
    } else {
      out->push_back(child);
    }
  }
}

bool IsTabStop(HWND hwnd) {
  return Usable(hwnd) && (GetWindowLongA(hwnd, GWL_STYLE) & static_cast<LONG>(WS_TABSTOP));
}

void SaveFocus(HWND dialog, DialogInfo& info) {
  HWND focus = GetFocus();
  // When the focus is outside the dialog, the control saved earlier is kept.
  if (focus && IsChild(dialog, focus)) info.savedFocus = focus;
}

void RestoreFocus(HWND dialog, DialogInfo& info) {
  HWND target = info.savedFocus;
  // The saved control may have been destroyed, moved elsewhere, hidden or disabled since; the
  // first tab stop then takes its place.
  if (!target || !IsWindow(target) || !IsChild(dialog, target) || !Usable(target)) {
    target = GetNextDlgTabItem(dialog, nullptr, FALSE);
  }
  if (target) DlgSetFocus(target);
}

// Runs the dialog procedure and sorts out its two ways of answering. A nonzero return sets
// *handled, and DefDlgProcA then skips its default processing.
LRESULT RunDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(dialog, DWLP_DLGPROC));
  *handled = false;
  // There is no procedure while the window is being created, nor for dialogs made with an attach
  // function; all their messages get the default processing.
  if (!proc) return 0;
  // Cleared first, so a procedure that returns TRUE without setting a result answers 0 and not
  // what an earlier message left.
  SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
  INT_PTR result = 0;
  try {
    result = proc(dialog, message, wParam, lParam);
  } catch (...) {
    // The exception stops here and result is still 0, so the message counts as not handled and
    // gets the default processing.
    std::fprintf(stderr, "dialog procedure of %p threw on message 0x%04x\n", static_cast<void*>(dialog),
                 message);
  }
  *handled = result != 0;
  switch (message) {
    // For these messages the return value is itself the answer, such as a brush or an index, and
    // DWLP_MSGRESULT is not read.
    case WM_INITDIALOG:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
      return result;
    default:
      // The procedure may have destroyed the dialog, and its window words cannot be read after
      // that.
      return result && IsWindow(dialog) ? GetWindowLongPtrA(dialog, DWLP_MSGRESULT) : 0;
  }
}

// Carries the caller's function through the hook's void pointer. It is borrowed and lives on
// MakeDialog's stack, so the hook must be cleared before MakeDialog returns.
struct AttachContext {
  const std::function<void(HWND)>* attach;
};

void AttachHook(HWND hwnd, void* context) {
  (*static_cast<AttachContext*>(context)->attach)(hwnd);
}

// Makes the dialog window and its controls and runs WM_INITDIALOG.
HWND MakeDialog(HINSTANCE instance, const DialogTemplate& tmpl, HWND parent, DLGPROC proc, LPARAM initParam,
                const std::function<void(HWND)>* attach, bool modal) {
  EnsureSystemClasses();
  auto info = std::make_shared<DialogInfo>();
  if (tmpl.style & DS_SETFONT) {
    LOGFONTA lf{};
    // Points to pixels at 96 dpi, rounded to nearest: 8 points give (768 + 36) / 72 = 11. The
    // negative sign asks for character height rather than cell height.
    lf.lfHeight = -static_cast<LONG>((tmpl.pointSize * 96 + 36) / 72);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", tmpl.face.c_str());
    info->font = CreateFontIndirectA(&lf);
    info->ownFont = info->font != nullptr;
  }
  BaseUnits(info->font, &info->baseX, &info->baseY);
  DWORD style = tmpl.style;
  DWORD exStyle = tmpl.exStyle;
  // A dialog that serves as a page inside another loses its caption and lets the outer dialog's
  // tab order run through its controls.
  if (style & DS_CONTROL) {
    style &= ~(WS_CAPTION | WS_SYSMENU);
    exStyle |= WS_EX_CONTROLPARENT;
  }
  // A modal dialog must be a top-level window: as a child it would get no input once RunModal
  // disables its owner.
  if (modal) style &= ~WS_CHILD;
  RECT r = ToPixels(tmpl.rect, info->baseX, info->baseY);
  HWND owner = parent;
  if (!(style & WS_CHILD) && parent) {
    // A pop-up counts from its owner's client area.
    POINT origin{0, 0};
    ClientToScreen(parent, &origin);
    OffsetRect(&r, origin.x, origin.y);
    if (style & DS_CENTER) {
      RECT around{};
      GetWindowRect(parent, &around);
      // Moves the dialog by the distance between the two centres. An owner from 100 to 500 and a
      // dialog from 0 to 200 give (600 - 200) / 2 = 200, so the dialog spans 200 to 400.
      OffsetRect(&r, (around.left + around.right - r.left - r.right) / 2,
                 (around.top + around.bottom - r.top - r.bottom) / 2);
    }
  } else if ((style & DS_CENTER) && !(style & WS_CHILD)) {
    OffsetRect(&r, (GetSystemMetrics(SM_CXSCREEN) - r.left - r.right) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - r.top - r.bottom) / 2);
  }
  const char* className = tmpl.className.empty() ? WC_DIALOG : tmpl.className.c_str();
  AttachContext context{attach};
  if (attach) SetCreateHook(&AttachHook, &context);
  // WS_VISIBLE is held back so that the dialog does not appear before its controls exist and
  // WM_INITDIALOG has run; the end of this function shows it.
  HWND dialog = CreateWindowExA(exStyle, className, tmpl.caption.c_str(), style & ~WS_VISIBLE, r.left, r.top,
                                r.right - r.left, r.bottom - r.top, owner, nullptr, instance, nullptr);
  // Cleared at once, on failure too, so that the controls made below do not reach the hook.
  SetCreateHook(nullptr, nullptr);
  if (!dialog) {
    // No record is in the table yet, so the font is deleted here. From the next step on,
    // WM_NCDESTROY does it.
    if (info->ownFont) DeleteObject(info->font);
    return nullptr;
  }
  {
    DialogTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.dialogs[dialog] = info;
  }
  // Set after creation, so the dialog procedure does not see messages such as WM_CREATE;
  // WM_SETFONT can be its first.
  SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  if (info->font) SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(info->font), FALSE);
  for (const DialogItemTemplate& item : tmpl.items) {
    const RECT c = ToPixels(item.rect, info->baseX, info->baseY);
    HWND control =
        CreateWindowExA(item.exStyle | WS_EX_NOPARENTNOTIFY, item.className.c_str(), item.text.c_str(),
                        item.style | WS_CHILD, c.left, c.top, c.right - c.left, c.bottom - c.top, dialog,
                        reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id)), instance, nullptr);
    if (!control) {
      // DestroyWindow may change the last error, so the reason the control failed is kept across
      // it. The destruction also removes the record and the font through WM_NCDESTROY.
      const DWORD error = GetLastError();
      DestroyWindow(dialog);
      SetLastError(error);
      return nullptr;
    }
    if (info->font) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(info->font), FALSE);
    // The dialog's default button: the last one made with the default style.
    if (DlgCode(control) & DLGC_DEFPUSHBUTTON) info->defId = item.id;
  }
  // Group boxes go below the controls they enclose (see controls/button.h).
  std::vector<HWND> boxes;
  // The boxes are collected first because moving one changes the sibling order this loop walks.
  // Sending each to the bottom in turn keeps their order among themselves.
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (IsGroupBox(child)) boxes.push_back(child);
  }
  for (HWND box : boxes) SetWindowPos(box, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
  // FALSE means the procedure has placed the focus itself, so it is left alone.
  const LRESULT setFocus = SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), initParam);
  // The procedure may destroy the dialog during WM_INITDIALOG; callers then get the same NULL as
  // for a failed creation.
  if (!IsWindow(dialog)) return nullptr;
  if (setFocus && first && IsWindow(first)) {
    DlgSetFocus(first);
    SetDefaultButton(dialog, first);
  }
  if ((tmpl.style & WS_VISIBLE) && !IsWindowVisible(dialog)) ShowWindow(dialog, SW_SHOWNORMAL);
  return IsWindow(dialog) ? dialog : nullptr;
}

HWND TopLevelOf(HWND hwnd) {
  while (hwnd && (GetWindowLongA(hwnd, GWL_STYLE) & static_cast<LONG>(WS_CHILD))) hwnd = GetParent(hwnd);
  return hwnd;
}

// Runs a dialog from creation to destruction and returns EndDialog's result. An invalid parent
// gives 0, a dialog that could not be made -1. preTranslate sees each message first, and true
// means it has dealt with it; it must not be empty, since the loop calls it unchecked.
INT_PTR RunModal(HINSTANCE instance, const DialogTemplate& tmpl, HWND parent, DLGPROC proc, LPARAM initParam,
                 const std::function<void(HWND)>* attach,
                 const std::function<bool(HWND, MSG&)>& preTranslate) {
  if (parent && !IsWindow(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The owner is the top-level window, so the template's coordinates and DS_CENTER count from that
  // and not from the child passed in.
  HWND owner = TopLevelOf(parent);
  HWND dialog = MakeDialog(instance, tmpl, owner, proc, initParam, attach, true);
  if (!dialog) return -1;
  // Held for the whole loop: ended and result are still needed after the window and its table
  // entry are gone.
  std::shared_ptr<DialogInfo> info = Info(dialog);
  if (!info) return -1;
  // An owner that is already disabled, say by an outer modal dialog, is not recorded, so this loop
  // will not enable it too early. If EndDialog was called in WM_INITDIALOG, the owner is not
  // disabled at all.
  if (owner && IsWindowEnabled(owner) && !info->ended) {
    info->owner = owner;
    info->ownerDisabled = true;
    EnableWindow(owner, FALSE);
  }
  if (!info->ended) {
    ShowWindow(dialog, SW_SHOWNORMAL);
    UpdateWindow(dialog);
  }
  bool idle = false;
  const bool idleMessages = !(tmpl.style & DS_NOIDLEMSG);
  while (!info->ended && IsWindow(dialog)) {
    MSG msg;
    // Looks without removing, just to learn whether the queue is empty; GetMessageA below takes
    // the message or waits for one.
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      // Nothing to do: the owner hears of it once, as on Windows.
      if (!idle && idleMessages && owner && IsWindow(owner)) {
        idle = true;
        SendMessageA(owner, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(dialog));
        // The owner's handler may have ended the dialog or posted messages, so the loop condition
        // and the queue are checked again before waiting.
        continue;
      }
    } else {
      idle = false;
    }
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // WM_QUIT belongs to the loops outside as well, so it is posted again with its exit code. A
      // failed GetMessageA (-1) just ends this loop.
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (preTranslate(dialog, msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // Still set when the loop ended without EndDialog. The owner must be enabled before the dialog
  // is destroyed, or the system could not activate it and would turn to another window.
  if (info->ownerDisabled) {
    info->ownerDisabled = false;
    if (IsWindow(info->owner)) EnableWindow(info->owner, TRUE);
  }
  const INT_PTR result = info->ended ? info->result : 0;
  if (IsWindow(dialog)) DestroyWindow(dialog);
  return result;
}

}  // namespace

bool LoadDialogTemplate(HINSTANCE instance, LPCSTR name, DialogTemplate* out) {
  HRSRC resource = FindResourceA(instance, name, RT_DIALOG);
  if (!resource) return false;
  const void* data = LockResource(LoadResource(instance, resource));
  // The resource's size goes along with its data as the limit for reading. An unreadable template
  // sets ERROR_BAD_FORMAT, while a missing one keeps the error from FindResourceA.
  if (!data || !ReadDialogTemplate(data, SizeofResource(instance, resource), out)) {
    SetLastError(ERROR_BAD_FORMAT);
    return false;
  }
  return true;
}

HWND CreateDialogIndirect(HINSTANCE instance, const DialogTemplate& tmpl, HWND parent, DLGPROC proc,
                          LPARAM initParam) {
  if (parent && !IsWindow(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return MakeDialog(instance, tmpl, parent, proc, initParam, nullptr, false);
}

INT_PTR DialogBoxIndirect(HINSTANCE instance, const DialogTemplate& tmpl, HWND parent, DLGPROC proc,
                          LPARAM initParam) {
  return RunModal(instance, tmpl, parent, proc, initParam, nullptr,
                  [](HWND dialog, MSG& msg) { return IsDialogMessageA(dialog, &msg) != FALSE; });
}

INT_PTR RunModalDialog(HINSTANCE instance, const DialogTemplate& tmpl, HWND parent,
                       const std::function<void(HWND)>& attach,
                       const std::function<bool(HWND dialog, MSG& msg)>& preTranslate) {
  // No dialog procedure is given: DefDlgProcA does its default processing alone, and the caller
  // hooks in through attach and preTranslate.
  return RunModal(instance, tmpl, parent, nullptr, 0, &attach, preTranslate);
}

HWND CreateDialogAttached(HINSTANCE instance, const DialogTemplate& tmpl, HWND parent,
                          const std::function<void(HWND)>& attach) {
  if (parent && !IsWindow(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return MakeDialog(instance, tmpl, parent, nullptr, 0, &attach, false);
}

void RegisterDialogClass() {
  WNDCLASSA wc{};
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS | CS_SAVEBITS;
  wc.lpfnWndProc = &DefDlgProcA;
  // Room for the three 8-byte slots at 0, 8 and 16. A template that names its own class needs the
  // same space, because MakeDialog stores the procedure at DWLP_DLGPROC.
  wc.cbWndExtra = DLGWINDOWEXTRA;
  // A system colour is passed as its index plus 1, so that index 0 is not taken for no brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_3DFACE + 1));
  wc.lpszClassName = WC_DIALOG;
  RegisterClassA(&wc);
}

}  // namespace qx

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc,
                        LPARAM initParam) {
  qx::DialogTemplate tmpl;
  if (!qx::LoadDialogTemplate(instance, templateName, &tmpl)) return nullptr;
  return qx::CreateDialogIndirect(instance, tmpl, parent, proc, initParam);
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc,
                        LPARAM initParam) {
  qx::DialogTemplate tmpl;
  if (!qx::LoadDialogTemplate(instance, templateName, &tmpl)) return -1;
  return qx::DialogBoxIndirect(instance, tmpl, parent, proc, initParam);
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  std::shared_ptr<qx::DialogInfo> info = qx::Info(dialog);
  if (!info || !IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Stored before the ended test, so a later call still replaces the result while the steps below
  // run once.
  info->result = result;
  if (info->ended) return TRUE;
  info->ended = true;
  // The owner first, so that hiding the dialog activates it.
  if (info->ownerDisabled) {
    info->ownerDisabled = false;
    if (IsWindow(info->owner)) EnableWindow(info->owner, TRUE);
  }
  ShowWindow(dialog, SW_HIDE);
  PostMessageA(dialog, WM_NULL, 0, 0);  // wakes the modal loop
  return TRUE;
}

LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  bool handled = false;
  const LRESULT answer = qx::RunDialogProc(dialog, message, wParam, lParam, &handled);
  if (handled) return answer;
  // Looked up after the dialog procedure has run, since that may have destroyed the dialog; it is
  // also null while the window is being created, hence the tests below.
  std::shared_ptr<qx::DialogInfo> info = qx::Info(dialog);
  switch (message) {
    case WM_INITDIALOG:
      return 0;
    case WM_ACTIVATE:
      if (info) {
        if (LOWORD(wParam) != WA_INACTIVE) {
          qx::RestoreFocus(dialog, *info);
        } else {
          qx::SaveFocus(dialog, *info);
        }
      }
      return 0;
    case WM_SETFOCUS:
      if (info) qx::RestoreFocus(dialog, *info);
      return 0;
    case WM_SHOWWINDOW:
      if (!wParam && info) qx::SaveFocus(dialog, *info);
      return DefWindowProcA(dialog, message, wParam, lParam);
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(dialog, IDCANCEL);
      if (!cancel || IsWindowEnabled(cancel)) {
        // Posted, not sent, so the close message has returned before the command can end the
        // dialog. Without a Cancel button the command still goes out, with a null control.
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      }
      return 0;
    }
    case WM_NEXTDLGCTL: {
      // lParam chooses the meaning of wParam: nonzero makes it the handle of the control to focus,
      // zero makes it the direction, with nonzero for the previous tab stop.
      HWND target =
          lParam ? reinterpret_cast<HWND>(wParam) : GetNextDlgTabItem(dialog, GetFocus(), wParam != 0);
      if (target && IsWindow(target)) {
        qx::DlgSetFocus(target);
        qx::SetDefaultButton(dialog, target);
      }
      return 0;
    }
    case DM_GETDEFID: {
      // The high word tells a found id from the plain 0 that means none: id 1 comes back as 1 in
      // the low word and DC_HASDEFID in the high word. With no id stored, the first child that has
      // the default look counts.
      if (info && info->defId) return MAKELRESULT(info->defId, DC_HASDEFID);
      for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (qx::DlgCode(child) & DLGC_DEFPUSHBUTTON) return MAKELRESULT(GetDlgCtrlID(child), DC_HASDEFID);
      }
      return 0;
    }
    case DM_SETDEFID:
      if (info) {
        info->defId = static_cast<UINT>(wParam);
        // Updates the look at once, though a focused push button keeps it until the focus moves
        // on.
        qx::SetDefaultButton(dialog, GetFocus());
      }
      return TRUE;
    case WM_GETFONT:
      return info ? reinterpret_cast<LRESULT>(info->font) : 0;
    case WM_NCDESTROY: {
      std::shared_ptr<qx::DialogInfo> gone;
      {
        qx::DialogTable& t = qx::Table();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.dialogs.find(dialog);
        if (it != t.dialogs.end()) {
          // Keeps the record alive past the erase, so that the font is deleted after the lock is
          // released.
          gone = it->second;
          t.dialogs.erase(it);
        }
      }
      if (gone && gone->ownFont) {
        DeleteObject(gone->font);
        gone->ownFont = false;
      }
      return DefWindowProcA(dialog, message, wParam, lParam);
    }
    default:
      return DefWindowProcA(dialog, message, wParam, lParam);
  }
}

BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
  if (!msg || !IsWindow(dialog)) return FALSE;
  // FALSE leaves the message to the caller's own dispatch. TRUE means it has been fully dealt with
  // here and must not be dispatched again.
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  if (msg->message == WM_KEYDOWN) {
    const UINT code = qx::DlgCode(msg->hwnd, msg->wParam, msg);
    if (!(code & DLGC_WANTMESSAGE)) {
      switch (msg->wParam) {
        case VK_TAB:
          // Leaving the switch sends the key on to the control through the dispatch at the end.
          if (code & DLGC_WANTTAB) break;
          SendMessageA(dialog, WM_NEXTDLGCTL, (GetKeyState(VK_SHIFT) & 0x8000) ? 1 : 0, 0);
          return TRUE;
        case VK_RIGHT:
        case VK_DOWN:
        case VK_LEFT:
        case VK_UP: {
          if (code & DLGC_WANTARROWS) break;
          const BOOL previous = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
          HWND next = GetNextDlgGroupItem(dialog, msg->hwnd, previous);
          // Equality, not a bit test: a control that reports anything beyond a plain radio button
          // takes the ordinary focus path below.
          if (next && qx::DlgCode(next, msg->wParam, msg) == (DLGC_BUTTON | DLGC_RADIOBUTTON)) {
            SetFocus(next);
            if ((GetWindowLongA(next, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON &&
                SendMessageA(next, BM_GETCHECK, 0, 0) != BST_CHECKED) {
              // The check moves with the focus. A button already checked is not clicked, so the
              // dialog gets no needless notification.
              SendMessageA(next, BM_CLICK, 0, 0);
            }
          } else if (next) {
            SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), 1);
          }
          return TRUE;
        }
        case VK_ESCAPE:
        case VK_CANCEL:
          SendMessageA(dialog, WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
          return TRUE;
        case VK_RETURN: {
          HWND focus = GetFocus();
          const LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
          // A focused button with the default look wins over the dialog's stored default, so Enter
          // presses the button the user sees as active.
          if (focus && IsChild(dialog, focus) && (qx::DlgCode(focus) & DLGC_DEFPUSHBUTTON)) {
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(focus), BN_CLICKED),
                         reinterpret_cast<LPARAM>(focus));
          } else if (HIWORD(def) == DC_HASDEFID) {
            HWND button = GetDlgItem(dialog, LOWORD(def));
            // A disabled default button swallows Enter: no command is sent, yet the key counts as
            // handled.
            if (!button || IsWindowEnabled(button)) {
              SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(LOWORD(def), BN_CLICKED),
                           reinterpret_cast<LPARAM>(button));
            }
          } else {
            SendMessageA(dialog, WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
          }
          return TRUE;
        }
        default:
          break;
      }
    }
  }
  TranslateMessage(msg);
  DispatchMessageA(msg);
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
  // With duplicate ids the first in z-order is found. An invalid dialog yields no children, and
  // the error below tells the two failures apart.
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (GetDlgCtrlID(child) == id) return child;
  }
  SetLastError(IsWindow(dialog) ? ERROR_CONTROL_ID_NOT_FOUND : ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

int GetDlgCtrlID(HWND control) {
  if (!IsWindow(control)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // For a window that is not a child, the id slot belongs to its menu, so it has no control id.
  if (!(GetWindowLongA(control, GWL_STYLE) & static_cast<LONG>(WS_CHILD))) return 0;
  return static_cast<int>(GetWindowLongPtrA(control, GWLP_ID));
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SetWindowTextA(control, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
  // Emptied first, so the caller has a terminated string even when the control does not exist.
  if (buffer && size > 0) buffer[0] = '\0';
  HWND control = GetDlgItem(dialog, id);
  if (!control || !buffer || size <= 0) return 0;
  return static_cast<UINT>(GetWindowTextA(control, buffer, size));
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SendMessageA(control, message, wParam, lParam) : 0;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  if (!IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::vector<HWND> controls;
  qx::CollectControls(dialog, &controls, 0);
  // Searching backwards is a forward search over the reversed list.
  if (previous) std::reverse(controls.begin(), controls.end());
  auto start = std::find(controls.begin(), controls.end(), control);
  const size_t n = controls.size();
  // An unknown or null control starts at the last index, so the first step lands on index 0: with
  // three controls, (2 + 1) % 3 = 0. An empty list makes n - 1 wrap, but the loop then does not
  // run.
  const size_t from = start == controls.end() ? n - 1 : static_cast<size_t>(start - controls.begin());
  // k runs up to n, so the search ends on the starting control and returns it if it is the one tab
  // stop.
  for (size_t k = 1; k <= n; ++k) {
    HWND candidate = controls[(from + k) % n];
    if (qx::IsTabStop(candidate)) return candidate;
  }
  return nullptr;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  if (!IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::vector<HWND> controls;
  qx::CollectControls(dialog, &controls, 0);
  auto at = std::find(controls.begin(), controls.end(), control);
  if (controls.empty()) return nullptr;
  // A control not in the list is treated as the first one, so its group is searched.
  if (at == controls.end()) at = controls.begin();
  // The group: from the WS_GROUP control at or before `control` to the one
  // before the next WS_GROUP control.
  auto isGroupStart = [](HWND h) {
    return (GetWindowLongA(h, GWL_STYLE) & static_cast<LONG>(WS_GROUP)) != 0;
  };
  auto first = at;
  while (first != controls.begin() && !isGroupStart(*first)) --first;
  auto last = at + 1;
  while (last != controls.end() && !isGroupStart(*last)) ++last;
  // With A, B, C, D where A and D carry WS_GROUP, starting at C gives the group A, B, C. The next
  // after C is index (2 + 1) % 3 = 0, which is A, so the arrows wrap within the group.
  std::vector<HWND> group(first, last);
  if (previous) std::reverse(group.begin(), group.end());
  auto self = std::find(group.begin(), group.end(), *at);
  const size_t n = group.size();
  const size_t from = static_cast<size_t>(self - group.begin());
  for (size_t k = 1; k <= n; ++k) {
    HWND candidate = group[(from + k) % n];
    // Unlike the Tab search this does not ask for WS_TABSTOP, since usually one radio button of a
    // group has it.
    if (qx::Usable(candidate)) return candidate;
  }
  return control;
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  std::shared_ptr<qx::DialogInfo> info = qx::Info(dialog);
  if (!info || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = qx::ToPixels(*rect, info->baseX, info->baseY);
  return TRUE;
}

LONG GetDialogBaseUnits() {
  // Measured on the first call and kept; initialization of a local static is thread-safe.
  static const LONG units = [] {
    int x = 8, y = 16;
    qx::BaseUnits(nullptr, &x, &y);
    return MAKELONG(x, y);
  }();
  return units;
}
