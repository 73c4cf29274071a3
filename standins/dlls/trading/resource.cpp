// Stand-in of "Resource.dll", the trading client's language engine: the
// caption texts, the protocol-page suffix, and the language windows, which
// QxLingvaneSwitchLanguage (a test control) sends WM_QX_LANGUAGE_CHANGED.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "libs/interfaces/trading_client.h"
#include "libs/platform/message.h"

namespace {

class CLingvane final : public ILingvane {
 public:
  int32_t QueryInterface(const TGUID& iid, void** out) override {
    void* p = (iid == IInterface::IID || iid == IResIntf::IID || iid == ILingvane::IID) ? this : nullptr;
    if (out != nullptr) *out = p;
    return p != nullptr ? qx::kIntfFound : qx::kIntfNotSupported;
  }
  // The engine lives as long as the process.
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }

  void GetText(int id, std::string& text) override {
    switch (id) {
      case 25:
        text = "消息";
        break;
      case 26:
        text = "注意";
        break;
      case 27:
        text = "询问";
        break;
      case 152:
        text = "应答数据无法载入";
        break;
      default:
        text.clear();
        break;
    }
  }
  void AddLanguageWindow(HWND hwnd) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (hwnd != nullptr && std::find(m_windows.begin(), m_windows.end(), hwnd) == m_windows.end()) {
      m_windows.push_back(hwnd);
    }
  }
  void RemoveLanguageWindow(HWND hwnd) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), hwnd), m_windows.end());
  }
  void GetLanguageSuffix(std::string& text) override {
    std::lock_guard<std::mutex> guard(m_lock);
    text = m_sSuffix;
  }

  void Switch(const std::string& suffix) {
    std::vector<HWND> windows;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_sSuffix = suffix;
      windows = m_windows;
    }
    for (HWND hwnd : windows) SendMessageA(hwnd, WM_QX_LANGUAGE_CHANGED, 0, 0);
  }

 private:
  std::mutex m_lock;
  std::vector<HWND> m_windows;    // guarded by m_lock
  std::string m_sSuffix = "_cn";  // guarded by m_lock
};

CLingvane* Engine() {
  static CLingvane* engine = new CLingvane;
  return engine;
}

}  // namespace

QX_EXPORT void Lingvane(ILingvane** out) {
  if (out != nullptr) *out = Engine();
}

// Switches the language: a new page suffix, and every language window told.
QX_EXPORT void QxLingvaneSwitchLanguage(const char* suffix) {
  Engine()->Switch(suffix != nullptr ? suffix : "");
}
