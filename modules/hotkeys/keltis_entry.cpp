// The exports of the hot-key service "Keltis.dll", its one action-command
// registry and its one hot-key service.

#include <cstring>

#include "libs/common/entity_exports.h"
#include "libs/common/module_logger.h"
#include "modules/hotkeys/action_command_manager.h"
#include "modules/hotkeys/hotkey_service.h"

QX_MODULE_LOGGER("Keltis");

namespace {

// The module's application object: the registry lives while the module is
// loaded, bound to the host's hot-key table when the module loads.
class CKeltisApp {
 public:
  CKeltisApp() { m_registry.BindHotKeyTable(); }
  // A host that unloads without UninitEntity must not leave the hook or the
  // hot keys pointing into an unloaded module.
  ~CKeltisApp() {
    if (CHotKeyService* service = g_keltisService) {
      g_keltisService = nullptr;
      service->Release();
    }
  }
  CKeltisApp(const CKeltisApp&) = delete;
  CKeltisApp& operator=(const CKeltisApp&) = delete;

  CActionCommandManager m_registry;
};

CKeltisApp g_app;

}  // namespace

// The bodies of the exports, each run inside its export's guard (in this
// namespace, so that their function traces carry the export's own name).
namespace qx {

int InitEntity() {
  QX_FUNC_TRACE("%s", "");
  if (!g_keltisService) {
    g_keltisService = new CHotKeyService(&g_app.m_registry);
    g_keltisService->Start();
  }
  return ENTITY_DONE;
}

// Tears down what OnFrameNotify(1) has not; a dispatch still running keeps
// the object until it returns.
int UninitEntity() {
  QX_FUNC_TRACE("%s", "");
  if (CHotKeyService* service = g_keltisService) {
    g_keltisService = nullptr;
    service->Release();
  }
  return ENTITY_DONE;
}

int OnFrameNotify(int code) {
  QX_FUNC_TRACE("%d", code);
  if (code == FRAME_NOTIFY_CLOSING && g_keltisService) g_keltisService->TearDown();
  return ENTITY_DONE;
}

void* GetServiceObject(const char* name) {
  if (!name || std::strcmp(name, "ActionCommandMgr") != 0) return nullptr;
  return static_cast<IActionCommandMgr*>(&g_app.m_registry);
}

}  // namespace qx

QX_ENTITY_EXPORT(InitEntity);
QX_ENTITY_EXPORT(UninitEntity);
QX_ENTITY_EXPORT(OnFrameNotify);
QX_ENTITY_EXPORT(GetServiceObject);
