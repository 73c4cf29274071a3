// Mendrix.dll: the online updater as a plug-in. The service object
// "UpdateObj" is a new CUpdateObj per request, freed by its Release.
//
// No worker outlives the module: UninitEntity, and the module's unload,
// make every running worker give up and wait for it. A worker that still
// runs after the wait keeps the module loaded for good.

#include <cstring>

#include "libs/common/entity_exports.h"
#include "libs/common/module_logger.h"
#include "libs/platform/module.h"
#include "modules/updater/unpacker.h"
#include "modules/updater/update_obj.h"
#include "modules/updater/worker_registry.h"

QX_MODULE_LOGGER("Mendrix");

namespace {

// How long the module's end waits for its workers to give up.
constexpr DWORD kStopWaitMs = 30000;

bool StopWorkers() {
  qx::KillUnpackers();
  const bool stopped = qx::CWorkerRegistry::Instance().StopAll(kStopWaitMs);
  if (!stopped) {
    QXLOG(LOG_LEVEL_ERROR, "升级服务线程未能结束");
    HMODULE self = QxThisModule();
    char path[4096];
    if (self && GetModuleFileNameA(self, path, sizeof path)) LoadLibraryA(path);
  }
  return stopped;
}

// Runs at the module's unload (and at the process's end).
struct ModuleEnd {
  ~ModuleEnd() {
    if (qx::CWorkerRegistry::Instance().Running() != 0) StopWorkers();
  }
} g_moduleEnd;

}  // namespace

// The bodies of the exports, each run inside its export's guard.
namespace qx {

int InitEntity() {
  AllowUnpackers();
  CWorkerRegistry::Instance().Resume();
  return ENTITY_DONE;
}

int UninitEntity() {
  StopWorkers();
  return ENTITY_DONE;
}

void* GetServiceObject(const char* name) {
  if (!name || std::strcmp(name, "UpdateObj") != 0) return nullptr;
  return static_cast<IUpdateObj*>(new CUpdateObj);
}

}  // namespace qx

QX_ENTITY_EXPORT(InitEntity);
QX_ENTITY_EXPORT(UninitEntity);
QX_ENTITY_EXPORT(GetServiceObject);
