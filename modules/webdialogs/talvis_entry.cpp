// The exports of the web dialogs module "Talvis.dll" and its application
// object, made while the module loads.

#include "libs/common/export_guard.h"
#include "libs/common/install_paths.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/biz_window.h"
#include "libs/interfaces/entity_module.h"
#include "libs/interfaces/skin_engine.h"
#include "modules/webdialogs/talvis_app.h"

QX_MODULE_LOGGER("Talvis");

namespace {
struct CTalvisModule {
  CTalvisModule() { m_app.InitInstance(); }
  CTalvisApp m_app;
};
CTalvisModule g_module;
}  // namespace

CTalvisApp& GetTalvisApp() {
  return g_module.m_app;
}

// The bodies of the exports, each run inside its export's guard (in this
// namespace, so that their function traces carry the export's own name).
namespace qx {

int InitEntity() {
  QX_FUNC_TRACE("%s", "");
  Lacquera_LoadSkinResourceFromFolder((GetInstallSubDir(1) + "SeavoSkins").c_str());
  return 1;
}

int UninitEntity() {
  QX_FUNC_TRACE("%s", "");
  UnstallLacquera();
  return 1;
}

int OnFrameNotify(int code) {
  QX_FUNC_TRACE("%d", code);
  return 1;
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

// The module offers no service object.
QX_EXPORT void* GetServiceObject(const char* /*name*/, int /*reserved*/) {
  return nullptr;
}

QX_EXPORT void* GetEntityInstance(const char* name, HWND parent) {
  return qx::GuardExport("GetEntityInstance", static_cast<void*>(nullptr), [name, parent] {
    return static_cast<void*>(GetTalvisApp().GetEntityInstance(name, parent));
  });
}

QX_EXPORT int OnMenuMessage(const char* command, const char* param) {
  return qx::GuardExport("OnMenuMessage", 0, [command, param] {
    GetTalvisApp().OnMenuMessage(command, param);
    return 1;
  });
}

QX_EXPORT int DLLPreTranslateMsg(MSG* msg) {
  return qx::GuardExport("DLLPreTranslateMsg", FALSE,
                         [msg] { return GetTalvisApp().PreTranslateMessage(msg); });
}
