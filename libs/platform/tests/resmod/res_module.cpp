// A module that carries nothing but resources, for the resource tests.

#include "libs/platform/types.h"

QX_EXPORT int ResModuleId() {
  return 1;
}
