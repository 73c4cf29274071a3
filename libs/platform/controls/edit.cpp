// The "Edit" class, single line.

#include "libs/platform/controls/edit.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "libs/platform/controls/control_support.h"
#include "libs/platform/dialog.h"
#include "libs/platform/system_classes.h"

namespace qx {

namespace {

using controls::StateOf;

// Edits one line of GBK text, with a selection that runs from `anchor` to `caret`. EditProc offers
// each message to HandleCommon and then to small handlers: typing, deleting and EM_REPLACESEL meet
// in ReplaceSelection, while caret moves end in Moved. Text changes end in Changed, which also
// tells the parent. Positions are byte offsets that have to lie on character boundaries; TextX and
// PositionAt turn them into pixels and back. Paint draws the caret and the highlight itself, so a
// change shows only after an invalidate.
constexpr size_t kDefaultLimit = 32767;
constexpr size_t kLargestLimit = 0x7FFFFFFE;
// Painting, scrolling and hit testing share this margin in pixels; if they differed, a click would
// land beside the character aimed at.
constexpr int kInset = 3;

// The anchor may lie after the caret, as when selecting leftwards; SelStart and SelEnd give the
// two in text order.
struct EditState : controls::ControlState {
  std::string text;   // GBK
  size_t anchor = 0;  // where the selection began
  size_t caret = 0;   // its moving end
  size_t limit = kDefaultLimit;
  bool modified = false;
  bool dragging = false;
  char pendingLead = 0;  // the lead byte of a GBK character still waiting for its trail
  int scroll = 0;        // pixels of text scrolled out on the left

  size_t SelStart() const { return std::min(anchor, caret); }
  size_t SelEnd() const { return std::max(anchor, caret); }
};

DWORD StyleOf(HWND hwnd) {
  return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
}

// A position moved back onto a character boundary.
size_t Boundary(const std::string& text, size_t pos) {
  // With a two-byte character followed by 'a', position 1 goes back to 0, 2 stays, and anything
  // past 3 becomes 3.
  pos = std::min(pos, text.size());
  size_t at = 0;
  while (at < pos) {
    const size_t next = controls::NextCharEnd(text, at);
    if (next > pos) return at;
    at = next;
  }
  return at;
}

std::string Shown(HWND hwnd, const EditState& s) {
  if (StyleOf(hwnd) & ES_PASSWORD) {
    size_t chars = 0;
    // One star stands for a character, not for a byte.
    for (size_t at = 0; at < s.text.size(); at = controls::NextCharEnd(s.text, at)) ++chars;
    return std::string(chars, '*');
  }
  return s.text;
}

// The x of a text position in the shown text (before scrolling).
int TextX(HDC dc, HWND hwnd, const EditState& s, size_t pos) {
  std::string shown = Shown(hwnd, s);
  if (StyleOf(hwnd) & ES_PASSWORD) {
    // `pos` counts bytes of the real text and has to become a count of stars: after two GBK
    // characters, 4 becomes 2.
    size_t chars = 0;
    for (size_t at = 0; at < pos && at < s.text.size(); at = controls::NextCharEnd(s.text, at)) ++chars;
    pos = chars;
  }
  SIZE size{};
  GetTextExtentPoint32A(dc, shown.c_str(), static_cast<int>(std::min(pos, shown.size())), &size);
  return static_cast<int>(size.cx);
}

int AlignOffset(HDC dc, HWND hwnd, const EditState& s, int width) {
  const DWORD style = StyleOf(hwnd);
  if (!(style & (ES_CENTER | ES_RIGHT))) return 0;
  const int textWidth = TextX(dc, hwnd, s, s.text.size());
  // Text that fills the width starts at the left, where scrolling takes over.
  if (textWidth >= width) return 0;
  return (style & ES_RIGHT) ? width - textWidth : (width - textWidth) / 2;
}

// Keeps the caret in view.
void ScrollToCaret(HWND hwnd, EditState& s) {
  HDC dc = GetDC(hwnd);
  if (!dc) return;
  HGDIOBJ old = SelectObject(dc, controls::FontOr(s.font));
  RECT client;
  GetClientRect(hwnd, &client);
  const int width = std::max<int>(1, client.right - client.left - 2 * kInset);
  const int x = TextX(dc, hwnd, s, s.caret);
  // With a width of 100, the caret at 130 and no scroll yet, the scroll becomes 31 and the caret
  // shows at 99, the last visible column.
  if (x - s.scroll > width - 1) s.scroll = x - width + 1;
  if (x < s.scroll) s.scroll = x;
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
}

void Changed(HWND hwnd, EditState& s) {
  ScrollToCaret(hwnd, s);
  InvalidateRect(hwnd, nullptr, TRUE);
  // The parent's handlers run inside these calls and may read the control, so text, caret and
  // flags must be final before Changed is called.
  controls::NotifyCommand(hwnd, EN_UPDATE);
  controls::NotifyCommand(hwnd, EN_CHANGE);
}

void Moved(HWND hwnd, EditState& s) {
  ScrollToCaret(hwnd, s);
  InvalidateRect(hwnd, nullptr, TRUE);
}

// Replaces the selection; with `honourLimit` the insertion stops short of
// the limit (EN_MAXTEXT). Returns whether anything changed.
bool ReplaceSelection(HWND hwnd, EditState& s, std::string insert, bool honourLimit) {
  const DWORD style = StyleOf(hwnd);
  for (size_t i = 0; i < insert.size(); ++i) {
    // Case mapping steps over both bytes of a GBK character: the second can be an ASCII letter,
    // and changing it would make a different character.
    if (controls::IsLeadByte(insert[i]) && i + 1 < insert.size()) {
      ++i;
      continue;
    }
    auto& c = insert[i];
    if (style & ES_UPPERCASE) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (style & ES_LOWERCASE) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const size_t start = s.SelStart(), end = s.SelEnd();
  bool truncated = false;
  if (honourLimit) {
    // The limit counts bytes, and the selection gives its own back first: with a limit of 10 and 8
    // bytes of which 3 are selected, 5 are kept and 5 may go in.
    const size_t kept = s.text.size() - (end - start);
    // The text can already be past the limit, since WM_SETTEXT does not apply it; the test keeps
    // the unsigned subtraction from wrapping.
    const size_t room = kept >= s.limit ? 0 : s.limit - kept;
    if (insert.size() > room) {
      // Three GBK characters with room for 5 bytes are cut to 4, so no half character goes in.
      insert.resize(Boundary(insert, room));
      truncated = true;
    }
  }
  // Nothing goes in or out, so `modified` stays and EN_CHANGE is not sent, but the parent still
  // hears that the limit was met.
  if (insert.empty() && start == end) {
    if (truncated) controls::NotifyCommand(hwnd, EN_MAXTEXT);
    return false;
  }
  s.text.replace(start, end - start, insert);
  s.anchor = s.caret = start + insert.size();
  s.modified = true;
  Changed(hwnd, s);
  if (truncated) controls::NotifyCommand(hwnd, EN_MAXTEXT);
  return true;
}

void TypeChars(HWND hwnd, EditState& s, const std::string& chars) {
  const DWORD style = StyleOf(hwnd);
  // Read-only stops typing here; EM_REPLACESEL goes straight to ReplaceSelection, so the program
  // can still change the text.
  if (style & ES_READONLY) return;
  // A GBK character arrives as both bytes together, and its lead byte fails the digit test.
  if ((style & ES_NUMBER) &&
      !std::all_of(chars.begin(), chars.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return;
  }
  ReplaceSelection(hwnd, s, chars, true);
}

void MoveCaret(HWND hwnd, EditState& s, size_t pos, bool extend) {
  s.caret = pos;
  // Leaving the anchor where it was is what makes the selection grow or shrink.
  if (!extend) s.anchor = pos;
  Moved(hwnd, s);
}

size_t PositionAt(HWND hwnd, EditState& s, int x) {
  HDC dc = GetDC(hwnd);
  if (!dc) return 0;
  HGDIOBJ old = SelectObject(dc, controls::FontOr(s.font));
  RECT client;
  GetClientRect(hwnd, &client);
  const int width = client.right - client.left - 2 * kInset;
  // Takes back the offset Paint gives the text, so the target is measured from the text's own
  // start.
  const int target = x - kInset + s.scroll - AlignOffset(dc, hwnd, s, width);
  size_t best = 0;
  int previous = 0;
  for (size_t at = 0; at < s.text.size();) {
    const size_t next = controls::NextCharEnd(s.text, at);
    const int right = TextX(dc, hwnd, s, next);
    // The caret goes to the nearer side of a character: with characters 10 wide, 14 is past the
    // middle of the first (5) but not of the second (15), so it lands between them.
    if (target < (previous + right) / 2) break;
    best = next;
    previous = right;
    at = next;
  }
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return best;
}

void Paint(HWND hwnd, EditState& s) {
  controls::PaintScope paint(hwnd, s.font);
  HDC dc = paint.dc();
  if (!dc) return;
  const RECT& client = paint.client();
  const DWORD style = StyleOf(hwnd);
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  const bool readOnly = (style & ES_READONLY) || !enabled;
  HBRUSH background = controls::ParentBrush(hwnd, dc, readOnly ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
                                            readOnly ? COLOR_3DFACE : COLOR_WINDOW);
  FillRect(dc, &client, background);
  if (style & WS_BORDER) FrameRect(dc, &client, GetSysColorBrush(COLOR_WINDOWFRAME));
  if (GetWindowLongA(hwnd, GWL_EXSTYLE) & static_cast<LONG>(WS_EX_CLIENTEDGE))
    controls::DrawEdge3d(dc, client, false);
  RECT area{client.left + kInset, client.top + 1, client.right - kInset, client.bottom - 1};
  // Scrolled text begins left of this area; the clip keeps it off the border drawn above.
  IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  const int y = area.top + std::max<int>(0, (area.bottom - area.top - tm.tmHeight) / 2);
  const int x0 = area.left - s.scroll + AlignOffset(dc, hwnd, s, area.right - area.left);
  const std::string shown = Shown(hwnd, s);
  SetBkMode(dc, TRANSPARENT);
  // ParentBrush has already let the parent set a text colour, so the gray has to come after it.
  if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  TextOutA(dc, x0, y, shown.c_str(), static_cast<int>(shown.size()));
  const bool showSelection = s.focused || (style & ES_NOHIDESEL);
  if (showSelection && s.SelStart() != s.SelEnd()) {
    const int a = TextX(dc, hwnd, s, s.SelStart()), b = TextX(dc, hwnd, s, s.SelEnd());
    RECT lit{x0 + a, y, x0 + b, y + static_cast<LONG>(tm.tmHeight)};
    FillRect(dc, &lit, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    // The selected part is drawn again over the finished text. For a password the real characters
    // are held back, and the selection shows as a plain bar.
    const std::string part =
        (style & ES_PASSWORD) ? std::string() : s.text.substr(s.SelStart(), s.SelEnd() - s.SelStart());
    if (!part.empty()) TextOutA(dc, x0 + a, y, part.c_str(), static_cast<int>(part.size()));
  }
  if (s.focused) {
    const int cx = x0 + TextX(dc, hwnd, s, s.caret);
    RECT caret{cx, y, cx + 1, y + static_cast<LONG>(tm.tmHeight)};
    FillRect(dc, &caret, GetSysColorBrush(COLOR_WINDOWTEXT));
  }
}

constexpr controls::CommonMessages<EditState> kCommon{
    .dialogCode = [](HWND hwnd, const EditState&, LPARAM) -> LRESULT {
      // DLGC_HASSETSEL tells a dialog that it can select the text with EM_SETSEL when the focus
      // arrives by Tab.
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      if (StyleOf(hwnd) & ES_MULTILINE) code |= DLGC_WANTALLKEYS;
      return code;
    },
    .font = controls::FontMessages::kRepaint,
    .enable = controls::EnableMessage::kRepaint,
    .focus = true,
    .notifyFocus = true,
    .setFocusCode = EN_SETFOCUS,
    .killFocusCode = EN_KILLFOCUS,
    // The text starts as the window name.
    .created =
        [](EditState& s, const CREATESTRUCTA* cs) {
          // A value up to 0xFFFF is a resource ordinal, not a pointer to text.
          if (cs && cs->lpszName && reinterpret_cast<uintptr_t>(cs->lpszName) > 0xFFFF) s.text = cs->lpszName;
        },
    // A lead byte typed before the focus left is dropped.
    .focusChanged =
        [](HWND, EditState& s, bool gained) {
          if (!gained) s.pendingLead = 0;
        },
};

// WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH: the text is the control's own.
LRESULT TextMessage(HWND hwnd, EditState& s, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTEXT:
      s.text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      s.anchor = s.caret = 0;
      s.scroll = 0;
      s.modified = false;
      s.pendingLead = 0;
      // Passes the text on so that the window name kept by the system follows the control's.
      DefWindowProcA(hwnd, message, wParam, lParam);
      // Text set by the program notifies as typing does, so a parent that sets it while handling
      // EN_CHANGE is called again from inside.
      Changed(hwnd, s);
      return TRUE;
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<char*>(lParam);
      if (!buffer || wParam == 0) return 0;
      // wParam includes the terminator: for "ab" and one GBK character, a buffer of 4 leaves 3
      // bytes, which Boundary cuts to 2, and the answer is 2.
      const size_t n = Boundary(s.text, std::min(s.text.size(), static_cast<size_t>(wParam - 1)));
      std::memcpy(buffer, s.text.data(), n);
      buffer[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    default:  // WM_GETTEXTLENGTH
      return static_cast<LRESULT>(s.text.size());
  }
}

// Placing the caret and selecting with the left mouse button.
LRESULT OnMouse(HWND hwnd, EditState& s, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN: {
      SetFocus(hwnd);
      const bool extend = (wParam & MK_SHIFT) != 0;
      MoveCaret(hwnd, s, PositionAt(hwnd, s, GET_X_LPARAM(lParam)), extend);
      s.dragging = true;
      // The capture lets a drag go on outside the window; a point left of it can reach text that
      // is scrolled out, which Moved then brings into view.
      SetCapture(hwnd);
      return 0;
    }
    case WM_LBUTTONDBLCLK:
      SetFocus(hwnd);
      s.anchor = 0;
      s.caret = s.text.size();
      Moved(hwnd, s);
      return 0;
    case WM_MOUSEMOVE:
      if (s.dragging) MoveCaret(hwnd, s, PositionAt(hwnd, s, GET_X_LPARAM(lParam)), true);
      return 0;
    case WM_LBUTTONUP:
      if (s.dragging) {
        // Cleared first, because ReleaseCapture sends WM_CAPTURECHANGED back to this control.
        s.dragging = false;
        ReleaseCapture();
      }
      return 0;
    default:  // WM_CAPTURECHANGED
      // The capture is already gone, so the drag ends with nothing to release.
      s.dragging = false;
      return 0;
  }
}

LRESULT OnKeyDown(HWND hwnd, EditState& s, WPARAM key) {
  const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  const bool selection = s.SelStart() != s.SelEnd();
  switch (key) {
    case VK_LEFT:
      // Without Shift, a selection collapses to its left end instead of moving by a character.
      MoveCaret(hwnd, s, !shift && selection ? s.SelStart() : controls::PreviousCharStart(s.text, s.caret),
                shift);
      return 0;
    case VK_RIGHT:
      MoveCaret(hwnd, s, !shift && selection ? s.SelEnd() : controls::NextCharEnd(s.text, s.caret), shift);
      return 0;
    case VK_HOME:
      MoveCaret(hwnd, s, 0, shift);
      return 0;
    case VK_END:
      MoveCaret(hwnd, s, s.text.size(), shift);
      return 0;
    case VK_DELETE:
      if (StyleOf(hwnd) & ES_READONLY) return 0;
      // Selects the character ahead for ReplaceSelection to remove. At the end of the text the
      // selection stays empty and nothing changes.
      if (!selection) s.caret = controls::NextCharEnd(s.text, s.caret);
      ReplaceSelection(hwnd, s, std::string(), false);
      return 0;
    default:
      return 0;
  }
}

// A typed byte: the lead byte of a GBK character waits for its trail.
LRESULT OnChar(HWND hwnd, EditState& s, char c) {
  // Tested before all else, since a trail byte can look like a letter or like another lead byte.
  if (s.pendingLead) {
    const std::string chars{s.pendingLead, c};
    // Cleared before typing, which can run the parent's handlers.
    s.pendingLead = 0;
    TypeChars(hwnd, s, chars);
    return 0;
  }
  if (controls::IsLeadByte(c)) {
    s.pendingLead = c;
    return 0;
  }
  switch (static_cast<unsigned char>(c)) {
    case 0x01:  // Ctrl+A
      s.anchor = 0;
      s.caret = s.text.size();
      Moved(hwnd, s);
      return 0;
    case '\b':
      if (StyleOf(hwnd) & ES_READONLY) return 0;
      // The mirror of Delete: the character before the caret is selected, then removed.
      if (s.SelStart() == s.SelEnd()) s.anchor = controls::PreviousCharStart(s.text, s.caret);
      ReplaceSelection(hwnd, s, std::string(), false);
      return 0;
    default:
      // Other control codes, such as Enter and Escape, are dropped.
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) TypeChars(hwnd, s, std::string(1, c));
      return 0;
  }
}

LRESULT GetSelection(const EditState& s, WPARAM wParam, LPARAM lParam) {
  if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(s.SelStart());
  if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(s.SelEnd());
  // Offsets this large do not fit the two 16-bit halves of the answer; the pointers have already
  // received them in full.
  if (s.SelEnd() > 0xFFFF) return -1;
  return MAKELRESULT(s.SelStart(), s.SelEnd());
}

LRESULT SetSelection(HWND hwnd, EditState& s, int start, int end) {
  // A start of -1 drops the selection where the caret stands, while 0 and -1 select the whole
  // text.
  if (start < 0) {
    s.anchor = s.caret;
  } else {
    s.anchor = Boundary(s.text, static_cast<size_t>(start));
    s.caret = end < 0 ? s.text.size() : Boundary(s.text, static_cast<size_t>(end));
  }
  Moved(hwnd, s);
  return 0;
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Also answers while the control has no state, so `s` below is not null.
  if (auto answer = controls::HandleCommon(hwnd, message, wParam, lParam, kCommon)) return *answer;
  EditState* s = StateOf<EditState>(hwnd);
  switch (message) {
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
      return TextMessage(hwnd, *s, message, wParam, lParam);
    case WM_PAINT:
      Paint(hwnd, *s);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      return OnMouse(hwnd, *s, message, wParam, lParam);
    case WM_KEYDOWN:
      return OnKeyDown(hwnd, *s, wParam);
    case WM_CHAR:
      return OnChar(hwnd, *s, static_cast<char>(wParam));
    case EM_GETSEL:
      return GetSelection(*s, wParam, lParam);
    case EM_SETSEL:
      return SetSelection(hwnd, *s, static_cast<int>(wParam), static_cast<int>(lParam));
    case EM_REPLACESEL:
      ReplaceSelection(hwnd, *s, lParam ? reinterpret_cast<const char*>(lParam) : "", true);
      return 0;
    case EM_LIMITTEXT:
      // The limit holds for later insertions; text that is already longer is not cut.
      s->limit = wParam == 0 || wParam > kLargestLimit ? kLargestLimit : static_cast<size_t>(wParam);
      return 0;
    case EM_GETLIMITTEXT:
      return static_cast<LRESULT>(s->limit);
    case EM_SETREADONLY: {
      const DWORD style = StyleOf(hwnd);
      // The style bit is the only record of this: typing, Delete, Backspace and Paint read it
      // afresh each time.
      SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(wParam ? style | ES_READONLY : style & ~ES_READONLY));
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case EM_GETMODIFY:
      return s->modified ? TRUE : FALSE;
    case EM_SETMODIFY:
      s->modified = wParam != 0;
      return 0;
    case EM_LINELENGTH:
      // The length in bytes, whatever position wParam names, as there is a single line.
      return static_cast<LRESULT>(s->text.size());
    case EM_GETLINECOUNT:
      return 1;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

void RegisterEditClass() {
  controls::RegisterControlClass(WC_EDIT, &EditProc, CS_DBLCLKS);
}

}  // namespace qx
