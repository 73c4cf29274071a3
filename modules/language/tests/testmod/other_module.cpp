// A module that carries nothing but resources of its own, for reading
// another module's resources through the language object.

#include "libs/platform/types.h"

QX_EXPORT int OtherModuleId() {
  return 1;
}
