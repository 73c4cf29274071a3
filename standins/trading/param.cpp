// Stand-in of "Param.dll", the trading client's parameter parser: one parser
// object per file name, kept until RemoveDLLParser, and free-standing
// parsers. Each describes itself: "DLLParser <file>" or "XMLParser".

#include <map>
#include <mutex>
#include <new>
#include <string>

#include "interfaces/trading_client.h"
#include "standins/trading/standin_probe.h"

namespace {

class CParser final : public qx::InterfacedObject, public IParamParser, public IStandinProbe {
 public:
  explicit CParser(std::string description) : m_sDescription(std::move(description)) {}
  int32_t QueryInterface(const TGUID& iid, void** out) override { return DoQueryInterface(iid, out); }
  int32_t AddRef() override { return DoAddRef(); }
  int32_t Release() override { return DoRelease(); }
  void Describe(std::string& text) override { text = m_sDescription; }

 protected:
  void* GetInterface(const TGUID& iid) override {
    if (iid == IInterface::IID || iid == IParamParser::IID) return static_cast<IParamParser*>(this);
    if (iid == IStandinProbe::IID) return static_cast<IStandinProbe*>(this);
    return nullptr;
  }

 private:
  std::string m_sDescription;
};

std::mutex g_cacheLock;
// Each cached parser carries one reference of the cache.
std::map<std::string, CParser*>* g_pCache = new std::map<std::string, CParser*>;  // guarded by g_cacheLock

}  // namespace

QX_EXPORT void DLLParser(IParamParser** out, const char* fileName) {
  if (out == nullptr) return;
  *out = nullptr;
  if (fileName == nullptr || *fileName == '\0') return;
  try {
    std::lock_guard<std::mutex> guard(g_cacheLock);
    CParser*& parser = (*g_pCache)[fileName];
    if (parser == nullptr) {
      parser = new CParser(std::string("DLLParser ") + fileName);
      parser->AddRef();
    }
    parser->AddRef();
    *out = parser;
  } catch (...) {
    *out = nullptr;  // out of memory: no parser
  }
}

QX_EXPORT void XMLParser(IParamParser** out) {
  if (out == nullptr) return;
  *out = nullptr;
  auto* parser = new (std::nothrow) CParser("XMLParser");
  if (parser == nullptr) return;
  parser->AddRef();
  *out = parser;
}

QX_EXPORT bool RemoveDLLParser(const char* fileName, BYTE) {
  if (fileName == nullptr) return false;
  CParser* dropped = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_cacheLock);
    auto it = g_pCache->find(fileName);
    if (it == g_pCache->end()) return false;
    dropped = it->second;
    g_pCache->erase(it);
  }
  dropped->Release();
  return true;
}
