// A module that offers the seven entity exports through QX_ENTITY_EXPORT;
// EntitySetFailing makes every body throw.
#include <stdexcept>

#include "libs/common/entity_exports.h"
#include "libs/common/module_logger.h"

QX_MODULE_LOGGER("EntityMod");

namespace {

// Set through EntitySetFailing and read at the start of each entity body, so one switch turns all
// of them to failing.
bool g_failing = false;
int g_object = 0;

void FailWhenAsked() {
  if (g_failing) throw std::runtime_error("body failed");
}

}  // namespace

QX_EXPORT void EntitySetFailing(int failing) {
  g_failing = failing != 0;
}

namespace qx {

int InitEntity() {
  FailWhenAsked();
  return ENTITY_DONE;
}

int UninitEntity() {
  FailWhenAsked();
  return ENTITY_DONE;
}

// 7 stands apart from the closing answer, so a caller can see which branch ran.
int OnFrameNotify(int code) {
  FailWhenAsked();
  return code == FRAME_NOTIFY_CLOSING ? ENTITY_DONE : 7;
}

// Ignores the name; only the address of g_object matters, as a recognisable non-null result.
void* GetServiceObject(const char* name) {
  FailWhenAsked();
  return &g_object;
}

// Hands the parent back, which shows that the second argument arrived whole.
void* GetEntityInstance(const char* name, HWND parent) {
  FailWhenAsked();
  return parent;
}

int OnMenuMessage(const char* command, const char* param) {
  FailWhenAsked();
  return 1;
}

// Reads through msg unchecked, so callers must pass a valid message.
int DLLPreTranslateMsg(MSG* msg) {
  FailWhenAsked();
  return msg->message == WM_USER ? 1 : 2;
}

}  // namespace qx

QX_ENTITY_EXPORT(InitEntity);
QX_ENTITY_EXPORT(UninitEntity);
QX_ENTITY_EXPORT(OnFrameNotify);
QX_ENTITY_EXPORT(GetServiceObject);
QX_ENTITY_EXPORT(GetEntityInstance);
QX_ENTITY_EXPORT(OnMenuMessage);
QX_ENTITY_EXPORT(DLLPreTranslateMsg);
