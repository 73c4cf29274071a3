#pragma once
// CDiagramFactory: the service object "DiagramFactory". It binds each diagram
// plug-in module once (a module the host does not have is remembered as
// missing, so the host is asked only once), makes diagrams by location
// "Module.Class" and keeps them as shared or owned instances. UI thread only.
//
// Holds: a shared instance is kept under its whole location with a count of
// the holders (regions) that asked for it; an owned instance has its one
// holder. ReleaseDiagram gives back one hold, and the diagram is destroyed
// with its last one: first the destroy hook (which drops its market-data
// subscription), then AttachRegion(NULL), then Destroy. Diagrams of other
// holders are never destroyed under them.
//
// Modules: the factory takes its own reference on each module the host has
// and gives it back at Unload after UninitEntity, so the host's reference is
// never dropped by us.

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/interfaces/diagram.h"
#include "libs/interfaces/diagram_factory.h"
#include "libs/interfaces/entity_module.h"
#include "libs/platform/thread_checker.h"

class CDiagramFactory : public IDiagramFactory {
 public:
  // The host's module by file name ("Chartwell.dll"), NULL when it has none;
  // the handle is the host's (borrowed).
  using ModuleLookup = std::function<HMODULE(const std::string& fileName)>;
  // Called with a diagram about to be destroyed, before AttachRegion(NULL).
  using DestroyHook = std::function<void(IDiagram* diagram)>;

  // `lookup` empty: the host's QxvGetModuleHandle.
  explicit CDiagramFactory(ModuleLookup lookup = {});
  virtual ~CDiagramFactory();
  CDiagramFactory(const CDiagramFactory&) = delete;
  CDiagramFactory& operator=(const CDiagramFactory&) = delete;

  // The factory made last and not yet destroyed (the module's one), or NULL.
  static CDiagramFactory* Instance();

  IDiagram* CreateDiagram(const std::string& location, BOOL shared, int* created) override;
  BOOL ReleaseDiagram(IDiagram* diagram) override;

  // Appends every shared instance and then every owned one; returns the count.
  int ListDiagrams(std::vector<IDiagram*>* out) const;
  // Removes a diagram from the factory without touching it (its Create
  // failed and its maker destroys it). FALSE when the factory does not hold it.
  BOOL ForgetDiagram(IDiagram* diagram);
  // Holders of a diagram: the count of a shared one, 1 for an owned one, 0
  // for a diagram the factory does not hold.
  int GetHoldCount(IDiagram* diagram) const;
  // Destroys every diagram, calls UninitEntity of each bound module and gives
  // back the module references. The factory can be used again afterwards.
  void Unload();

  void SetDestroyHook(DestroyHook hook) { m_destroyHook = std::move(hook); }

 private:
  struct CModuleRecord {
    HMODULE hModule = nullptr;  // our own reference; NULL when the host had no such module
    PFN_InitEntity pInit = nullptr;
    PFN_UninitEntity pUninit = nullptr;
    PFN_GetDiagramInstance pGetInstance = nullptr;
  };
  struct CSharedEntry {
    IDiagram* pDiagram = nullptr;
    int nHolds = 0;
  };

  CModuleRecord& BindModule(const std::string& module);
  void DestroyDiagram(IDiagram* diagram);

  ModuleLookup m_lookup;
  DestroyHook m_destroyHook;
  std::map<std::string, std::unique_ptr<CModuleRecord>> m_modules;  // by module name, missing ones too
  std::map<std::string, CSharedEntry> m_shared;                     // by whole location
  std::list<IDiagram*> m_owned;
  qx::ThreadChecker m_thread;
};
