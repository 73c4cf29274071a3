// Stand-in of "Debug.dll", the trading client's debug output: the debug
// interface keeps the traces it receives; asked as IStandinProbe it gives
// them, one "text|detail" line each.

#include <mutex>
#include <string>

#include "libs/interfaces/trading_client.h"
#include "standins/dlls/trading/standin_probe.h"

namespace {

class CDebug final : public IDebug, public IStandinProbe {
 public:
  int32_t QueryInterface(const TGUID& iid, void** out) override {
    void* p = nullptr;
    if (iid == IInterface::IID || iid == IDebug::IID) p = static_cast<IDebug*>(this);
    if (iid == IStandinProbe::IID) p = static_cast<IStandinProbe*>(this);
    if (out != nullptr) *out = p;
    return p != nullptr ? qx::kIntfFound : qx::kIntfNotSupported;
  }
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  void Trace(const char* text, const char* detail) override {
    try {
      std::lock_guard<std::mutex> guard(m_lock);
      m_sTraces += std::string(text != nullptr ? text : "") + "|" + (detail != nullptr ? detail : "") + "\n";
    } catch (...) {
      // Out of memory: the trace is lost, nothing leaves the module.
    }
  }
  void Describe(std::string& text) override {
    std::lock_guard<std::mutex> guard(m_lock);
    text = m_sTraces;
  }

 private:
  std::mutex m_lock;
  std::string m_sTraces;  // guarded by m_lock
};

class CTcpDebug final : public ITcpDebug {
 public:
  int32_t QueryInterface(const TGUID& iid, void** out) override {
    void* p = (iid == IInterface::IID || iid == ITcpDebug::IID) ? this : nullptr;
    if (out != nullptr) *out = p;
    return p != nullptr ? qx::kIntfFound : qx::kIntfNotSupported;
  }
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
};

}  // namespace

QX_EXPORT void GetDebugIntf(IDebug** out) {
  static CDebug* debug = new CDebug;
  if (out != nullptr) *out = debug;
}

QX_EXPORT void GetTcpDebugIntf(ITcpDebug** out) {
  static CTcpDebug* tcp = new CTcpDebug;
  if (out != nullptr) *out = tcp;
}
