// The exports of the hot-key service "Keltis.dll", its one action-command
// registry and its one hot-key service.

#include <cstring>

#include "libs/common/export_guard.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/entity_module.h"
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
  return 1;
}

// Tears down what OnFrameNotify(1) has not; a dispatch still running keeps
// the object until it returns.
int UninitEntity() {
  QX_FUNC_TRACE("%s", "");
  if (CHotKeyService* service = g_keltisService) {
    g_keltisService = nullptr;
    service->Release();
  }
  return 1;
}

int OnFrameNotify(int code) {
  QX_FUNC_TRACE("%d", code);
  if (code == FRAME_NOTIFY_CLOSING && g_keltisService) g_keltisService->TearDown();
  return 1;
}

void* GetServiceObject(const char* name) {
  if (!name || std::strcmp(name, "ActionCommandMgr") != 0) return nullptr;
  return static_cast<IActionCommandMgr*>(&g_app.m_registry);
}

}  // namespace qx

QX_EXPORT int InitEntity() {
  return qx::GuardExport("InitEntity", 1, [] { return qx::InitEntity(); });
}

QX_EXPORT int UninitEntity() {
  return qx::GuardExport("UninitEntity", 1, [] { return qx::UninitEntity(); });
}

QX_EXPORT int OnFrameNotify(int code) {
  return qx::GuardExport("OnFrameNotify", 1, [code] { return qx::OnFrameNotify(code); });
}

QX_EXPORT void* GetServiceObject(const char* name, int /*reserved*/) {
  return qx::GuardExport("GetServiceObject", static_cast<void*>(nullptr),
                         [name] { return qx::GetServiceObject(name); });
}
