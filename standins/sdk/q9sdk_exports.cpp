// The middleware SDK's exports as the network engine binds them at load.
// This stand-in makes no SDK objects yet: every constructor answers NULL
// ("could not be made"), which the engine's callers already handle.

#include "platform/types.h"

QX_EXPORT int GetVersionInfo() {
  return 1;
}

QX_EXPORT void* NewConfig() {
  return nullptr;
}

QX_EXPORT void* NewConnection(void*) {
  return nullptr;
}

QX_EXPORT void* NewESBMessage(int) {
  return nullptr;
}

QX_EXPORT void* NewPacker(int) {
  return nullptr;
}

#ifndef QX_Q9SDK_WITHOUT_UNPACKER
QX_EXPORT void* NewUnPacker(void*, unsigned) {
  return nullptr;
}
#endif
