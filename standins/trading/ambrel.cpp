// Stand-in of "Ambrel.dll", the trading client's business container: the
// loader export "LoadLibraryEx" (DLLs of its own folder, the application
// folder), the container's service objects, and the container's window,
// whose form offers IAmbrel to whoever finds it by its handle.
//
// Built in three forms: complete; QX_AMBREL_LOADER_ONLY (the loader and
// nothing else); QX_AMBREL_NO_LOADER (everything but the loader).
//
// Test controls: QxAmbrelLoaderCalls (how often the loader was asked),
// QxAmbrelSetBizWindow (the window DLLAmbrel gives; NULL: the container's own).

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "interfaces/trading_client.h"
#include "platform/module.h"
#include "platform/path.h"
#include "platform/window.h"
#include "standins/trading/standin_probe.h"

namespace {
std::atomic<int> g_loaderCalls{0};
}  // namespace

#ifndef QX_AMBREL_NO_LOADER
namespace {
std::string OwnFolder() {
  char path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameA(QxThisModule(), path, sizeof path);
  return n > 0 && n < sizeof path ? qx::PathFolder(path) : std::string();
}
}  // namespace

// The named DLL of the application folder, loaded when it is not loaded yet.
QX_EXPORT HMODULE AmbrelLoadLibraryEx(const char* fileName) __asm__("LoadLibraryEx");
HMODULE AmbrelLoadLibraryEx(const char* fileName) {
  ++g_loaderCalls;
  if (fileName == nullptr || *fileName == '\0') return nullptr;
  const std::string path = OwnFolder() + fileName;
  if (HMODULE loaded = GetModuleHandleA(path.c_str())) return loaded;
  return LoadLibraryA(path.c_str());
}
#endif

QX_EXPORT int QxAmbrelLoaderCalls() {
  return g_loaderCalls.load();
}

#ifndef QX_AMBREL_LOADER_ONLY

namespace {

// The container's form: offers IAmbrel; lives as long as the process.
class CContainerForm final : public IAmbrel, public IStandinProbe {
 public:
  int32_t QueryInterface(const TGUID& iid, void** out) override {
    void* p = nullptr;
    if (iid == IInterface::IID || iid == IAmbrel::IID) p = static_cast<IAmbrel*>(this);
    if (iid == IStandinProbe::IID) p = static_cast<IStandinProbe*>(this);
    if (out != nullptr) *out = p;
    return p != nullptr ? qx::kIntfFound : qx::kIntfNotSupported;
  }
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  void Describe(std::string& text) override { text = "BizForm"; }
};

CContainerForm* Form() {
  static CContainerForm* form = new CContainerForm;
  return form;
}

LRESULT BizWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == CM_QX_CONTROL_INTERFACE) {
    return reinterpret_cast<LRESULT>(static_cast<IInterface*>(static_cast<IAmbrel*>(Form())));
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

std::mutex g_windowLock;
HWND g_hBizWindow = nullptr;    // guarded by g_windowLock; made on the first DLLAmbrel
HWND g_hGivenWindow = nullptr;  // guarded by g_windowLock; set by a test

void Service(IInterface** out, const char* name) {
  if (out == nullptr) return;
  *out = nullptr;
  auto* object = new (std::nothrow) CStandinObject(name);
  if (object == nullptr) return;
  object->AddRef();
  *out = static_cast<IStandinProbe*>(object);
}

}  // namespace

QX_EXPORT void RegIntf(IInterface** out) {
  Service(out, "RegIntf");
}
QX_EXPORT void RegMaiDanIntf(IInterface** out) {
  Service(out, "RegMaiDanIntf");
}
QX_EXPORT void RegExtIntf(IInterface** out) {
  Service(out, "RegExtIntf");
}
QX_EXPORT void OpenKeyboard(IInterface** out) {
  Service(out, "OpenKeyboard");
}
QX_EXPORT void DoSiteMngIntf(IInterface** out) {
  Service(out, "DoSiteMngIntf");
}
QX_EXPORT void DoChangeCodesIntf(IInterface** out) {
  Service(out, "DoChangeCodesIntf");
}
QX_EXPORT void StrategyTradeIntf(IInterface** out) {
  Service(out, "StrategyTradeIntf");
}
QX_EXPORT void DoServiceCheckIntf(IInterface** out) {
  Service(out, "DoServiceCheckIntf");
}

// Hands the pointer back: the container keeps nothing of it.
QX_EXPORT void* LoadAmbrel(void* p) {
  return p;
}

// The container's window, made on the calling thread at the first call.
QX_EXPORT HWND DLLAmbrel(void*) {
  std::lock_guard<std::mutex> guard(g_windowLock);
  if (g_hGivenWindow != nullptr) return g_hGivenWindow;
  if (g_hBizWindow == nullptr || !IsWindow(g_hBizWindow)) {
    static const bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = &BizWndProc;
      wc.hInstance = QxThisModule();
      wc.lpszClassName = "AmbrelBizForm";
      return RegisterClassA(&wc) != 0;
    }();
    if (!registered) return nullptr;
    g_hBizWindow = CreateWindowExA(0, "AmbrelBizForm", "Ambrel", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr,
                                   QxThisModule(), nullptr);
  }
  return g_hBizWindow;
}

QX_EXPORT void QxAmbrelSetBizWindow(HWND hwnd) {
  std::lock_guard<std::mutex> guard(g_windowLock);
  g_hGivenWindow = hwnd;
}

#endif
