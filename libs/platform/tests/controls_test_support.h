#pragma once
// Test support for the controls: a visible frame on the test thread that
// records the notifications its controls send (WM_COMMAND and WM_NOTIFY),
// and the message pump that reads injected input.

#include <functional>
#include <ostream>

#include "libs/platform/controls/common_controls.h"
#include "libs/platform/tests/window_test_support.h"

namespace qxtest {

// One notification: WM_COMMAND with its code and id, or WM_NOTIFY with the
// header's code and id.
struct Note {
  UINT message;
  UINT code;
  UINT_PTR id;
  bool operator==(const Note& other) const {
    return message == other.message && code == other.code && id == other.id;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Note& n) {
  return out << (n.message == WM_COMMAND ? "WM_COMMAND" : "WM_NOTIFY") << " code " << static_cast<int>(n.code)
             << " id " << n.id;
}

class ControlHost {
 public:
  // What the frame answers a WM_NOTIFY with; 0 when it has no answer.
  std::function<LRESULT(const NMHDR*)> notifyAnswer;
  // Runs for each message the pump reads, before it is dispatched.
  std::function<void(MSG&)> beforeDispatch;

  explicit ControlHost(RECT rect = RECT{100, 100, 600, 500}) {
    m_tw.handler = [this](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
      if (m == WM_COMMAND) m_notes.push_back(Note{m, HIWORD(w), LOWORD(w)});
      if (m == WM_NOTIFY) {
        const auto* header = reinterpret_cast<const NMHDR*>(l);
        m_notes.push_back(Note{m, header->code, header->idFrom});
        if (notifyAnswer) return notifyAnswer(header);
        return 0;
      }
      return std::nullopt;
    };
    m_frame = MakeWindow(&m_tw, WS_POPUP | WS_VISIBLE, nullptr, rect);
    Pump();
    Clear();
  }
  ~ControlHost() {
    DestroyWindow(m_frame);
    Pump();
  }
  ControlHost(const ControlHost&) = delete;
  ControlHost& operator=(const ControlHost&) = delete;

  HWND frame() const { return m_frame; }
  TestWindow& frameLog() { return m_tw; }

  HWND Make(const char* className, const char* text, DWORD style, RECT r, UINT id, HWND parent = nullptr) {
    HWND made = CreateWindowExA(0, className, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                                r.right - r.left, r.bottom - r.top, parent ? parent : m_frame,
                                reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
    EXPECT_NE(made, nullptr) << className;
    return made;
  }

  // Reads and dispatches everything queued, as a message loop does.
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (beforeDispatch) beforeDispatch(msg);
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }

  // Clicks at a client point of the window; returns the notifications.
  std::vector<Note> Click(HWND hwnd, int x, int y, BYTE button = VK_LBUTTON) {
    Clear();
    qx::ClickWindow(hwnd, x, y, button);
    Pump();
    return m_notes;
  }

  const std::vector<Note>& Notes() const { return m_notes; }
  void Clear() {
    m_notes.clear();
    m_tw.Clear();
  }

 private:
  TestWindow m_tw;
  HWND m_frame = nullptr;
  std::vector<Note> m_notes;
};

}  // namespace qxtest
