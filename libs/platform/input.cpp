// Keyboard and mouse input: injection, routing to threads and windows,
// key state, double clicks and capture. Focus and activation are in
// input_focus.cpp.

#include "libs/platform/input.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "libs/platform/codepage.h"
#include "libs/platform/error.h"
#include "libs/platform/hook.h"
#include "libs/platform/hotkey.h"
#include "libs/platform/icon.h"
#include "libs/platform/input_internal.h"
#include "libs/platform/thread.h"
#include "libs/platform/time.h"
#include "libs/platform/window_state.h"

namespace qx {

// Turns injected keyboard and mouse events into messages for threads. SendInput changes the
// asynchronous key table and cursor kept in this shared state, then appends raw events to the
// input queue of a chosen thread. The reading side decides the final window and message only when
// the event is looked at, through HasInputLocked and TakeInputLocked, and FinishInput then runs
// hooks and activation without the lock. Each thread also has its own key table, which changes as
// it reads, so it can lag behind the asynchronous one. Functions ending in Locked expect the
// kernel lock to be held, while hooks and SendMessageA run outside it.
GlobalInput& Global() {
  static GlobalInput* input = new GlobalInput;  // never destroyed: used by threads at exit
  return *input;
}

// A window being destroyed can still be found by its handle, so the flag is tested too. Focus,
// capture and event targets go through this check before they are used.
bool AliveLocked(HWND hwnd) {
  Window* w = FindWindowLocked(hwnd);
  return w && !w->destroying;
}

HWND AliveOrNullLocked(HWND hwnd) {
  return AliveLocked(hwnd) ? hwnd : nullptr;
}

// Climbs only while the window has WS_CHILD and a parent, so a popup that has a parent counts as
// its own root. The result is null when w is null or a parent handle no longer resolves; callers
// must test for it.
Window* RootLocked(Window* w) {
  while (w && (w->style & WS_CHILD) && w->parent) w = FindWindowLocked(w->parent);
  return w;
}

HWND RootLocked(HWND hwnd) {
  Window* w = RootLocked(FindWindowLocked(hwnd));
  return w ? w->hwnd : nullptr;
}

namespace {

// The one virtual screen. Cursor clamping, the scaling of absolute mouse moves and
// GetSystemMetrics all use these two values and must keep agreeing.
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
// Full extents, as GetSystemMetrics reports them. ResolveLocked compares against half of each, so
// a second click may be up to 2 pixels away on either side.
constexpr int kDoubleClickWidth = 4;
constexpr int kDoubleClickHeight = 4;
// A thread's unread input beyond the high mark holds up the threads that
// inject more until its reader is down to the low mark, while it reads.
constexpr size_t kInputHighMark = 4096;
constexpr size_t kInputLowMark = 1024;
// Measured per wait, not in total: a reader that takes at least one event in each period keeps the
// injecting thread waiting until the low mark is reached.
constexpr auto kReaderStall = std::chrono::milliseconds(5);  // no event read in this long: stop waiting

// ------------------------------------------------------------ keys

// Set-1 scan codes of the US layout, by virtual key.
struct ScanCodes {
  // Indexed by virtual key; 0 means the key has no scan code here. The constructor is constexpr,
  // so the table is complete before any thread can use it.
  BYTE code[256] = {};
  bool extended[256] = {};
  constexpr ScanCodes() {
    const char* row1 = "QWERTYUIOP";
    const char* row2 = "ASDFGHJKL";
    const char* row3 = "ZXCVBNM";
    // Letter keys have their ASCII capital as virtual key, so the character is the index. The
    // codes run along the physical row: 'Q' gets 0x10, 'W' 0x11 and 'P' 0x19.
    for (int i = 0; row1[i]; ++i) code[static_cast<int>(row1[i])] = static_cast<BYTE>(0x10 + i);
    for (int i = 0; row2[i]; ++i) code[static_cast<int>(row2[i])] = static_cast<BYTE>(0x1E + i);
    for (int i = 0; row3[i]; ++i) code[static_cast<int>(row3[i])] = static_cast<BYTE>(0x2C + i);
    // '1' gets 0x02 and '9' gets 0x0A. Zero lies to the right of 9 on the keyboard, so it needs
    // its own line with 0x0B.
    for (int d = 1; d <= 9; ++d) code['0' + d] = static_cast<BYTE>(0x01 + d);
    code['0'] = 0x0B;
    for (int f = 0; f < 10; ++f) code[VK_F1 + f] = static_cast<BYTE>(0x3B + f);
    code[VK_F11] = 0x57;
    code[VK_F12] = 0x58;
    // Ordered by digit, not by position on the pad: entry 0 is numpad 0 (0x52) and entry 7 is
    // numpad 7 (0x47).
    const BYTE pad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    for (int d = 0; d < 10; ++d) code[VK_NUMPAD0 + d] = pad[d];
    // Some keys share a scan code and differ only in the extended bit: 0x53 is the pad's decimal
    // key without it and Delete with it. Both columns are therefore needed to find a key from its
    // scan code.
    const struct {
      int vk;
      BYTE scan;
      bool ext;
    } rest[] = {{VK_ESCAPE, 0x01, false},     {VK_OEM_MINUS, 0x0C, false}, {VK_OEM_PLUS, 0x0D, false},
                {VK_BACK, 0x0E, false},       {VK_TAB, 0x0F, false},       {VK_OEM_4, 0x1A, false},
                {VK_OEM_6, 0x1B, false},      {VK_RETURN, 0x1C, false},    {VK_CONTROL, 0x1D, false},
                {VK_LCONTROL, 0x1D, false},   {VK_RCONTROL, 0x1D, true},   {VK_OEM_1, 0x27, false},
                {VK_OEM_7, 0x28, false},      {VK_OEM_3, 0x29, false},     {VK_SHIFT, 0x2A, false},
                {VK_LSHIFT, 0x2A, false},     {VK_OEM_5, 0x2B, false},     {VK_OEM_COMMA, 0x33, false},
                {VK_OEM_PERIOD, 0x34, false}, {VK_OEM_2, 0x35, false},     {VK_RSHIFT, 0x36, false},
                {VK_MULTIPLY, 0x37, false},   {VK_MENU, 0x38, false},      {VK_LMENU, 0x38, false},
                {VK_RMENU, 0x38, true},       {VK_SPACE, 0x39, false},     {VK_CAPITAL, 0x3A, false},
                {VK_NUMLOCK, 0x45, true},     {VK_SCROLL, 0x46, false},    {VK_HOME, 0x47, true},
                {VK_UP, 0x48, true},          {VK_PRIOR, 0x49, true},      {VK_SUBTRACT, 0x4A, false},
                {VK_LEFT, 0x4B, true},        {VK_CLEAR, 0x4C, false},     {VK_RIGHT, 0x4D, true},
                {VK_ADD, 0x4E, false},        {VK_END, 0x4F, true},        {VK_DOWN, 0x50, true},
                {VK_NEXT, 0x51, true},        {VK_INSERT, 0x52, true},     {VK_DELETE, 0x53, true},
                {VK_DECIMAL, 0x53, false},    {VK_DIVIDE, 0x35, true},     {VK_LWIN, 0x5B, true},
                {VK_RWIN, 0x5C, true},        {VK_APPS, 0x5D, true}};
    for (const auto& r : rest) {
      code[r.vk] = r.scan;
      extended[r.vk] = r.ext;
    }
  }
};
constexpr ScanCodes kScanCodes;

// The lowest matching virtual key wins. Scan 0x1D without the extended bit gives VK_CONTROL, not
// VK_LCONTROL, because 0x11 comes before 0xA2; SidedKey later turns it into the left key. With the
// extended bit it gives VK_RCONTROL.
UINT VirtualKeyOfScan(WORD scan, bool extended) {
  for (int vk = 1; vk < 256; ++vk) {
    if (kScanCodes.code[vk] == (scan & 0xFF) && kScanCodes.extended[vk] == extended)
      return static_cast<UINT>(vk);
  }
  return 0;
}

// The key a message names for a modifier of either side.
UINT GenericKey(UINT vk) {
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT:
      return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL:
      return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU:
      return VK_MENU;
    default:
      return vk;
  }
}

// The side of a modifier a key message stands for (by its scan code and
// extended bit), or the key itself.
UINT SidedKey(UINT vk, BYTE scan, bool extended) {
  // The two Shift keys differ by scan code, while Ctrl and Alt differ by the extended bit. A key
  // that already names a side passes through unchanged.
  switch (vk) {
    case VK_SHIFT:
      return scan == 0x36 ? VK_RSHIFT : VK_LSHIFT;
    case VK_CONTROL:
      return extended ? VK_RCONTROL : VK_LCONTROL;
    case VK_MENU:
      return extended ? VK_RMENU : VK_LMENU;
    default:
      return vk;
  }
}

// Applies a key's change to a key-state table; the generic modifier keys
// follow their two sides. Returns whether the key was down before.
bool ApplyKey(BYTE* keys, UINT vk, BYTE scan, bool extended, bool down) {
  // In each entry 0x80 means down and 0x01 is the toggle. The toggle flips only when the key goes
  // from up to down, so a repeated down event does not flip Caps Lock again.
  const UINT sided = SidedKey(vk, scan, extended);
  const bool wasDown = (keys[sided] & 0x80) != 0;
  if (down) {
    if (!wasDown) keys[sided] ^= 0x01;
    keys[sided] |= 0x80;
  } else {
    keys[sided] &= static_cast<BYTE>(~0x80);
  }
  // The generic key is down while either side is. With both Shift keys held, releasing the left
  // one leaves VK_SHIFT down, and it goes up with the right one. Reading keys[left + 1] relies on
  // each right-hand code following its left-hand code, as 0xA1 follows 0xA0.
  const UINT generic = GenericKey(sided);
  if (generic != sided) {
    const UINT left = generic == VK_SHIFT ? VK_LSHIFT : generic == VK_CONTROL ? VK_LCONTROL : VK_LMENU;
    const bool any = ((keys[left] | keys[left + 1]) & 0x80) != 0;
    if (any && !(keys[generic] & 0x80)) keys[generic] ^= 0x01;
    keys[generic] = static_cast<BYTE>((keys[generic] & 0x01) | (any ? 0x80 : 0));
  }
  return wasDown;
}

// The mask keeps the index inside the 256-byte table.
bool Down(const BYTE* keys, UINT vk) {
  return (keys[vk & 0xFF] & 0x80) != 0;
}

// The hot-key modifier a key is itself, or 0.
UINT ModifierOfKey(UINT vk) {
  switch (GenericKey(vk)) {
    case VK_MENU:
      return MOD_ALT;
    case VK_CONTROL:
      return MOD_CONTROL;
    case VK_SHIFT:
      return MOD_SHIFT;
    case VK_LWIN:
    case VK_RWIN:
      return MOD_WIN;
    default:
      return 0;
  }
}

// Works from the generic entries, which ApplyKey keeps in step with both sides; the Windows key
// has no generic entry, so its two sides are tested one by one.
UINT ModifiersOf(const BYTE* keys) {
  UINT mods = 0;
  if (Down(keys, VK_MENU)) mods |= MOD_ALT;
  if (Down(keys, VK_CONTROL)) mods |= MOD_CONTROL;
  if (Down(keys, VK_SHIFT)) mods |= MOD_SHIFT;
  if (Down(keys, VK_LWIN) || Down(keys, VK_RWIN)) mods |= MOD_WIN;
  return mods;
}

// ------------------------------------------------------------ windows

POINT ScreenOriginLocked(const Window& w) {
  // A window's rectangle is relative to its parent, so the origins add up along the parent chain.
  // A child at (10, 20) in a top-level window at (100, 200) starts at (110, 220) on the screen.
  POINT p{w.rect.left, w.rect.top};
  for (Window* up = FindWindowLocked(w.parent); up; up = FindWindowLocked(up->parent)) {
    p.x += up->rect.left;
    p.y += up->rect.top;
  }
  return p;
}

// The length test comes first because std::equal would otherwise read past the end of b. The casts
// matter for bytes above 0x7F, such as those of GBK text: tolower is undefined for negative values
// other than EOF.
bool EqualsNoCase(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && std::equal(a.begin(), a.end(), b, [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A Static without SS_NOTIFY and a group box answer HTTRANSPARENT on
// Windows: the mouse goes on to what lies below them.
bool MouseTransparentLocked(const Window& w) {
  constexpr DWORD kStaticNotify = 0x0100;  // SS_NOTIFY
  constexpr DWORD kButtonType = 0x000F;
  constexpr DWORD kGroupBox = 0x0007;  // BS_GROUPBOX
  if (EqualsNoCase(w.cls->name, "Static")) return !(w.style & kStaticNotify);
  if (EqualsNoCase(w.cls->name, "Button")) return (w.style & kButtonType) == kGroupBox;
  return false;
}

// The deepest visible window under a screen point, passing over disabled
// children (their parent takes the point) and windows the mouse goes
// through. A disabled top-level window is found: it drops the mouse.
Window* DeepestChildLocked(Window& parent, POINT origin, POINT screen) {
  // The first child in list order that takes the point wins. Here origin is the parent's top-left
  // corner on the screen, and each level passes its own corner on. A grandchild is found only
  // where the point also lies inside its parent, and skipping a disabled child skips its whole
  // subtree.
  for (HWND c : parent.children) {
    Window* cw = FindWindowLocked(c);
    if (!cw || cw->destroying || !(cw->style & WS_VISIBLE) || (cw->style & WS_DISABLED)) continue;
    RECT r = cw->rect;
    OffsetRect(&r, origin.x, origin.y);
    if (!PtInRect(&r, screen)) continue;
    Window* inner = DeepestChildLocked(*cw, POINT{r.left, r.top}, screen);
    if (inner) return inner;
    // Tested after the recursion, so the children of a window the mouse goes through can still be
    // hit. When none is, the loop goes on to the next sibling.
    if (!MouseTransparentLocked(*cw)) return cw;
  }
  return nullptr;
}

Window* WindowFromPointLocked(POINT screen) {
  // The first visible window holding the point ends the search, even when only the window itself
  // and none of its children takes it. Windows later in the list are then not considered.
  for (HWND top : Registry().topLevel) {
    Window* w = FindWindowLocked(top);
    if (!w || w->destroying || !(w->style & WS_VISIBLE) || !PtInRect(&w->rect, screen)) continue;
    Window* inner = DeepestChildLocked(*w, POINT{w->rect.left, w->rect.top}, screen);
    return inner ? inner : w;
  }
  return nullptr;
}

// Null when there is no foreground window, when it is being destroyed, or when its queue is dead.
// Key events queued in that state are dropped.
ThreadQueue* ForegroundQueueLocked() {
  Window* w = FindWindowLocked(Global().foreground);
  if (!w || w->destroying || w->queue->dead) return nullptr;
  return w->queue.get();
}

// ------------------------------------------------------------ queueing

void WakeLocked(ThreadQueue& q) {
  q.signal.WakeWaiters();
}

// The queues that got input during one SendInput: woken once, at its end.
using WakeList = std::vector<ThreadQueue*>;

// Keeps each queue once, so a burst of events for one thread leads to one wake. The pointers do
// not own the queues.
void NoteWake(WakeList* wake, ThreadQueue* q) {
  if (std::find(wake->begin(), wake->end(), q) == wake->end()) wake->push_back(q);
}

// By the time this runs the asynchronous state has already changed, so GetAsyncKeyState sees a key
// even when no foreground queue exists to receive it. The event also records the cursor position
// of this moment, not that of the later read.
void QueueKeyLocked(UINT message, WPARAM wParam, LPARAM lParam, DWORD time, WakeList* wake) {
  ThreadQueue* q = ForegroundQueueLocked();
  if (!q) return;
  GlobalInput& g = Global();
  q->input.push_back(InputEvent{g.nextSeq++, message, static_cast<DWORD>(wParam), static_cast<DWORD>(lParam),
                                time, static_cast<int16_t>(g.cursor.x), static_cast<int16_t>(g.cursor.y), 0});
  NoteWake(wake, q);
}

// The mouse goes to the thread whose window has the capture or lies under
// the cursor; over no window, to the foreground thread, which may take the
// capture before it reads the event.
void QueueMouseLocked(UINT message, WPARAM wParam, DWORD time, WakeList* wake) {
  GlobalInput& g = Global();
  ThreadQueue* fg = ForegroundQueueLocked();
  Window* target = nullptr;
  // Only the capture of the foreground thread redirects the mouse here; a capture held by another
  // thread has no effect on the routing.
  if (fg && AliveLocked(fg->capture)) {
    target = FindWindowLocked(fg->capture);
  } else {
    target = WindowFromPointLocked(g.cursor);
  }
  ThreadQueue* q = target && !target->queue->dead ? target->queue.get() : fg;
  if (!q) return;
  const HWND hwnd = target ? target->hwnd : nullptr;
  const auto handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd));
  const auto x = static_cast<int16_t>(g.cursor.x), y = static_cast<int16_t>(g.cursor.y);
  // Successive moves for one target are merged by updating the last entry, which keeps its
  // sequence number. Only the last entry is eligible: move, move, button down, move leaves three
  // events, and the button keeps its place between the positions. No wake is noted, since nothing
  // was added to the queue.
  if (message == WM_MOUSEMOVE && !q->input.empty() && q->input.back().message == WM_MOUSEMOVE &&
      q->input.back().target == handle) {
    q->input.back().x = x;
    q->input.back().y = y;
    q->input.back().time = time;
    return;
  }
  q->input.push_back(InputEvent{g.nextSeq++, message, static_cast<DWORD>(wParam), 0, time, x, y, handle});
  NoteWake(wake, q);
}

// A keyboard event turned into its key, before the key state is consulted.
struct KeyEvent {
  UINT vk = 0;
  WORD character = 0;  // VK_PACKET's
  bool up = false;
  BYTE scan = 0;
  bool extended = false;
  DWORD time = 0;
  ULONG_PTR extra = 0;
};

// Returns false when no virtual key comes out, and the caller then skips the event.
// KEYEVENTF_UNICODE is tested before KEYEVENTF_SCANCODE, so it wins when both flags are set.
bool MakeKeyEvent(const KEYBDINPUT& ki, DWORD now, KeyEvent* out) {
  KeyEvent e;
  e.vk = ki.wVk;
  e.extended = (ki.dwFlags & KEYEVENTF_EXTENDEDKEY) != 0;
  if (ki.dwFlags & KEYEVENTF_UNICODE) {
    e.vk = VK_PACKET;
    e.character = ki.wScan;
  } else if (ki.dwFlags & KEYEVENTF_SCANCODE) {
    e.vk = VirtualKeyOfScan(ki.wScan, e.extended);
  }
  e.vk &= 0xFF;
  if (!e.vk) return false;
  e.up = (ki.dwFlags & KEYEVENTF_KEYUP) != 0;
  // The scan code comes from the table whatever the caller passed in wScan, so events given by
  // virtual key and by scan code look alike later on. SidedKey depends on it to recognise the
  // right Shift by 0x36.
  e.scan = e.vk == VK_PACKET ? 0 : kScanCodes.code[e.vk];
  // Keys such as the arrows are marked extended even when the caller left out
  // KEYEVENTF_EXTENDEDKEY.
  e.extended = e.extended || kScanCodes.extended[e.vk];
  e.time = ki.time ? ki.time : now;
  e.extra = ki.dwExtraInfo;
  *out = e;
  return true;
}

// The message a key makes by the asynchronous key state: Alt (alone, or
// with a key) and F10 make system keys, unless Ctrl is held. Kernel lock held.
UINT KeyMessageLocked(const KeyEvent& e, bool* alt) {
  // Runs before the key's own change is applied, so the table does not yet show Alt or Ctrl as
  // down when that very key is being pressed. Testing e.vk as well closes this gap. The alt result
  // is reported even when Ctrl turns the message into an ordinary one.
  const BYTE* keys = Global().keys;
  const bool ctrl = Down(keys, VK_CONTROL) || GenericKey(e.vk) == VK_CONTROL;
  *alt = Down(keys, VK_MENU) || GenericKey(e.vk) == VK_MENU;
  const bool sys = !ctrl && (*alt || e.vk == VK_F10);
  return sys ? (e.up ? WM_SYSKEYUP : WM_SYSKEYDOWN) : (e.up ? WM_KEYUP : WM_KEYDOWN);
}

// Kernel lock held: the key's change of the asynchronous state, its hot
// key, and its message for the foreground thread.
void ApplyKeyEventLocked(const KeyEvent& e, WakeList* wake) {
  bool alt = false;
  // The message must be chosen before ApplyKey changes the table: on the release of Alt, for
  // example, the table has to show the state before the release.
  const UINT message = KeyMessageLocked(e, &alt);
  const bool sys = message == WM_SYSKEYDOWN || message == WM_SYSKEYUP;
  BYTE* keys = Global().keys;
  bool wasDown = false;
  if (e.vk != VK_PACKET) wasDown = ApplyKey(keys, e.vk, e.scan, e.extended, !e.up);
  // The pressed key's own modifier is taken out of the set, so a hot key on a modifier key does
  // not require that modifier in addition. When the hot key is taken no message is queued: the
  // asynchronous state has changed, but the thread's own key table will not see this press.
  if (!e.up && e.vk != VK_PACKET &&
      TakeHotKeyLocked(GenericKey(e.vk), ModifiersOf(keys) & ~ModifierOfKey(e.vk), wasDown)) {
    return;
  }
  // Packs the key message's lParam: repeat count 1, scan code from bit 16, extended in bit 24, Alt
  // in bit 29, previously down in bit 30, release in bit 31. The first press of A (scan 0x1E)
  // gives 0x001E0001 and its release 0xC01E0001. F10 alone is a system key but leaves bit 29
  // clear.
  LPARAM bits = 1 | (static_cast<LPARAM>(e.scan) << 16);
  if (e.extended) bits |= 1L << 24;
  if (sys && alt) bits |= 1L << 29;
  if (wasDown || e.up) bits |= 1L << 30;
  if (e.up) bits |= 1L << 31;
  const WPARAM wParam = e.vk == VK_PACKET ? MAKEWPARAM(VK_PACKET, e.character) : GenericKey(e.vk);
  QueueKeyLocked(message, wParam, static_cast<LPARAM>(static_cast<DWORD>(bits)), e.time, wake);
}

// The low-level hooks see the key first and may swallow it. Lock not held.
bool LowLevelHooksSwallow(const KeyEvent& e) {
  bool alt = false;
  UINT message = 0;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    // The lock covers only this look at the key state. ApplyKeyEventLocked works the message out
    // again later, because the state can change while the hooks run. A swallowed key reaches
    // neither the key tables, nor the hot keys, nor a queue.
    message = KeyMessageLocked(e, &alt);
  }
  KBDLLHOOKSTRUCT info{e.vk, e.scan,
                       (e.extended ? LLKHF_EXTENDED : 0u) | LLKHF_INJECTED | (alt ? LLKHF_ALTDOWN : 0u) |
                           (e.up ? LLKHF_UP : 0u),
                       e.time, e.extra};
  return CallLowLevelKeyboardHooks(message, &info);
}

// Moves the cursor (kept on the screen) and queues the move. Kernel lock held.
void MoveCursorLocked(POINT p, DWORD time, WakeList* wake) {
  GlobalInput& g = Global();
  // Positions stay within 0 to 1919 and 0 to 1079. A move is queued even when the clamped position
  // equals the old one.
  g.cursor.x = std::clamp<LONG>(p.x, 0, kScreenWidth - 1);
  g.cursor.y = std::clamp<LONG>(p.y, 0, kScreenHeight - 1);
  QueueMouseLocked(WM_MOUSEMOVE, 0, time, wake);
}

// Kernel lock held.
void ApplyMouseLocked(const MOUSEINPUT& mi, DWORD now, WakeList* wake) {
  const DWORD time = mi.time ? mi.time : now;
  GlobalInput& g = Global();
  // The move is handled before the buttons, so an event that carries both clicks at the new
  // position.
  if (mi.dwFlags & MOUSEEVENTF_MOVE) {
    POINT p = g.cursor;
    if (mi.dwFlags & MOUSEEVENTF_ABSOLUTE) {
      // Absolute coordinates split the screen into 65536 steps: 32768 gives pixel 960 of 1920, and
      // 65535 gives 1919. The 64-bit product keeps a large dx from overflowing.
      p.x = static_cast<LONG>((static_cast<int64_t>(mi.dx) * kScreenWidth) / 65536);
      p.y = static_cast<LONG>((static_cast<int64_t>(mi.dy) * kScreenHeight) / 65536);
    } else {
      p.x += mi.dx;
      p.y += mi.dy;
    }
    MoveCursorLocked(p, time, wake);
  }
  const struct {
    DWORD flag;
    UINT vk;
    UINT message;
  } buttons[] = {
      {MOUSEEVENTF_LEFTDOWN, VK_LBUTTON, WM_LBUTTONDOWN},   {MOUSEEVENTF_LEFTUP, VK_LBUTTON, WM_LBUTTONUP},
      {MOUSEEVENTF_RIGHTDOWN, VK_RBUTTON, WM_RBUTTONDOWN},  {MOUSEEVENTF_RIGHTUP, VK_RBUTTON, WM_RBUTTONUP},
      {MOUSEEVENTF_MIDDLEDOWN, VK_MBUTTON, WM_MBUTTONDOWN}, {MOUSEEVENTF_MIDDLEUP, VK_MBUTTON, WM_MBUTTONUP}};
  // Several flags in one event are applied in table order, so left down and left up together make
  // a complete click.
  for (const auto& b : buttons) {
    if (!(mi.dwFlags & b.flag)) continue;
    const bool down =
        b.message == WM_LBUTTONDOWN || b.message == WM_RBUTTONDOWN || b.message == WM_MBUTTONDOWN;
    ApplyKey(g.keys, b.vk, 0, false, down);
    QueueMouseLocked(b.message, 0, time, wake);
  }
  if (mi.dwFlags & MOUSEEVENTF_WHEEL) {
    // Only the low 16 bits of the delta are kept, in two's complement: -120 becomes 0xFF88.
    // ResolveLocked moves them into the high word of wParam.
    QueueMouseLocked(WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<WORD>(mi.mouseData)), time, wake);
  }
}

// Kernel lock held.
void WakeAllLocked(const WakeList& wake) {
  for (ThreadQueue* q : wake) WakeLocked(*q);
}

// Kernel lock held (through `lock`): the injecting thread lets the readers
// of the woken queues that fell far behind catch up, as long as they read.
// A reader busy elsewhere (perhaps waiting for this thread) is not waited for.
void AwaitInputRoomLocked(std::unique_lock<KernelMutex>& lock, const WakeList& wake) {
  // Shared ownership keeps each queue alive while wait_for gives up the lock, as its thread may
  // end in the meantime. The raw pointers in the wake list could not guarantee that.
  std::vector<std::shared_ptr<ThreadQueue>> behind;
  const DWORD me = CurrentThreadId();
  for (ThreadQueue* q : wake) {
    // A thread cannot wait for itself to read, so its own queue is left out whatever its length.
    if (q->threadId == me || q->input.size() <= kInputHighMark) continue;
    // The pointer comparison makes sure the registry entry for this thread id is the very queue
    // that was woken.
    auto it = Registry().queues.find(q->threadId);
    if (it != Registry().queues.end() && it->second.get() == q) behind.push_back(it->second);
  }
  for (const std::shared_ptr<ThreadQueue>& q : behind) {
    while (!q->dead && q->input.size() > kInputLowMark) {
      // Compares the count of taken events, not the queue length, because other threads may add
      // input while the lock is released. No change after one wait means the reader is not
      // reading, and the loop gives up.
      const uint64_t taken = q->inputTaken;
      ++q->inputRoomWaiters;
      q->inputRoom.wait_for(lock, kReaderStall);
      --q->inputRoomWaiters;
      if (q->inputTaken == taken) break;
    }
  }
}

// Kernel lock held: an event left the queue.
void InputTakenLocked(ThreadQueue& q) {
  ++q.inputTaken;
  // The notification comes only at the low mark, not for each event, and only if someone waits.
  // Call this after the erase, since the size is tested here.
  if (q.inputRoomWaiters && q.input.size() <= kInputLowMark) q.inputRoom.notify_all();
}

// ------------------------------------------------------------ reading

UINT KindOfInput(UINT message) {
  // Whatever is neither a key nor a move counts as a button, and that includes the wheel. A reader
  // asking for QS_MOUSEBUTTON therefore gets wheel events as well.
  if (message >= WM_KEYFIRST && message <= WM_KEYLAST) return QS_KEY;
  return message == WM_MOUSEMOVE ? QS_MOUSEMOVE : QS_MOUSEBUTTON;
}

// Two zeros mean no filter. A range with min above max wraps around: it accepts everything except
// the values strictly between max and min.
bool RangeAllows(UINT message, UINT min, UINT max) {
  if (min == 0 && max == 0) return true;
  if (min <= max) return message >= min && message <= max;
  return message >= min || message <= max;
}

// The double-click messages are included for FinishInput, which sees the resolved message. The
// queues themselves hold plain button-down events.
bool IsButtonDown(UINT message) {
  return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
         message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDBLCLK;
}

// Knows no double-click messages because it is given the queued message, before ResolveLocked may
// turn it into one. The 0 for moves and the wheel means there is no key to change.
UINT ButtonKey(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      return VK_LBUTTON;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      return VK_RBUTTON;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      return VK_MBUTTON;
    default:
      return 0;
  }
}

WPARAM MouseKeyFlags(const BYTE* keys) {
  WPARAM flags = 0;
  if (Down(keys, VK_LBUTTON)) flags |= MK_LBUTTON;
  if (Down(keys, VK_RBUTTON)) flags |= MK_RBUTTON;
  if (Down(keys, VK_MBUTTON)) flags |= MK_MBUTTON;
  if (Down(keys, VK_SHIFT)) flags |= MK_SHIFT;
  if (Down(keys, VK_CONTROL)) flags |= MK_CONTROL;
  return flags;
}

// The message an input event makes now, for the window it goes to now; false
// when there is no such window (the event is then dropped).
bool ResolveLocked(ThreadQueue& q, const InputEvent& e, MSG* msg, bool* captured, bool* dblclk) {
  *captured = false;
  *dblclk = false;
  // Keys go to the window that has the focus at the time of reading, so a focus change made while
  // handling an earlier message applies to keys already waiting.
  if (KindOfInput(e.message) == QS_KEY) {
    HWND h = AliveOrNullLocked(q.focus);
    UINT m = e.message;
    if (!h) {
      // Nothing has the focus: the active window gets system keys.
      h = AliveOrNullLocked(q.active);
      if (!h) return false;
      if (m == WM_KEYDOWN) m = WM_SYSKEYDOWN;
      if (m == WM_KEYUP) m = WM_SYSKEYUP;
    }
    *msg = MSG{h, m, e.wParam, e.lParam, e.time, e.Point()};
    return true;
  }
  Window* w = nullptr;
  // The capturing window gets the event wherever the cursor is. The tests for disabled windows
  // apply only to the other branch.
  if (AliveLocked(q.capture)) {
    w = FindWindowLocked(q.capture);
    *captured = true;
  } else {
    // Windows can move between injection and reading, so the hit test is done again with the
    // recorded point. If that finds no window of this thread, the target noted at injection is
    // used, provided it is alive and belongs to this queue.
    w = WindowFromPointLocked(e.Point());
    if (!w || w->queue.get() != &q) {
      w = AliveLocked(e.Target()) ? FindWindowLocked(e.Target()) : nullptr;
      if (w && w->queue.get() != &q) w = nullptr;
    }
    if (!w || (w->style & WS_DISABLED)) return false;
    // An enabled child of a disabled top-level window gets no mouse input either, and the event is
    // dropped.
    Window* root = RootLocked(w);
    if (!root || (root->style & WS_DISABLED)) return false;
  }
  // Works on a copy because a peek must leave the thread's state alone. The button's own change is
  // applied first, so MK_LBUTTON is set in a left-down message and clear in the matching left-up.
  BYTE keys[256];
  std::memcpy(keys, q.keys, sizeof keys);
  UINT m = e.message;
  if (const UINT button = ButtonKey(m)) ApplyKey(keys, button, 0, false, IsButtonDown(m));
  if (IsButtonDown(m) && !*captured && (w->cls->style & CS_DBLCLKS)) {
    // The second press must be the same button on the same window, sooner than the double-click
    // time and within 2 pixels each way. The unsigned time difference also holds when the tick
    // count wraps around.
    const ClickRecord& last = q.lastClick;
    if (last.message == m && last.hwnd == w->hwnd && e.time - last.time < Global().doubleClickTime &&
        std::abs(e.x - last.pt.x) <= kDoubleClickWidth / 2 &&
        std::abs(e.y - last.pt.y) <= kDoubleClickHeight / 2) {
      // Down and double-click messages lie the same distance apart for all three buttons: 0x201 to
      // 0x203, 0x204 to 0x206, 0x207 to 0x209.
      m += WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
      *dblclk = true;
    }
  }
  const POINT origin = ScreenOriginLocked(*w);
  const WPARAM flags = MouseKeyFlags(keys);
  // The wheel message carries screen coordinates, the others coordinates relative to the window.
  // With the capture held, the relative ones can be negative.
  if (m == WM_MOUSEWHEEL) {
    *msg = MSG{w->hwnd, m, MAKEWPARAM(flags, e.wParam), MAKELPARAM(e.x, e.y), e.time, e.Point()};
  } else {
    *msg = MSG{w->hwnd, m, flags, MAKELPARAM(e.x - origin.x, e.y - origin.y), e.time, e.Point()};
  }
  return true;
}

// Updates the thread's table when an event leaves its queue, so GetKeyState matches the messages
// read so far rather than the keys held now. Scan code and extended bit are unpacked from lParam
// because ApplyKey needs them to tell the sides apart.
void ApplyToKeyStateLocked(ThreadQueue& q, const InputEvent& e) {
  if (KindOfInput(e.message) == QS_KEY) {
    const UINT vk = LOWORD(e.wParam);
    if (vk != VK_PACKET) {
      ApplyKey(q.keys, vk, static_cast<BYTE>((e.lParam >> 16) & 0xFF), (e.lParam & (1L << 24)) != 0,
               !(e.lParam & (1L << 31)));
    }
  } else if (const UINT button = ButtonKey(e.message)) {
    ApplyKey(q.keys, button, 0, false, IsButtonDown(e.message));
  }
}

// The event was read: the thread's key state and click record follow it.
void CommitLocked(ThreadQueue& q, const InputEvent& e, const MSG& msg, bool captured, bool dblclk) {
  ApplyToKeyStateLocked(q, e);
  // A press under capture leaves the click record untouched, just as it cannot itself become a
  // double click.
  if (!IsButtonDown(e.message) || captured) return;
  if (dblclk) {
    // Clearing the record makes a third quick press an ordinary one: three fast clicks read as
    // down, double click, down.
    q.lastClick = ClickRecord{};
  } else {
    q.lastClick = ClickRecord{e.message, msg.hwnd, e.time, e.Point()};
  }
}

}  // namespace

// ------------------------------------------------------------ internal interface

bool HasInputLocked(ThreadQueue& q, UINT kinds, UINT min, UINT max, HWND filter) {
  // Changes nothing in the queue. The message is resolved before the range test because the final
  // message can differ from the queued one, for instance as a double click or a system key.
  for (size_t i = 0; i < q.input.size(); ++i) {
    const InputEvent& e = q.input[i];
    if (!(KindOfInput(e.message) & kinds)) continue;
    MSG msg;
    bool captured = false, dblclk = false;
    if (!ResolveLocked(q, e, &msg, &captured, &dblclk)) return true;  // dropped when read: wakes the reader
    if (RangeAllows(msg.message, min, max) && HwndFilterMatchLocked(filter, msg.hwnd)) return true;
  }
  return false;
}

// Takes the oldest event that passes the filters and leaves the skipped ones in place and in
// order. On success the caller must pass the result to FinishInput after releasing the lock, since
// hooks and activation can still reject the message.
bool TakeInputLocked(ThreadQueue& q, UINT kinds, UINT min, UINT max, HWND filter, bool remove,
                     PendingInput* out) {
  for (size_t i = 0; i < q.input.size();) {
    // A copy, because the event is still needed after its entry has been erased.
    const InputEvent e = q.input[i];
    if (!(KindOfInput(e.message) & kinds)) {
      ++i;
      continue;
    }
    MSG msg;
    bool captured = false, dblclk = false;
    if (!ResolveLocked(q, e, &msg, &captured, &dblclk)) {
      // No window takes it; the thread's key state still follows it.
      if (remove) ApplyToKeyStateLocked(q, e);
      // Happens on a peek too. The index is not advanced, since the erase has moved the next event
      // into this position.
      q.input.erase(i);
      InputTakenLocked(q);
      continue;
    }
    if (!RangeAllows(msg.message, min, max) || !HwndFilterMatchLocked(filter, msg.hwnd)) {
      ++i;
      continue;
    }
    *out->msg = msg;
    // Lets FinishInput find a peeked event again once the lock has been released and taken anew.
    out->seq = e.seq;
    out->key = KindOfInput(e.message) == QS_KEY;
    out->captured = captured;
    if (remove) {
      CommitLocked(q, e, msg, captured, dblclk);
      q.input.erase(i);
      InputTakenLocked(q);
      if (const Window* w = FindWindowLocked(msg.hwnd)) RememberFactsLocked(*w);  // for its dispatch
    }
    return true;
  }
  return false;
}

// Must run without the kernel lock, as it calls hooks and sends messages. True means the message
// may be delivered; false means it was swallowed and the caller has nothing to return for it.
bool FinishInput(ThreadQueue& q, const PendingInput& pending, bool remove) {
  MSG& msg = *pending.msg;
  if (pending.key) {
    // A nonzero hook result swallows the key. On a removing read the event has already left the
    // queue and the key state has followed it, so nothing more is needed.
    if (!CallHooks(WH_KEYBOARD, remove ? HC_ACTION : HC_NOREMOVE, msg.wParam, msg.lParam)) return true;
    if (!remove) {
      std::lock_guard<qx::KernelMutex> lock(KernelLock());
      // A swallowed key that was only peeked is still queued and would come up again at the next
      // look. It is searched for by sequence number because the queue may have changed while the
      // hook ran.
      for (size_t i = 0; i < q.input.size(); ++i) {
        if (q.input[i].seq == pending.seq) {
          q.input.erase(i);
          InputTakenLocked(q);
          break;
        }
      }
    }
    return false;
  }
  // A peek at the mouse has no side effects; activation and the cursor message wait until the
  // event is really removed.
  if (!remove) return true;
  if (IsButtonDown(msg.message)) {
    HWND top = nullptr;
    bool inactive = false;
    {
      std::lock_guard<qx::KernelMutex> lock(KernelLock());
      top = RootLocked(msg.hwnd);
      inactive = top && top != q.active;
    }
    if (inactive) {
      // Sent only when the clicked window's root is not the active window yet. The answer decides
      // two things separately: whether to activate, and whether the click is eaten.
      // MA_NOACTIVATEANDEAT, for example, leaves the activation alone and drops the click.
      const LRESULT answer = SendMessageA(msg.hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top),
                                          MAKELPARAM(HTCLIENT, msg.message));
      if (answer != MA_NOACTIVATE && answer != MA_NOACTIVATEANDEAT) ActivateWindow(top, WA_CLICKACTIVE);
      if (answer == MA_ACTIVATEANDEAT || answer == MA_NOACTIVATEANDEAT) return false;
    }
  }
  if (!pending.captured && msg.message != WM_MOUSEWHEEL) {
    SendMessageA(msg.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(msg.hwnd),
                 MAKELPARAM(HTCLIENT, msg.message));
  }
  // The handlers called above may have destroyed the window; its message is then dropped.
  return IsWindow(msg.hwnd) != FALSE;
}

// Judges by the key alone, without looking at modifiers, so it needs no lock. It may say yes where
// TypedCharsLocked then returns nothing, as for Ctrl with a digit. The ranges cover the operators
// of the numeric pad and the punctuation keys between the named ends.
bool MayTypeChars(WPARAM wParam) {
  const UINT vk = LOWORD(wParam);
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9') || (vk >= VK_NUMPAD0 && vk <= VK_DIVIDE))
    return true;
  if (vk >= VK_OEM_1 && vk <= VK_OEM_3) return true;
  if (vk >= VK_OEM_4 && vk <= VK_OEM_7) return true;
  switch (vk) {
    case VK_PACKET:
    case VK_SPACE:
    case VK_RETURN:
    case VK_BACK:
    case VK_TAB:
    case VK_ESCAPE:
      return true;
    default:
      return false;
  }
}

// Returns the bytes a key press types under the thread's own key state: empty for none, and
// possibly two for one GBK character. For VK_PACKET the character sits in the high word of wParam
// and the modifiers are ignored.
std::string TypedCharsLocked(const ThreadQueue& q, WPARAM wParam, bool sys) {
  const UINT vk = LOWORD(wParam);
  if (vk == VK_PACKET) {
    const char16_t ch = static_cast<char16_t>(HIWORD(wParam));
    if (ch < 0x80) return std::string(1, static_cast<char>(ch));
    return Utf16ToMultiByte(CP_GBK, std::u16string(1, ch));
  }
  const BYTE* keys = q.keys;
  const bool shift = Down(keys, VK_SHIFT), ctrl = Down(keys, VK_CONTROL), alt = Down(keys, VK_MENU);
  // Caps Lock counts by its toggle bit, not by whether the key is held.
  const bool caps = (keys[VK_CAPITAL] & 0x01) != 0;
  if (ctrl && (alt || sys)) return {};
  if (ctrl) {
    // Ctrl+A gives 1 and Ctrl+Z gives 26, whatever Shift and Caps Lock say.
    if (vk >= 'A' && vk <= 'Z') return std::string(1, static_cast<char>(vk - 'A' + 1));
    switch (vk) {
      case VK_RETURN:
        return "\n";
      case VK_BACK:
        return "\x7F";
      case VK_ESCAPE:
        return "\x1B";
      case VK_SPACE:
        return " ";
      case VK_OEM_4:
        return "\x1B";
      case VK_OEM_5:
        return "\x1C";
      case VK_OEM_6:
        return "\x1D";
      default:
        return {};
    }
  }
  if (vk >= 'A' && vk <= 'Z') {
    // Shift and Caps Lock cancel each other: both together type a small letter.
    const bool upper = shift != caps;
    return std::string(1, static_cast<char>(upper ? vk : vk - 'A' + 'a'));
  }
  if (vk >= '0' && vk <= '9') {
    // Indexed by the digit, so the string starts with the character above 0: Shift+1 takes index
    // 1, which is '!'.
    static const char shifted[] = ")!@#$%^&*(";
    return std::string(1, shift ? shifted[vk - '0'] : static_cast<char>(vk));
  }
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return std::string(1, static_cast<char>('0' + (vk - VK_NUMPAD0)));
  const struct {
    UINT vk;
    char plain;
    char shifted;
  } table[] = {{VK_SPACE, ' ', ' '},      {VK_RETURN, '\r', '\r'},     {VK_BACK, '\b', '\b'},
               {VK_TAB, '\t', '\t'},      {VK_ESCAPE, '\x1B', '\x1B'}, {VK_OEM_1, ';', ':'},
               {VK_OEM_PLUS, '=', '+'},   {VK_OEM_COMMA, ',', '<'},    {VK_OEM_MINUS, '-', '_'},
               {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},        {VK_OEM_3, '`', '~'},
               {VK_OEM_4, '[', '{'},      {VK_OEM_5, '\\', '|'},       {VK_OEM_6, ']', '}'},
               {VK_OEM_7, '\'', '"'},     {VK_MULTIPLY, '*', '*'},     {VK_ADD, '+', '+'},
               {VK_SUBTRACT, '-', '-'},   {VK_DECIMAL, '.', '.'},      {VK_DIVIDE, '/', '/'}};
  for (const auto& t : table) {
    if (t.vk == vk) return std::string(1, shift ? t.shifted : t.plain);
  }
  return {};
}

// Clears the places where this queue and the global state still name the window, together with its
// hot keys and system menu. With the foreground cleared, keys have no receiver until another
// window becomes foreground.
void ForgetInputWindowLocked(ThreadQueue& q, HWND hwnd) {
  if (q.focus == hwnd) q.focus = nullptr;
  if (q.active == hwnd) q.active = nullptr;
  if (q.capture == hwnd) q.capture = nullptr;
  if (q.lastClick.hwnd == hwnd) q.lastClick = ClickRecord{};
  if (Global().foreground == hwnd) Global().foreground = nullptr;
  RemoveWindowHotKeysLocked(hwnd);
  DropSystemMenuLocked(hwnd);
}

void EndThreadInputLocked(ThreadQueue& q) {
  q.input.clear();
  // Injecting threads may be waiting for room in this queue. The input is cleared first, so when
  // they wake they find it empty and leave their loop.
  q.inputRoom.notify_all();
  q.focus = q.active = q.capture = nullptr;
}

// Default handling that passes several messages up to the parent. The lock is held only to read
// the parent or the class cursor, because SendMessageA and SetFocus run window code. For a window
// without WS_CHILD the parent stays null and the climb ends there.
LRESULT DefInputProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND parent = nullptr;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    Window* w = FindWindowLocked(hwnd);
    if (w && (w->style & WS_CHILD)) parent = w->parent;
  }
  switch (message) {
    case WM_ACTIVATE:
      // The high word of wParam marks a minimized window, which does not take the focus.
      if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) SetFocus(hwnd);
      return 0;
    case WM_MOUSEACTIVATE:
      if (parent) {
        // The parent is asked first, and a nonzero answer from it is final. Each parent using this
        // default asks its own parent in turn, so an ancestor can refuse activation for all its
        // children.
        if (const LRESULT answer = SendMessageA(parent, WM_MOUSEACTIVATE, wParam, lParam)) return answer;
      }
      return MA_ACTIVATE;
    case WM_SETCURSOR: {
      // A parent that returns nonzero has dealt with the cursor, and the class cursor of this
      // window is then not set.
      if (parent && SendMessageA(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
      HCURSOR cursor = nullptr;
      {
        std::lock_guard<qx::KernelMutex> lock(KernelLock());
        Window* w = FindWindowLocked(hwnd);
        if (w) cursor = w->cls->cursor;
      }
      if (LOWORD(lParam) != HTCLIENT || !cursor) return FALSE;
      SetCursor(cursor);
      return TRUE;
    }
    case WM_MOUSEWHEEL:
      return parent ? SendMessageA(parent, WM_MOUSEWHEEL, wParam, lParam) : 0;
    case WM_CANCELMODE:
      if (GetCapture() == hwnd) ReleaseCapture();
      return 0;
    case WM_NCHITTEST:
      return HTCLIENT;
    default:
      return 0;
  }
}

}  // namespace qx

using qx::KernelLock;

// ---------------------------------------------------------------- capture

HWND SetCapture(HWND hwnd) {
  qx::ThreadQueue* me = qx::CurrentQueue(true);
  if (!me) return nullptr;
  HWND previous = nullptr;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    qx::Window* w = qx::FindWindowLocked(hwnd);
    // A thread can give the capture only to its own windows. On failure the present capture stays
    // as it was.
    if (!w || w->destroying || w->queue.get() != me) {
      SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    previous = qx::AliveOrNullLocked(me->capture);
    me->capture = hwnd;
  }
  // Sent after the lock is released and the new capture is in place, so the handler already sees
  // the new owner. Capturing the same window again sends nothing.
  if (previous && previous != hwnd) {
    SendMessageA(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  }
  return previous;
}

BOOL ReleaseCapture() {
  qx::ThreadQueue* me = qx::CurrentQueue(false);
  if (!me) return TRUE;
  HWND previous = nullptr;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    previous = qx::AliveOrNullLocked(me->capture);
    // Cleared before the message is sent, so a handler of WM_CAPTURECHANGED that calls GetCapture
    // finds no capture.
    me->capture = nullptr;
  }
  if (previous) SendMessageA(previous, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  qx::ThreadQueue* me = qx::CurrentQueue(false);
  if (!me) return nullptr;
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  return qx::AliveOrNullLocked(me->capture);
}

// ---------------------------------------------------------------- key state and cursor

SHORT GetKeyState(int virtualKey) {
  qx::ThreadQueue* me = qx::CurrentQueue(false);
  if (!me) return 0;
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  const BYTE k = me->keys[virtualKey & 0xFF];
  return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

SHORT GetAsyncKeyState(int virtualKey) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  // Reads the state at injection, ahead of what any thread has read. Only the down bit is
  // reported; the low bit stays 0.
  return static_cast<SHORT>((qx::Global().keys[virtualKey & 0xFF] & 0x80) ? 0x8000 : 0);
}

BOOL GetCursorPos(LPPOINT point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  *point = qx::Global().cursor;
  return TRUE;
}

// Acts like an injected move: the point is clamped to the screen and a WM_MOUSEMOVE is queued for
// the thread it belongs to. Unlike SendInput it does not wait for readers that have fallen behind.
BOOL SetCursorPos(int x, int y) {
  const DWORD time = GetTickCount();
  qx::WakeList wake;
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  qx::MoveCursorLocked(POINT{x, y}, time, &wake);
  qx::WakeAllLocked(wake);
  return TRUE;
}

UINT GetDoubleClickTime() {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  return qx::Global().doubleClickTime;
}

BOOL SetDoubleClickTime(UINT milliseconds) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  // Zero restores the default instead of switching double clicks off.
  qx::Global().doubleClickTime = milliseconds ? milliseconds : qx::kDefaultDoubleClickTime;
  return TRUE;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
      return qx::kScreenWidth;
    case SM_CYSCREEN:
      return qx::kScreenHeight;
    case SM_CXDOUBLECLK:
      return qx::kDoubleClickWidth;
    case SM_CYDOUBLECLK:
      return qx::kDoubleClickHeight;
    case SM_CXDRAG:
    case SM_CYDRAG:
      return 4;
    default:
      return 0;
  }
}

UINT SendInput(UINT count, LPINPUT inputs, int size) {
  if (size != static_cast<int>(sizeof(INPUT)) || (count && !inputs)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // All types are checked before any event is applied, so a call with one bad entry changes
  // nothing.
  for (UINT i = 0; i < count; ++i) {
    if (inputs[i].type != INPUT_MOUSE && inputs[i].type != INPUT_KEYBOARD) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  // Without low-level hooks the events go in at once, in order, and each
  // queue that got some is woken once; with them, each key waits for them.
  const bool hooked = qx::HasLowLevelKeyboardHooks();
  const DWORD now = GetTickCount();  // the events of one call come in at one time
  qx::WakeList wake;
  UINT i = 0;
  while (i < count) {
    std::unique_lock<qx::KernelMutex> lock(KernelLock(), std::defer_lock);
    if (hooked && inputs[i].type == INPUT_KEYBOARD) {
      qx::KeyEvent e;
      // The index advances here, before the continue below, so an event that makes no key or is
      // swallowed is not tried again.
      const bool made = qx::MakeKeyEvent(inputs[i++].ki, now, &e);
      if (!made || qx::LowLevelHooksSwallow(e)) continue;
      lock.lock();
      qx::ApplyKeyEventLocked(e, &wake);
    } else {
      lock.lock();
      // The whole run goes in under one hold of the lock, so input from other threads cannot slip
      // in between. With hooks present the run stops at the next key, because the hooks must be
      // called without the lock.
      for (; i < count && !(hooked && inputs[i].type == INPUT_KEYBOARD); ++i) {
        if (inputs[i].type == INPUT_KEYBOARD) {
          qx::KeyEvent e;
          if (qx::MakeKeyEvent(inputs[i].ki, now, &e)) qx::ApplyKeyEventLocked(e, &wake);
        } else {
          qx::ApplyMouseLocked(inputs[i].mi, now, &wake);
        }
      }
    }
    qx::WakeAllLocked(wake);
    // May release the lock while waiting, so the state read before this call can be out of date
    // after it. The wake comes first, since the readers must be running to make room.
    qx::AwaitInputRoomLocked(lock, wake);
    wake.clear();
  }
  // Counts the events handled, including those swallowed by a hook or dropped for lack of a
  // window.
  return count;
}

// ---------------------------------------------------------------- helpers

namespace qx {

namespace {

INPUT KeyInput(WORD vk, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  return in;
}

const struct {
  UINT mod;
  BYTE vk;
} kModifierKeys[] = {
    {MOD_CONTROL, VK_CONTROL}, {MOD_SHIFT, VK_SHIFT}, {MOD_ALT, VK_MENU}, {MOD_WIN, VK_LWIN}};

// The key and Shift that type an ASCII character on the US layout; 0 when none.
BYTE KeyOfChar(char c, bool* shift) {
  *shift = false;
  if (c >= 'a' && c <= 'z') return static_cast<BYTE>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') {
    *shift = true;
    return static_cast<BYTE>(c);
  }
  if (c >= '0' && c <= '9') return static_cast<BYTE>(c);
  static const char shiftedDigits[] = ")!@#$%^&*(";
  // strchr also matches the terminating zero, so the test of c keeps a NUL character from being
  // taken for a digit. The position gives the key: '!' is at index 1 and yields '1' with Shift.
  if (const char* d = std::strchr(shiftedDigits, c); d && c) {
    *shift = true;
    return static_cast<BYTE>('0' + (d - shiftedDigits));
  }
  const struct {
    char plain;
    char shifted;
    BYTE vk;
  } table[] = {
      {' ', 0, VK_SPACE},       {'\r', 0, VK_RETURN},      {'\n', 0, VK_RETURN},    {'\t', 0, VK_TAB},
      {'\b', 0, VK_BACK},       {';', ':', VK_OEM_1},      {'=', '+', VK_OEM_PLUS}, {',', '<', VK_OEM_COMMA},
      {'-', '_', VK_OEM_MINUS}, {'.', '>', VK_OEM_PERIOD}, {'/', '?', VK_OEM_2},    {'`', '~', VK_OEM_3},
      {'[', '{', VK_OEM_4},     {'\\', '|', VK_OEM_5},     {']', '}', VK_OEM_6},    {'\'', '"', VK_OEM_7}};
  for (const auto& t : table) {
    if (t.plain == c) return t.vk;
    // A zero in the shifted column means the key has no shifted character, and the first test
    // keeps a NUL from matching it.
    if (t.shifted && t.shifted == c) {
      *shift = true;
      return t.vk;
    }
  }
  return 0;
}

}  // namespace

void InjectKey(BYTE virtualKey, bool down) {
  INPUT in = KeyInput(virtualKey, down);
  ::SendInput(1, &in, sizeof in);
}

void PressKey(BYTE virtualKey, UINT modifiers) {
  // Collected into one call so that, without low-level hooks, no other thread's input comes
  // between the modifiers and the key.
  std::vector<INPUT> inputs;
  for (const auto& m : kModifierKeys) {
    if (modifiers & m.mod) inputs.push_back(KeyInput(m.vk, true));
  }
  inputs.push_back(KeyInput(virtualKey, true));
  inputs.push_back(KeyInput(virtualKey, false));
  // Modifiers are released in reverse order: Ctrl+Shift+A becomes Ctrl down, Shift down, A down, A
  // up, Shift up, Ctrl up.
  for (auto it = std::rbegin(kModifierKeys); it != std::rend(kModifierKeys); ++it) {
    if (modifiers & it->mod) inputs.push_back(KeyInput(it->vk, false));
  }
  ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void TypeText(const char* gbk) {
  if (!gbk) return;
  const std::u16string text = MultiByteToUtf16(CP_GBK, gbk);
  std::vector<INPUT> inputs;
  for (char16_t ch : text) {
    bool shift = false;
    // ASCII characters are typed as real keys where the US layout has one, so they also produce
    // key messages with a usable virtual key. The rest go as VK_PACKET, one press and release per
    // UTF-16 unit. 'A' makes four events with its Shift, and a Chinese character two.
    const BYTE vk = ch < 0x80 ? KeyOfChar(static_cast<char>(ch), &shift) : 0;
    if (vk) {
      if (shift) inputs.push_back(KeyInput(VK_SHIFT, true));
      inputs.push_back(KeyInput(vk, true));
      inputs.push_back(KeyInput(vk, false));
      if (shift) inputs.push_back(KeyInput(VK_SHIFT, false));
      continue;
    }
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wScan = static_cast<WORD>(ch);
    in.ki.dwFlags = KEYEVENTF_UNICODE;
    inputs.push_back(in);
    in.ki.dwFlags |= KEYEVENTF_KEYUP;
    inputs.push_back(in);
  }
  ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void MoveMouse(int x, int y) {
  ::SetCursorPos(x, y);
}

// A button code other than right or middle is treated as the left button.
void MouseButton(BYTE button, bool down) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  switch (button) {
    case VK_RBUTTON:
      in.mi.dwFlags = down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
      break;
    case VK_MBUTTON:
      in.mi.dwFlags = down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
      break;
    default:
      in.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
      break;
  }
  ::SendInput(1, &in, sizeof in);
}

void ClickWindow(HWND hwnd, int x, int y, BYTE button) {
  POINT p{x, y};
  ::ClientToScreen(hwnd, &p);
  // The move comes first because button events act at the current cursor position. A point outside
  // the screen is clamped, so the click may then land elsewhere.
  MoveMouse(p.x, p.y);
  MouseButton(button, true);
  MouseButton(button, false);
}

void TurnWheel(int delta) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = MOUSEEVENTF_WHEEL;
  // The cast keeps the bit pattern of a negative delta, whose low 16 bits ApplyMouseLocked uses.
  in.mi.mouseData = static_cast<DWORD>(delta);
  ::SendInput(1, &in, sizeof in);
}

}  // namespace qx

// ---------------------------------------------------------------- points

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  qx::Window* w = qx::FindWindowLocked(hwnd);
  if (!w || !point) {
    // A bad window is reported ahead of a null point when both are wrong. The point is changed
    // only on success.
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The client area is taken to start at the window's own top-left corner, with no allowance for a
  // frame. ClientToScreen uses the same origin, so the two undo each other.
  const POINT origin = qx::ScreenOriginLocked(*w);
  point->x -= origin.x;
  point->y -= origin.y;
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  qx::Window* w = qx::FindWindowLocked(hwnd);
  if (!w || !point) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const POINT origin = qx::ScreenOriginLocked(*w);
  point->x += origin.x;
  point->y += origin.y;
  return TRUE;
}

// Uses the same hit test as the mouse routing: disabled children are passed over, but a disabled
// top-level window can be returned.
HWND WindowFromPoint(POINT point) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  qx::Window* w = qx::WindowFromPointLocked(point);
  return w ? w->hwnd : nullptr;
}
