#include "modules/network/http/download_service.h"

#include <memory>

#include "modules/network/http/download_connector.h"

namespace {

// A host that unloads the module without UninitEntity still gets the
// workers stopped before the code goes away.
std::unique_ptr<CDownloadConnectorManager> g_pDownloadManager;

}  // namespace

IDownloadConnector* GetDownloadService() {
  if (!g_pDownloadManager) g_pDownloadManager = std::make_unique<CDownloadConnectorManager>();
  return g_pDownloadManager.get();
}

void StopDownloadService() {
  if (g_pDownloadManager) g_pDownloadManager->Teardown();
}

void DestroyDownloadService() {
  g_pDownloadManager.reset();
}
