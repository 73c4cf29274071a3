// The exports of the language module "Mirelle.dll" and its one language
// object.

#include <cstring>

#include "libs/common/entity_exports.h"
#include "libs/common/module_logger.h"
#include "libs/platform/module.h"
#include "modules/language/mirelle.h"

QX_MODULE_LOGGER("Mirelle");

namespace {

// Built while the module loads; the override file is read now, once (edits
// take effect at the next start). The object reads the module's resources
// only when called, so the order of the module's static objects is free.
CMirelle g_mirelle(QxThisModule(), qx::ExecutableFolder() + "config/LangString.xml");

}  // namespace

// The bodies of the exports, each run inside its export's guard (in this
// namespace, so that their function traces carry the export's own name).
namespace qx {

// Pictures need no start-up of their own here: images decode on demand.
int InitEntity() {
  QX_FUNC_TRACE("%s", "");
  return ENTITY_DONE;
}

int UninitEntity() {
  QX_FUNC_TRACE("%s", "");
  return ENTITY_DONE;
}

void* GetServiceObject(const char* name) {
  if (!name || std::strcmp(name, "CMirelle") != 0) return nullptr;
  return static_cast<IMirelle*>(&g_mirelle);
}

}  // namespace qx

QX_ENTITY_EXPORT(InitEntity);
QX_ENTITY_EXPORT(UninitEntity);
QX_ENTITY_EXPORT(GetServiceObject);
