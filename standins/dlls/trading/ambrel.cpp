// Stand-in of "Ambrel.dll", the trading client's business container: the
// loader export "LoadLibraryEx" (DLLs of its own folder, the application
// folder), the container's service objects, and the container's window,
// whose form offers IAmbrel to whoever finds it by its handle.
//
// Built in three forms: complete; QX_AMBREL_LOADER_ONLY (the loader and
// nothing else); QX_AMBREL_NO_LOADER (everything but the loader).
//
// Test controls: QxAmbrelLoaderCalls (how often the loader was asked),
// QxAmbrelSetBizWindow (the window DLLAmbrel gives; NULL: the container's own),
// QxAmbrelControl (ambrel_control.h).

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "libs/interfaces/trading_client.h"
#include "libs/platform/module.h"
#include "libs/platform/path.h"
#include "libs/platform/window.h"
#include "standins/dlls/trading/ambrel_control.h"
#include "standins/dlls/trading/standin_probe.h"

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

// What the container was asked; guarded by its lock.
class CContainerLog final : public IAmbrelControl {
 public:
  void Reset() override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.clear();
    m_registrations.clear();
    m_nLastId = 0;
  }
  int CallCount() override {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_calls.size());
  }
  std::string Call(int index) override {
    std::lock_guard<std::mutex> guard(m_lock);
    return index >= 0 && static_cast<size_t>(index) < m_calls.size() ? m_calls[static_cast<size_t>(index)]
                                                                     : std::string();
  }
  int DeliverQuote(const BYTE* record, int length) override {
    std::vector<TQuoteCallback> callbacks;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      for (const auto& entry : m_registrations) callbacks.push_back(entry.second);
    }
    // Outside the lock: a callback may call the service again.
    for (const TQuoteCallback& callback : callbacks) callback.code(callback.data, record, length);
    return static_cast<int>(callbacks.size());
  }

  void Add(std::string call) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(std::move(call));
  }
  int Register(const TQuoteCallback& callback, std::string call) {
    std::lock_guard<std::mutex> guard(m_lock);
    const int id = ++m_nLastId;
    m_calls.push_back(call.replace(call.find('#'), 1, std::to_string(id)));
    if (callback.code != nullptr) m_registrations[id] = callback;
    return id;
  }
  void Unregister(int id) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back("Unregister " + std::to_string(id));
    m_registrations.erase(id);
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_calls;
  std::map<int, TQuoteCallback> m_registrations;
  int m_nLastId = 0;
};

CContainerLog* Log() {
  static CContainerLog* log = new CContainerLog;
  return log;
}

std::string CodeText(const BYTE* codeInfo, BYTE kind) {
  char head[32];
  if (codeInfo == nullptr) {
    std::snprintf(head, sizeof head, "%u (nil)", kind);
    return head;
  }
  std::snprintf(head, sizeof head, "%u %04X:", kind, codeInfo[0] | codeInfo[1] << 8);
  return head + std::string(reinterpret_cast<const char*>(codeInfo + 2), kQuoteCodeInfoSize - 2);
}

// The quote service: one per process.
class CQuoteService final : public IQuoteReg, public IStandinProbe {
 public:
  int32_t QueryInterface(const TGUID& iid, void** out) override {
    void* p = nullptr;
    if (iid == IInterface::IID || iid == IQuoteReg::IID) p = static_cast<IQuoteReg*>(this);
    if (iid == IStandinProbe::IID) p = static_cast<IStandinProbe*>(this);
    if (out != nullptr) *out = p;
    return p != nullptr ? qx::kIntfFound : qx::kIntfNotSupported;
  }
  void Describe(std::string& text) override { text = "RegIntf"; }
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  int Register(const BYTE* codeInfo, BYTE kind, const TQuoteCallback& callback) override {
    return Log()->Register(callback, "Register # " + CodeText(codeInfo, kind));
  }
  void Unregister(int id) override { Log()->Unregister(id); }
  void Move(int id, const BYTE* codeInfo, BYTE kind) override {
    Log()->Add("Move " + std::to_string(id) + " " + CodeText(codeInfo, kind));
  }
  void Refresh(const void*) override { Log()->Add("Refresh"); }
};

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
  void RegisterFrame(const char* frameName, int frameId) override {
    Log()->Add("RegisterFrame " + std::string(frameName != nullptr ? frameName : "(nil)") + " " +
               std::to_string(frameId));
  }
  void OpenFunction(int functionNo, int option1, int option2, int option3) override {
    Log()->Add("OpenFunction " + std::to_string(functionNo) + " " + std::to_string(option1) + " " +
               std::to_string(option2) + " " + std::to_string(option3));
  }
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
  static CQuoteService* service = new CQuoteService;
  if (out != nullptr) *out = static_cast<IQuoteReg*>(service);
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

QX_EXPORT IAmbrelControl* QxAmbrelControl() {
  return Log();
}

QX_EXPORT void QxAmbrelSetBizWindow(HWND hwnd) {
  std::lock_guard<std::mutex> guard(g_windowLock);
  g_hGivenWindow = hwnd;
}

#endif
