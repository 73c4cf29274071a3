#pragma once
// Defines a module's exports of libs/interfaces/entity_module.h. The module
// writes the body of each export it offers as a function of the same name in
// namespace qx (GetServiceObject without its reserved argument), then one
// line per export at file scope:
//
//   namespace qx {
//   int InitEntity() { ...; return ENTITY_DONE; }
//   void* GetServiceObject(const char* name) { ... }
//   }  // namespace qx
//
//   QX_ENTITY_EXPORT(InitEntity);
//   QX_ENTITY_EXPORT(GetServiceObject);
//
// Each export runs its body inside an export guard: an exception is logged
// and the export gives the failure result entity_module.h names for it
// (ENTITY_FAILED, NULL or 0). The bodies are in namespace qx so that their
// function traces carry the export's own name. A name that is not one of the
// seven exports does not compile.

#include "libs/common/export_guard.h"
#include "libs/interfaces/entity_module.h"
#include "libs/platform/message.h"
#include "libs/platform/types.h"

namespace qx {

int InitEntity();
int UninitEntity();
int OnFrameNotify(int code);
void* GetServiceObject(const char* name);
void* GetEntityInstance(const char* name, HWND parent);
int OnMenuMessage(const char* command, const char* param);
int DLLPreTranslateMsg(MSG* msg);

}  // namespace qx

#define QX_ENTITY_EXPORT(name) QX_ENTITY_EXPORT_##name static_assert(true)

#define QX_ENTITY_EXPORT_InitEntity                                                           \
  QX_EXPORT int InitEntity() {                                                                \
    return ::qx::GuardExport("InitEntity", ENTITY_FAILED, [] { return ::qx::InitEntity(); }); \
  }

#define QX_ENTITY_EXPORT_UninitEntity                                                             \
  QX_EXPORT int UninitEntity() {                                                                  \
    return ::qx::GuardExport("UninitEntity", ENTITY_FAILED, [] { return ::qx::UninitEntity(); }); \
  }

#define QX_ENTITY_EXPORT_OnFrameNotify                                                                      \
  QX_EXPORT int OnFrameNotify(int code) {                                                                   \
    return ::qx::GuardExport("OnFrameNotify", ENTITY_FAILED, [code] { return ::qx::OnFrameNotify(code); }); \
  }

#define QX_ENTITY_EXPORT_GetServiceObject                                      \
  QX_EXPORT void* GetServiceObject(const char* name, int /*reserved*/) {       \
    return ::qx::GuardExport("GetServiceObject", static_cast<void*>(nullptr),  \
                             [name] { return ::qx::GetServiceObject(name); }); \
  }

#define QX_ENTITY_EXPORT_GetEntityInstance                                                      \
  QX_EXPORT void* GetEntityInstance(const char* name, HWND parent) {                            \
    return ::qx::GuardExport("GetEntityInstance", static_cast<void*>(nullptr),                  \
                             [name, parent] { return ::qx::GetEntityInstance(name, parent); }); \
  }

#define QX_ENTITY_EXPORT_OnMenuMessage                                                          \
  QX_EXPORT int OnMenuMessage(const char* command, const char* param) {                         \
    return ::qx::GuardExport("OnMenuMessage", 0,                                                \
                             [command, param] { return ::qx::OnMenuMessage(command, param); }); \
  }

#define QX_ENTITY_EXPORT_DLLPreTranslateMsg                                                             \
  QX_EXPORT int DLLPreTranslateMsg(MSG* msg) {                                                          \
    return ::qx::GuardExport("DLLPreTranslateMsg", 0, [msg] { return ::qx::DLLPreTranslateMsg(msg); }); \
  }
