/*
 * Makes diagrams out of plug-in modules and keeps track of who holds them. CreateDiagram binds the
 * module on first use, asks it for an instance and files that in the shared map or the owned list;
 * ReleaseDiagram takes a hold back and destroys the diagram when none is left. A diagram's code
 * lives in its module, so Unload destroys the diagrams before it frees the libraries.
 */
#include "modules/diagram/core/diagram_factory.h"

#include <algorithm>
#include <utility>

#include "libs/common/host_lookup.h"
#include "libs/platform/module.h"

namespace {
CDiagramFactory* g_pFactory = nullptr;  // UI thread only
}  // namespace

CDiagramFactory::CDiagramFactory(ModuleLookup lookup) : m_lookup(std::move(lookup)) {
  if (!m_lookup) m_lookup = [](const std::string& fileName) { return HostGetModuleHandle(fileName); };
  g_pFactory = this;
}

CDiagramFactory::~CDiagramFactory() {
  Unload();
  if (g_pFactory == this) g_pFactory = nullptr;
}

CDiagramFactory* CDiagramFactory::Instance() {
  return g_pFactory;
}

// The record is stored even when the module or its functions were not found, with null pointers
// that make CreateDiagram fail without asking the host again. The returned reference survives
// later insertions into the map.
CDiagramFactory::CModuleRecord& CDiagramFactory::BindModule(const std::string& module) {
  auto found = m_modules.find(module);
  if (found != m_modules.end()) return *found->second;
  auto record = std::make_unique<CModuleRecord>();
  HMODULE hostModule = m_lookup(module + ".dll");
  if (hostModule) {
    // Our own reference on the module the host loaded: the path it was
    // loaded from, loaded once more, is the same module counted once more.
    char path[4096] = {};
    // If either call fails, hModule stays null and the module counts as missing.
    if (GetModuleFileNameA(hostModule, path, sizeof path) > 0) record->hModule = LoadLibraryA(path);
  }
  if (record->hModule) {
    record->pInit = reinterpret_cast<PFN_InitEntity>(GetProcAddress(record->hModule, "InitEntity"));
    record->pUninit = reinterpret_cast<PFN_UninitEntity>(GetProcAddress(record->hModule, "UninitEntity"));
    record->pGetInstance =
        reinterpret_cast<PFN_GetDiagramInstance>(GetProcAddress(record->hModule, "GetDiagramInstance"));
    // Runs once per binding and before the first GetDiagramInstance; Unload makes the matching
    // UninitEntity call.
    if (record->pInit) record->pInit();
  }
  return *m_modules.emplace(module, std::move(record)).first->second;
}

IDiagram* CDiagramFactory::CreateDiagram(const std::string& location, BOOL shared, int* created) {
  QX_CHECK_THREAD(m_thread);
  // Split at the first dot: "DiagFull.Alpha" gives module "DiagFull" and class "Alpha", and a
  // later dot would stay in the class name. Without a dot the module name is empty.
  const size_t dot = location.find('.');
  const std::string module = dot == std::string::npos ? std::string() : location.substr(0, dot);
  const std::string className = dot == std::string::npos ? location : location.substr(dot + 1);

  if (shared) {
    auto found = m_shared.find(location);
    if (found != m_shared.end()) {
      ++found->second.nHolds;
      // 0 tells the caller that the instance existed before, so it is not to be set up a second
      // time.
      if (created) *created = 0;
      return found->second.pDiagram;
    }
  }
  CModuleRecord& record = BindModule(module);
  IDiagram* diagram = record.pGetInstance ? record.pGetInstance(className.c_str()) : nullptr;
  // On failure nothing is filed and *created keeps the caller's value.
  if (!diagram) return nullptr;
  if (shared) {
    diagram->SetShared(0);
    m_shared[location] = CSharedEntry{diagram, 1};
  } else {
    diagram->SetShared(1);
    m_owned.push_back(diagram);
  }
  if (created) *created = 1;
  return diagram;
}

BOOL CDiagramFactory::ReleaseDiagram(IDiagram* diagram) {
  QX_CHECK_THREAD(m_thread);
  if (!diagram) return FALSE;
  auto owned = std::find(m_owned.begin(), m_owned.end(), diagram);
  if (owned != m_owned.end()) {
    // Taken out before it is destroyed, so GetHoldCount already answers 0 while the destroy hook
    // runs and a broadcast in progress skips it.
    m_owned.erase(owned);
    DestroyDiagram(diagram);
    return TRUE;
  }
  for (auto it = m_shared.begin(); it != m_shared.end(); ++it) {
    if (it->second.pDiagram != diagram) continue;
    // With two holders the first release goes from 2 to 1 and keeps the diagram; the second
    // reaches 0 and destroys it.
    if (--it->second.nHolds <= 0) {
      m_shared.erase(it);
      DestroyDiagram(diagram);
    }
    return TRUE;
  }
  return FALSE;
}

void CDiagramFactory::DestroyDiagram(IDiagram* diagram) {
  // The hook comes first so that market data stops while the diagram is still whole. After Destroy
  // the pointer must not be used.
  if (m_destroyHook) m_destroyHook(diagram);
  diagram->AttachRegion(nullptr);
  diagram->Destroy();
}

// A null `out` just counts. Entries are appended, so the caller's vector is not cleared.
int CDiagramFactory::ListDiagrams(std::vector<IDiagram*>* out) const {
  QX_CHECK_THREAD(m_thread);
  int count = 0;
  for (const auto& [location, entry] : m_shared) {
    if (out) out->push_back(entry.pDiagram);
    ++count;
  }
  for (IDiagram* diagram : m_owned) {
    if (out) out->push_back(diagram);
    ++count;
  }
  return count;
}

// A shared entry goes as a whole, whatever its hold count, and the destroy hook is not called.
BOOL CDiagramFactory::ForgetDiagram(IDiagram* diagram) {
  QX_CHECK_THREAD(m_thread);
  if (!diagram) return FALSE;
  auto owned = std::find(m_owned.begin(), m_owned.end(), diagram);
  if (owned != m_owned.end()) {
    m_owned.erase(owned);
    return TRUE;
  }
  for (auto it = m_shared.begin(); it != m_shared.end(); ++it) {
    if (it->second.pDiagram == diagram) {
      m_shared.erase(it);
      return TRUE;
    }
  }
  return FALSE;
}

int CDiagramFactory::GetHoldCount(IDiagram* diagram) const {
  QX_CHECK_THREAD(m_thread);
  if (!diagram) return 0;
  if (std::find(m_owned.begin(), m_owned.end(), diagram) != m_owned.end()) return 1;
  for (const auto& [location, entry] : m_shared) {
    if (entry.pDiagram == diagram) return entry.nHolds;
  }
  return 0;
}

void CDiagramFactory::Unload() {
  QX_CHECK_THREAD(m_thread);
  // Diagrams go before their modules' UninitEntity; each is taken out of the
  // factory before it is destroyed, so a hook that looks at the factory sees
  // it gone.
  while (!m_shared.empty()) {
    // The first entry is read afresh in each round, because the hook or the diagram may change the
    // containers meanwhile.
    IDiagram* diagram = m_shared.begin()->second.pDiagram;
    m_shared.erase(m_shared.begin());
    DestroyDiagram(diagram);
  }
  while (!m_owned.empty()) {
    IDiagram* diagram = m_owned.front();
    m_owned.pop_front();
    DestroyDiagram(diagram);
  }
  for (auto& [name, record] : m_modules) {
    // UninitEntity is code inside the library, so it has to run before FreeLibrary.
    if (record->pUninit) record->pUninit();
    if (record->hModule) FreeLibrary(record->hModule);
  }
  // Missing modules are forgotten too, so a later CreateDiagram asks the host for them again.
  m_modules.clear();
}
