// Export definitions whose signatures differ from their declarations. The
// build compiles this file once while it is configured and fails unless every
// definition below is refused.

#include "libs/interfaces/entity_module.h"
#include "libs/interfaces/host_exports.h"
#include "libs/interfaces/logger.h"
#include "libs/interfaces/pack_service.h"
#include "libs/interfaces/ustrel.h"

extern "C" {

int InitEntity(int) {
  return 1;
}
int OnFrameNotify(unsigned) {
  return 1;
}
void* GetServiceObject(const char*) {
  return nullptr;
}
long DLLPreTranslateMsg(MSG*) {
  return 0;
}
void* QxvGetObject(const char*) {
  return nullptr;
}
void* GetQxLogger(const char*) {
  return nullptr;
}
int getPackServiceInfo(int, void*) {
  return 0;
}
int Compress(unsigned char*, unsigned*, const unsigned char*, unsigned) {
  return 0;
}
char* GetFileId(const char*) {
  return nullptr;
}
}
