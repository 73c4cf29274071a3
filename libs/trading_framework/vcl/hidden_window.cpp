/*
 * Carries the messages of an unseen window to a std::function kept on the heap, its address held
 * in the window's user data. AllocateHWnd registers the class, creates the window and then stores
 * the method; UtilWndProc fetches it for each message, and destroying the window frees it.
 */
#include "libs/trading_framework/vcl/hidden_window.h"

#include "libs/platform/module.h"

namespace qx::vcl {

namespace {

constexpr const char* kUtilClass = "QxVclUtilWindow";

LRESULT UtilWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* method = reinterpret_cast<TWndMethod*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (message == WM_NCDESTROY) {
    // Cleared before the delete, so a later lookup finds null instead of a freed method.
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    delete method;
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }
  // Messages sent during CreateWindowExA arrive before the method is stored and take this default
  // path.
  if (method == nullptr || !*method) return DefWindowProcA(hwnd, message, wParam, lParam);
  TMessage m{message, wParam, lParam, 0};
  (*method)(m);
  return m.Result;
}

bool RegisterUtilClass() {
  // A failed registration is remembered as well and not tried again.
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &UtilWndProc;
    wc.hInstance = QxThisModule();
    wc.lpszClassName = kUtilClass;
    return RegisterClassA(&wc) != 0;
  }();
  return registered;
}

}  // namespace

HWND AllocateHWnd(TWndMethod method) {
  if (!RegisterUtilClass()) return nullptr;
  HWND hwnd = CreateWindowExA(WS_EX_TOOLWINDOW, kUtilClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              QxThisModule(), nullptr);
  if (hwnd == nullptr) return nullptr;
  // The method takes over once the window exists; WM_NCDESTROY frees it.
  SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new TWndMethod(std::move(method))));
  return hwnd;
}

void DeallocateHWnd(HWND hwnd) {
  if (hwnd != nullptr) DestroyWindow(hwnd);
}

void DefaultWindowMessage(HWND hwnd, TMessage& message) {
  message.Result = DefWindowProcA(hwnd, message.Msg, message.WParam, message.LParam);
}

}  // namespace qx::vcl
