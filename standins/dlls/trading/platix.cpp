// Stand-in of "Platix.dll", the trading client's system services: message
// boxes through the platform's message box (so its answer source answers
// them) and the protocol confirmation, asked as a Yes/No question whose text
// is the page's path.

#include <atomic>

#include "libs/interfaces/trading_client.h"
#include "libs/platform/msgbox.h"

QX_EXPORT int PlatixMessageBoxExport(const char* text, const char* caption, UINT flags,
                                     HWND owner) __asm__("MessageBox");
int PlatixMessageBoxExport(const char* text, const char* caption, UINT flags, HWND owner) {
  return MessageBoxA(owner, text != nullptr ? text : "", caption != nullptr ? caption : "", flags);
}

QX_EXPORT bool ProtocolConfirm(HWND owner, const char* pagePath) {
  return MessageBoxA(owner, pagePath != nullptr ? pagePath : "", "协议确认", MB_YESNO | MB_ICONQUESTION) ==
         IDYES;
}

namespace {

// The event list: one per process, counted but never freed.
class CEventList final : public IEventList {
 public:
  int32_t QueryInterface(const TGUID& iid, void** out) override {
    void* p = (iid == IInterface::IID || iid == IEventList::IID) ? this : nullptr;
    if (out != nullptr) *out = p;
    return p != nullptr ? qx::kIntfFound : qx::kIntfNotSupported;
  }
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
};

std::atomic<int> g_eventListCalls{0};

}  // namespace

QX_EXPORT void EventListIntf(IEventList** out) {
  ++g_eventListCalls;
  static CEventList list;
  if (out != nullptr) *out = &list;
}

// Test control: how often EventListIntf was called.
QX_EXPORT int QxPlatixEventListCalls() {
  return g_eventListCalls.load();
}
