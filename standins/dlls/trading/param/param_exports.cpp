// Stand-in of "Param.dll", the trading client's parameter parser: one parser
// per file name of the "Params" folder beside the DLL, read when first asked
// for and kept until RemoveDLLParser, and free-standing parsers. Each
// describes itself: "DLLParser <file>" or "XMLParser". A file that does not
// exist gives an empty document; one that is not XML an empty document whose
// GetError says why.
//
// Test control: QxParamFailLoads makes the next loads of any parser fail.

#include <map>
#include <mutex>
#include <string>

#include "libs/interfaces/trading_client.h"
#include "libs/platform/file.h"
#include "libs/platform/module.h"
#include "libs/platform/path.h"
#include "standins/dlls/trading/param/param_parser.h"

namespace {

std::mutex g_cacheLock;
// Each cached parser carries one reference of the cache.
std::map<std::string, IParamParser*>* g_pCache =
    new std::map<std::string, IParamParser*>;  // guarded by g_cacheLock

std::string ParamsFolder() {
  char path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameA(QxThisModule(), path, sizeof path);
  return n > 0 && n < sizeof path ? qx::PathFolder(path) + "Params/" : std::string();
}

}  // namespace

QX_EXPORT void DLLParser(IParamParser** out, const char* fileName) {
  if (out == nullptr) return;
  *out = nullptr;
  if (fileName == nullptr || *fileName == '\0') return;
  try {
    std::lock_guard<std::mutex> guard(g_cacheLock);
    IParamParser*& parser = (*g_pCache)[fileName];
    if (parser == nullptr) {
      parser = qx::param::NewParser(std::string("DLLParser ") + fileName);
      if (parser == nullptr) {
        g_pCache->erase(fileName);
        return;
      }
      const std::string path = ParamsFolder() + fileName;
      if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) parser->LoadFile(path.c_str());
    }
    parser->AddRef();
    *out = parser;
  } catch (...) {
    *out = nullptr;  // out of memory: no parser
  }
}

QX_EXPORT void XMLParser(IParamParser** out) {
  if (out == nullptr) return;
  *out = qx::param::NewParser("XMLParser");
}

QX_EXPORT bool RemoveDLLParser(const char* fileName, BYTE) {
  if (fileName == nullptr) return false;
  IParamParser* dropped = nullptr;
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

QX_EXPORT void QxParamFailLoads(int count) {
  qx::param::FailNextLoads(count);
}
