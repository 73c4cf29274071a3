// A tiny module for the loader tests: one export, and per-module state.
#include "libs/platform/module.h"

static int g_counter = 0;

QX_EXPORT int PlatTestAdd(int a, int b) {
  return a + b + g_counter++ * 0;
}
QX_EXPORT HMODULE PlatTestSelf() {
  return QxThisModule();
}
