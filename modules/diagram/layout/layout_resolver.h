#pragma once
// CLayoutResolver: one per quote view. Resolves a layout name and a
// security to a layout path in the process's layout documents and keeps one
// parsed layer per path. The first resolver of the process loads the
// documents, the last one empties them (a changed user file is read again
// by the next first resolver).
//
// UI thread only (checked in builds without NDEBUG: the thread that made
// the resolver). Layers returned by GetLayer stay the resolver's.

#include <map>
#include <memory>
#include <string>

#include "libs/platform/thread_checker.h"
#include "modules/diagram/layout/code_info.h"
#include "modules/diagram/layout/diagram_layer.h"

class CDiagramDataRequest;
class CDiagramFactory;
class IDiagramView;
class CLayoutDocuments;

class CLayoutResolver {
 public:
  // `owner` is borrowed for the resolver's life and handed to every layer.
  // `factory` and `requests` NULL: the process's own.
  explicit CLayoutResolver(IDiagramView* owner, CDiagramFactory* factory = nullptr,
                           CDiagramDataRequest* requests = nullptr);
  ~CLayoutResolver();
  CLayoutResolver(const CLayoutResolver&) = delete;
  CLayoutResolver& operator=(const CLayoutResolver&) = delete;

  // The layer for the name and the security, parsed once per path; a
  // cached one has its diagrams attached again. NULL for a NULL code, no
  // path, or a layout that cannot be parsed.
  CDiagramLayer* GetLayer(const std::string& layoutName, const CodeInfo* code);
  // The layout "SingleDiagram/<name>" parsed for `view`; the caller's.
  std::unique_ptr<CDiagramLayer> GetSingleDiagramLayer(const std::string& diagramName, IDiagramView* view);

  // Live resolvers of the process.
  static int LiveCount();

 private:
  std::unique_ptr<CDiagramLayer> Parse(const std::string& path, const std::string& name, IDiagramView* view);

  IDiagramView* m_pOwner;
  CDiagramFactory* m_pFactory;
  CDiagramDataRequest* m_pRequests;
  std::map<std::string, std::unique_ptr<CDiagramLayer>> m_layers;  // by path
  qx::ThreadChecker m_thread;
};

// How the first resolver loads the documents; the default reads the host's
// language object and the executable's folder (CLayoutDocuments::LoadFromHost).
void SetLayoutDocumentLoader(void (*load)(CLayoutDocuments& documents));
