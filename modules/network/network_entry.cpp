// The exports of the network engine "Corvel.dll" that the host calls, and
// the module's service objects.

#include <cstring>
#include <memory>

#include "libs/common/entity_exports.h"
#include "libs/common/module_logger.h"
#include "modules/network/channels.h"
#include "modules/network/connector_manager.h"
#include "modules/network/corvel_app.h"
#include "modules/network/http/download_service.h"
#include "modules/network/k8sdk_session_manager.h"

QX_MODULE_LOGGER("Corvel");

namespace {

// Started after the logger, so that the start can log.
CCorvelApp theApp;

// "ChannelManager": made on the first request, on the host's UI thread. A
// host that unloads the module without UninitEntity still gets its threads
// stopped before the code goes away.
struct ChannelManagerHolder {
  std::shared_ptr<CConnectorManagerImp> manager;
  ~ChannelManagerHolder() {
    if (manager) manager->Shutdown();
  }
};
ChannelManagerHolder g_holder;
std::shared_ptr<CConnectorManagerImp>& g_pChannelManager = g_holder.manager;

// "Channels": made on the first request; it reaches the connection manager
// of the moment.
std::unique_ptr<CChannelsImp> g_pChannels;

}  // namespace

// The bodies of the exports, each run inside its export's guard (in this
// namespace, so that their function traces carry the export's own name).
namespace qx {

int InitEntity() {
  QX_FUNC_TRACE("%s", "");
  return ENTITY_DONE;
}

int OnFrameNotify(int code) {
  QX_FUNC_TRACE("%d", code);
  if (code == FRAME_NOTIFY_CLOSING) {
    // The quote SDK stops first: no session calls back while its connectors go.
    CK8SDKManager::GetInstance().Uninitialize();
    if (g_pChannelManager) g_pChannelManager->Shutdown();
  }
  if (code == FRAME_NOTIFY_CLOSING) StopDownloadService();
  return ENTITY_DONE;
}

int UninitEntity() {
  QX_FUNC_TRACE("%s", "");
  CK8SDKManager::GetInstance().Uninitialize();
  if (std::shared_ptr<CConnectorManagerImp> manager = std::move(g_pChannelManager)) {
    // Stopped here, on the UI thread, whoever lets go of it last.
    manager->Shutdown();
  }
  g_pChannels.reset();
  DestroyDownloadService();
  return ENTITY_DONE;
}

void* GetServiceObject(const char* name) {
  if (!name) return nullptr;
  if (strcmp(name, "ChannelManager") == 0) {
    if (!g_pChannelManager) g_pChannelManager = CConnectorManagerImp::Create();
    return static_cast<IChannelManager*>(g_pChannelManager.get());
  }
  if (strcmp(name, "HttpManager") == 0) return GetDownloadService();
  if (strcmp(name, "Channels") == 0) {
    if (!g_pChannels) {
      g_pChannels = std::make_unique<CChannelsImp>([]() { return g_pChannelManager; });
    }
    return static_cast<IChannels*>(g_pChannels.get());
  }
  return nullptr;
}

}  // namespace qx

QX_ENTITY_EXPORT(InitEntity);
QX_ENTITY_EXPORT(OnFrameNotify);
QX_ENTITY_EXPORT(UninitEntity);
QX_ENTITY_EXPORT(GetServiceObject);
