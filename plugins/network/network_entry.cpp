// The exports of the network engine "Corvel.dll" that the host calls, and
// the module's service objects.

#include <cstring>
#include <memory>

#include "common/module_logger.h"
#include "interfaces/entity_module.h"
#include "plugins/network/connector_manager.h"
#include "plugins/network/corvel_app.h"
#include "plugins/network/http/download_service.h"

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

}  // namespace

QX_EXPORT int InitEntity() {
  try {
    QX_FUNC_TRACE("%s", "");
  } catch (...) {
  }
  return 1;
}

QX_EXPORT int OnFrameNotify(int code) {
  try {
    QX_FUNC_TRACE("%d", code);
    if (code == FRAME_NOTIFY_CLOSING && g_pChannelManager) g_pChannelManager->Shutdown();
    if (code == FRAME_NOTIFY_CLOSING) StopDownloadService();
  } catch (...) {
  }
  return 1;
}

QX_EXPORT int UninitEntity() {
  try {
    QX_FUNC_TRACE("%s", "");
    if (std::shared_ptr<CConnectorManagerImp> manager = std::move(g_pChannelManager)) {
      // Stopped here, on the UI thread, whoever lets go of it last.
      manager->Shutdown();
    }
    DestroyDownloadService();
  } catch (...) {
  }
  return 1;
}

QX_EXPORT void* GetServiceObject(const char* name, int reserved) {
  try {
    if (!name) return nullptr;
    if (strcmp(name, "ChannelManager") == 0) {
      if (!g_pChannelManager) g_pChannelManager = CConnectorManagerImp::Create();
      return static_cast<IChannelManager*>(g_pChannelManager.get());
    }
    if (strcmp(name, "HttpManager") == 0) return GetDownloadService();
    // "Channels" is not offered yet.
  } catch (...) {
  }
  return nullptr;
}
