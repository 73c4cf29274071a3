// The exports of the web dialogs module "Talvis.dll" and its application
// object, made while the module loads.

#include "libs/common/entity_exports.h"
#include "libs/common/install_paths.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/biz_window.h"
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
  return ENTITY_DONE;
}

int UninitEntity() {
  QX_FUNC_TRACE("%s", "");
  UnstallLacquera();
  return ENTITY_DONE;
}

int OnFrameNotify(int code) {
  QX_FUNC_TRACE("%d", code);
  return ENTITY_DONE;
}

// The module offers no service object.
void* GetServiceObject(const char* /*name*/) {
  return nullptr;
}

void* GetEntityInstance(const char* name, HWND parent) {
  return GetTalvisApp().GetEntityInstance(name, parent);
}

int OnMenuMessage(const char* command, const char* param) {
  GetTalvisApp().OnMenuMessage(command, param);
  return 1;
}

int DLLPreTranslateMsg(MSG* msg) {
  return GetTalvisApp().PreTranslateMessage(msg);
}

}  // namespace qx

QX_ENTITY_EXPORT(InitEntity);
QX_ENTITY_EXPORT(UninitEntity);
QX_ENTITY_EXPORT(OnFrameNotify);
QX_ENTITY_EXPORT(GetServiceObject);
QX_ENTITY_EXPORT(GetEntityInstance);
QX_ENTITY_EXPORT(OnMenuMessage);
QX_ENTITY_EXPORT(DLLPreTranslateMsg);
