// Export definitions whose signatures differ from their declarations. The
// build compiles this file once while it is configured and fails unless every
// definition below is refused.

#include "interfaces/entity_module.h"
#include "interfaces/host_exports.h"
#include "interfaces/logger.h"
#include "interfaces/pack_service.h"
#include "interfaces/ustrel.h"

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
