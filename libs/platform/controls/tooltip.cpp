// The "tooltips_class32" class.

#include "libs/platform/controls/tooltip.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "libs/platform/controls/control_support.h"
#include "libs/platform/resource.h"
#include "libs/platform/system_classes.h"

namespace qx {

namespace {

using controls::StateOf;

// Turns relayed mouse messages into showing and hiding one tip at a time for a list of tools. A
// relayed move goes through Relay and ToolAt, which start the initial timer or, when another
// tool's tip is already up, lead straight to Show; otherwise the timer's message calls Show. Pop
// undoes both waiting and showing. The window's TooltipState carries this between messages: the
// waiting and the shown tool are indexes into its tools vector, with -1 for none. Show and Pop
// send messages to the tool's window, whose handler may call back into this control before they
// return.
constexpr UINT_PTR kInitialTimer = 1;
constexpr UINT_PTR kPopTimer = 2;
// Size taken for a caller's buffer when the message names none; with the terminator inside it,
// that is 79 bytes of text.
constexpr size_t kCopyLimit = 80;

// A target for a tip, named in later messages by the pair hwnd and id. With TTF_IDISHWND in flags,
// id is itself a window handle and rect plays no part in the hit test.
struct Tool {
  UINT flags = 0;
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  RECT rect{};
  std::string text;  // GBK
  // Set when the text is asked for at each use; the stored text is then empty.
  bool callback = false;
  LPARAM data = 0;
};

struct TooltipState : controls::ControlState {
  std::vector<Tool> tools;
  bool active = true;
  int shown = -1;    // the tool whose tip is on show
  int pending = -1;  // the tool waiting for the initial delay
  UINT initial = 0;  // 0: the double-click time
  UINT autopop = 0;  // 0: ten times the initial delay
  int maxWidth = -1;
  // The text TextOf resolved for the tip. Paint draws this copy, so a repaint does not ask the
  // tool's window again.
  std::string shownText;
};

UINT Initial(const TooltipState& s) {
  return s.initial ? s.initial : GetDoubleClickTime();
}

// Follows the initial delay unless set: with initial 200 and autopop 0 it gives 2000 ms.
UINT Autopop(const TooltipState& s) {
  return s.autopop ? s.autopop : 10 * Initial(s);
}

// Adding does not reject duplicates, so of two tools with the same pair this finds the older one.
int FindTool(const TooltipState& s, HWND hwnd, UINT_PTR id) {
  for (size_t i = 0; i < s.tools.size(); ++i) {
    if (s.tools[i].hwnd == hwnd && s.tools[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// Accepts the shorter structure that ends before lParam; the fields up to lpszText can then be
// read. A null pointer is refused.
bool InfoFits(const TOOLINFOA* info) {
  return info && info->cbSize >= offsetof(TOOLINFOA, lParam);
}

void TakeText(const TOOLINFOA* info, Tool* tool) {
  // Tested first because the callback value, as a number, lies above 0xFFFF: the last branch would
  // read it as an address.
  tool->callback = info->lpszText == LPSTR_TEXTCALLBACKA;
  if (tool->callback || !info->lpszText) {
    tool->text.clear();
  } else if (reinterpret_cast<uintptr_t>(info->lpszText) <= 0xFFFF) {
    char buffer[256];
    // A value up to 0xFFFF is a string resource id in hinst, not a pointer. A failed load leaves
    // the text empty.
    tool->text = LoadStringA(info->hinst, static_cast<UINT>(reinterpret_cast<uintptr_t>(info->lpszText)),
                             buffer, sizeof buffer) > 0
                     ? buffer
                     : "";
  } else {
    tool->text = info->lpszText;
  }
}

void CopyOut(const std::string& text, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  // One byte is kept for the terminator: 100 bytes of text with size 80 copy 79 and end at
  // buffer[79].
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

void NotifyTool(HWND tooltip, const Tool& tool, UINT code) {
  NMHDR header{tooltip, tool.id, code};
  // Sent rather than posted, so the header on the stack lives until the handler returns. A tool
  // whose window is gone gets no notice.
  if (IsWindow(tool.hwnd)) SendMessageA(tool.hwnd, WM_NOTIFY, tool.id, reinterpret_cast<LPARAM>(&header));
}

// For a callback tool the window answers either by pointing lpszText at its own text or by filling
// szText. The structure starts zeroed, so no answer gives an empty string, which Show takes as no
// tip.
std::string TextOf(HWND tooltip, const Tool& tool) {
  if (!tool.callback) return tool.text;
  NMTTDISPINFOA info{};
  info.hdr = NMHDR{tooltip, tool.id, TTN_GETDISPINFOA};
  info.uFlags = tool.flags;
  info.lParam = tool.data;
  if (IsWindow(tool.hwnd)) SendMessageA(tool.hwnd, WM_NOTIFY, tool.id, reinterpret_cast<LPARAM>(&info));
  if (info.lpszText && info.lpszText != LPSTR_TEXTCALLBACKA &&
      reinterpret_cast<uintptr_t>(info.lpszText) > 0xFFFF) {
    return info.lpszText;
  }
  // A handler may fill the whole array without a terminator.
  info.szText[sizeof info.szText - 1] = '\0';
  return info.szText;
}

// Also cancels a wait: the timers and pending are cleared even when no tip is up, and TTN_POP is
// sent just for a tip that was showing.
void Pop(HWND tooltip, TooltipState& s) {
  KillTimer(tooltip, kInitialTimer);
  KillTimer(tooltip, kPopTimer);
  s.pending = -1;
  if (s.shown < 0) return;
  // A copy, since the TTN_POP handler may add or delete tools and move the vector's storage.
  const Tool tool = s.tools[static_cast<size_t>(s.shown)];
  // Cleared before the messages below, so a nested Pop returns early and TTN_POP is not sent
  // twice.
  s.shown = -1;
  ShowWindow(tooltip, SW_HIDE);
  NotifyTool(tooltip, tool, TTN_POP);
}

void Show(HWND tooltip, TooltipState& s, int index) {
  const Tool tool = s.tools[static_cast<size_t>(index)];
  s.shownText = TextOf(tooltip, tool);
  if (s.shownText.empty() || !IsWindow(tooltip)) return;
  HDC dc = GetDC(tooltip);
  SIZE size{120, 16};
  if (dc) {
    HGDIOBJ old = SelectObject(dc, controls::FontOr(s.font));
    // Without a maximum width the text is measured as one line in a very wide rectangle;
    // DT_CALCRECT then shrinks it to the text.
    RECT measure{0, 0, s.maxWidth > 0 ? s.maxWidth : 4000, 0};
    DrawTextA(dc, s.shownText.c_str(), -1, &measure,
              DT_CALCRECT | (s.maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE) | DT_NOPREFIX);
    size = SIZE{measure.right - measure.left, measure.bottom - measure.top};
    SelectObject(dc, old);
    ReleaseDC(tooltip, dc);
  }
  POINT at{};
  GetCursorPos(&at);
  // Placed 20 pixels below the cursor, because a mouse move over the tip itself pops it. The extra
  // 8 and 6 are the margins Paint takes off again: text of 100 by 16 gets a window of 108 by 22.
  SetWindowPos(tooltip, HWND_TOPMOST, at.x, at.y + 20, size.cx + 8, size.cy + 6, SWP_NOACTIVATE);
  s.shown = index;
  ShowWindow(tooltip, SW_SHOWNA);
  InvalidateRect(tooltip, nullptr, TRUE);
  NotifyTool(tooltip, tool, TTN_SHOW);
  SetTimer(tooltip, kPopTimer, Autopop(s), nullptr);
}

// The tool a relayed mouse message points at, or -1.
int ToolAt(const TooltipState& s, const MSG& msg) {
  // The point is in client coordinates of msg.hwnd, the same as the tool rectangles.
  const POINT p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
  // The first match in order of adding wins where tools overlap. PtInRect leaves out the right and
  // bottom edges: a rectangle from 10 to 20 is hit at 10 to 19.
  for (size_t i = 0; i < s.tools.size(); ++i) {
    const Tool& t = s.tools[i];
    if (t.flags & TTF_IDISHWND) {
      if (reinterpret_cast<HWND>(t.id) == msg.hwnd) return static_cast<int>(i);
    } else if (t.hwnd == msg.hwnd && PtInRect(&t.rect, p)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void Relay(HWND tooltip, TooltipState& s, const MSG& msg) {
  if (msg.message < WM_MOUSEFIRST || msg.message > WM_MOUSELAST) return;
  // Button and wheel messages in the mouse range dismiss the tip, or the wait for one.
  if (msg.message != WM_MOUSEMOVE) {
    Pop(tooltip, s);
    return;
  }
  if (!s.active) return;
  const int tool = ToolAt(s, msg);
  // The test for tool >= 0 matters: off every tool with no tip up, both are -1, and Pop must still
  // run to cancel a wait.
  if (tool == s.shown && tool >= 0) return;
  if (tool < 0) {
    Pop(tooltip, s);
    return;
  }
  if (s.shown >= 0) {
    Pop(tooltip, s);
    Show(tooltip, s, tool);  // moving from one tip to the next shows it at once
    return;
  }
  // Further moves inside the same tool leave the timer running, so the delay counts from entering
  // it. Another tool restarts it, as SetTimer replaces a timer of the same id.
  if (tool != s.pending) {
    s.pending = tool;
    SetTimer(tooltip, kInitialTimer, Initial(s), nullptr);
  }
}

void FillInfo(const Tool& tool, TOOLINFOA* info) {
  info->uFlags = tool.flags;
  info->rect = tool.rect;
  info->lParam = tool.data;
  // The text is written just when the caller supplied a real buffer, which must hold kCopyLimit
  // bytes as no size comes with it.
  if (info->lpszText && info->lpszText != LPSTR_TEXTCALLBACKA &&
      reinterpret_cast<uintptr_t>(info->lpszText) > 0xFFFF) {
    CopyOut(tool.text, info->lpszText, kCopyLimit);
  }
}

void Paint(HWND tooltip, const TooltipState& s) {
  controls::PaintScope paint(tooltip, s.font);
  HDC dc = paint.dc();
  if (!dc) return;
  RECT client = paint.client();
  FillRect(dc, &client, GetSysColorBrush(COLOR_INFOBK));
  FrameRect(dc, &client, GetSysColorBrush(COLOR_WINDOWFRAME));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
  // Matches the margins added in Show: 4 pixels at each side, 3 above and below.
  InflateRect(&client, -4, -3);
  const bool noPrefix = (GetWindowLongA(tooltip, GWL_STYLE) & static_cast<LONG>(TTS_NOPREFIX)) != 0;
  DrawTextA(dc, s.shownText.c_str(), -1, &client,
            (s.maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE) | (noPrefix ? DT_NOPREFIX : 0u));
}

// Restarts a wait in progress with the full new delay; a tip already up keeps the pop timer it
// has.
void ResetTimers(HWND tooltip, TooltipState& s) {
  if (s.pending >= 0) SetTimer(tooltip, kInitialTimer, Initial(s), nullptr);
}

// The tip is sized to its text as it shows: a new font applies from the next tip.
constexpr controls::CommonMessages<TooltipState> kCommon{.font = controls::FontMessages::kQuiet};

LRESULT CALLBACK TooltipProc(HWND tooltip, UINT message, WPARAM wParam, LPARAM lParam) {
  if (auto answer = controls::HandleCommon(tooltip, message, wParam, lParam, kCommon)) return *answer;
  TooltipState* s = StateOf<TooltipState>(tooltip);
  auto* info = reinterpret_cast<TOOLINFOA*>(lParam);
  switch (message) {
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      Pop(tooltip, *s);  // the mouse came onto the tip: it goes
      return 0;
    case WM_PAINT:
      Paint(tooltip, *s);
      return 0;
    case WM_TIMER:
      if (wParam == kInitialTimer) {
        // Windows timers repeat, so this one is stopped after its first tick.
        KillTimer(tooltip, kInitialTimer);
        const int pending = s->pending;
        s->pending = -1;
        if (pending >= 0 && s->active && s->shown < 0) Show(tooltip, *s, pending);
      } else if (wParam == kPopTimer) {
        Pop(tooltip, *s);
      }
      return 0;
    case TTM_ACTIVATE:
      s->active = wParam != 0;
      if (!s->active) Pop(tooltip, *s);
      return 0;
    case TTM_SETDELAYTIME: {
      // The delay is a signed 16-bit value, and a negative one becomes 0, the default: 40000 reads
      // as -25536 and so gives the double-click time.
      const int value = static_cast<short>(LOWORD(lParam));
      const UINT ms = value < 0 ? 0 : static_cast<UINT>(value);
      if (wParam == TTDT_INITIAL) s->initial = ms;
      if (wParam == TTDT_AUTOPOP) s->autopop = ms;
      if (wParam == TTDT_AUTOMATIC) {
        s->initial = ms;
        s->autopop = ms ? 10 * ms : 0;
      }
      ResetTimers(tooltip, *s);
      return 0;
    }
    case TTM_ADDTOOLA: {
      if (!InfoFits(info)) return FALSE;
      Tool tool;
      tool.flags = info->uFlags;
      tool.hwnd = info->hwnd;
      tool.id = info->uId;
      tool.rect = info->rect;
      // Read just when cbSize says that lParam is present; the shorter structure gets 0.
      tool.data = info->cbSize >= offsetof(TOOLINFOA, lpReserved) ? info->lParam : 0;
      TakeText(info, &tool);
      s->tools.push_back(std::move(tool));
      return TRUE;
    }
    case TTM_DELTOOLA: {
      if (!InfoFits(info)) return 0;
      const int index = FindTool(*s, info->hwnd, info->uId);
      if (index < 0) return 0;
      // Must come before the erase, as Pop still reads the tool through its index.
      if (index == s->shown || index == s->pending) Pop(tooltip, *s);
      s->tools.erase(s->tools.begin() + index);
      // The erase moved later tools down by one: with tool 3 on show, deleting tool 1 makes it
      // tool 2.
      if (s->shown > index) --s->shown;
      return 0;
    }
    case TTM_NEWTOOLRECTA: {
      if (!InfoFits(info)) return 0;
      const int index = FindTool(*s, info->hwnd, info->uId);
      if (index >= 0) s->tools[static_cast<size_t>(index)].rect = info->rect;
      return 0;
    }
    case TTM_UPDATETIPTEXTA: {
      if (!InfoFits(info)) return 0;
      const int index = FindTool(*s, info->hwnd, info->uId);
      if (index < 0) return 0;
      TakeText(info, &s->tools[static_cast<size_t>(index)]);
      // Paint draws shownText, so a tip on show needs that copy renewed as well.
      if (index == s->shown) {
        s->shownText = TextOf(tooltip, s->tools[static_cast<size_t>(index)]);
        InvalidateRect(tooltip, nullptr, TRUE);
      }
      return 0;
    }
    case TTM_SETTOOLINFOA: {
      if (!InfoFits(info)) return 0;
      const int index = FindTool(*s, info->hwnd, info->uId);
      if (index < 0) return 0;
      Tool& tool = s->tools[static_cast<size_t>(index)];
      tool.flags = info->uFlags;
      tool.rect = info->rect;
      TakeText(info, &tool);
      return 0;
    }
    case TTM_GETTOOLINFOA: {
      if (!InfoFits(info)) return FALSE;
      const int index = FindTool(*s, info->hwnd, info->uId);
      if (index < 0) return FALSE;
      FillInfo(s->tools[static_cast<size_t>(index)], info);
      return TRUE;
    }
    case TTM_ENUMTOOLSA: {
      const auto index = static_cast<size_t>(wParam);
      if (!InfoFits(info) || index >= s->tools.size()) return FALSE;
      info->hwnd = s->tools[index].hwnd;
      info->uId = s->tools[index].id;
      FillInfo(s->tools[index], info);
      return TRUE;
    }
    case TTM_GETTEXTA: {
      if (!InfoFits(info)) return 0;
      const int index = FindTool(*s, info->hwnd, info->uId);
      // An unknown tool yields an empty string, so the caller's buffer still gets a terminator.
      const std::string text =
          index < 0 ? std::string() : TextOf(tooltip, s->tools[static_cast<size_t>(index)]);
      CopyOut(text, info->lpszText, wParam ? static_cast<size_t>(wParam) : kCopyLimit);
      return 0;
    }
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(s->tools.size());
    case TTM_RELAYEVENT:
      if (lParam) Relay(tooltip, *s, *reinterpret_cast<const MSG*>(lParam));
      return 0;
    case TTM_POP:
      Pop(tooltip, *s);
      return 0;
    case TTM_SETMAXTIPWIDTH: {
      const int previous = s->maxWidth;
      // Zero or less means a single line, as the initial -1 does.
      s->maxWidth = static_cast<int>(lParam);
      return previous;
    }
    case TTM_GETMAXTIPWIDTH:
      return s->maxWidth;
    default:
      return DefWindowProcA(tooltip, message, wParam, lParam);
  }
}

}  // namespace

// CS_SAVEBITS lets the system keep the screen image under the tip and put it back when the tip
// hides.
void RegisterTooltipClass() {
  controls::RegisterControlClass(TOOLTIPS_CLASS, &TooltipProc, CS_SAVEBITS);
}

}  // namespace qx
