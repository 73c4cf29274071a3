/*
 * Turns layout paths into parsed layers and keeps them in a map for the life of the resolver.
 * GetLayer resolves the path first and parses only when the map lacks it, while
 * GetSingleDiagramLayer parses anew at each call and keeps nothing. A process-wide count of live
 * resolvers decides when the shared documents are loaded and emptied.
 */
#include "modules/diagram/layout/layout_resolver.h"

#include "modules/diagram/layout/layout_documents.h"

namespace {

int g_liveResolvers = 0;

void LoadFromHost(CLayoutDocuments& documents) {
  documents.LoadFromHost();
}

// Read only when the count leaves 0, so a loader set while resolvers live takes effect at the next
// first one.
void (*g_loadDocuments)(CLayoutDocuments&) = &LoadFromHost;

}  // namespace

void SetLayoutDocumentLoader(void (*load)(CLayoutDocuments& documents)) {
  g_loadDocuments = load != nullptr ? load : &LoadFromHost;
}

int CLayoutResolver::LiveCount() {
  return g_liveResolvers;
}

CLayoutResolver::CLayoutResolver(IDiagramView* owner, CDiagramFactory* factory, CDiagramDataRequest* requests)
    : m_pOwner(owner), m_pFactory(factory), m_pRequests(requests) {
  if (g_liveResolvers++ == 0) g_loadDocuments(GetLayoutDocuments());
}

CLayoutResolver::~CLayoutResolver() {
  // Members would otherwise be destroyed after this body, when the documents may already be empty.
  m_layers.clear();
  if (--g_liveResolvers == 0) GetLayoutDocuments().Clear();
}

std::unique_ptr<CDiagramLayer> CLayoutResolver::Parse(const std::string& path, const std::string& name,
                                                      IDiagramView* view) {
  // Lives for this call only, so nodes taken from it are invalid once the layer is returned.
  pugi::xml_document doc;
  if (!GetLayoutDocuments().BuildLayoutDocument(path, doc)) return nullptr;
  auto layer = std::make_unique<CDiagramLayer>(name, m_pFactory, m_pRequests);
  if (!layer->Load(doc, view)) return nullptr;
  return layer;
}

CDiagramLayer* CLayoutResolver::GetLayer(const std::string& layoutName, const CodeInfo* code) {
  QX_CHECK_THREAD(m_thread);
  if (code == nullptr) return nullptr;
  const std::string path = GetLayoutDocuments().GetLayoutPath(layoutName, code);
  if (path.empty()) return nullptr;
  // The key is the path, so securities that resolve to the same path share one layer.
  auto found = m_layers.find(path);
  if (found != m_layers.end()) {
    found->second->ReattachDiagrams();
    return found->second.get();
  }
  std::unique_ptr<CDiagramLayer> layer = Parse(path, layoutName, m_pOwner);
  // A failure is not remembered; the next call tries to parse again.
  if (!layer) return nullptr;
  CDiagramLayer* raw = layer.get();
  m_layers.emplace(path, std::move(layer));
  return raw;
}

std::unique_ptr<CDiagramLayer> CLayoutResolver::GetSingleDiagramLayer(const std::string& diagramName,
                                                                      IDiagramView* view) {
  QX_CHECK_THREAD(m_thread);
  return Parse("SingleDiagram/" + diagramName, diagramName, view);
}
