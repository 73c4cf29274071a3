#pragma once
// The built-in functions that linking binds by name, in their binding order.

#include "modules/script/vexo_script.h"

namespace qx {

struct VexoBuiltin {
  const char* name;
  VEXOFUNC func;
};

extern const VexoBuiltin kVexoBuiltins[];
extern const int kVexoBuiltinCount;

// Value helpers shared by the machine and the built-ins.

// A double truncated toward zero; out-of-range values and NaN give INT_MIN,
// as the processor's own conversion does.
int TruncToInt(double d);
// The numeric value of an integer or a double; 0 for any other type.
inline double NumberOf(const symtab2* s) {
  return s->type == TYPE_INT      ? static_cast<double>(s->value.nVal)
         : s->type == TYPE_DOUBLE ? s->value.dVal
                                  : 0.0;
}
// Releases a string the symbol holds (the type stays as it is).
inline void ReleaseString(symtab2* s) {
  if (s->type == TYPE_STRING) {
    delete s->value.pStr;
    s->value.pStr = nullptr;
  }
}
inline void SetInt(symtab2* s, int v) {
  ReleaseString(s);
  s->type = TYPE_INT;
  s->value.nVal = v;
}
inline void SetDouble(symtab2* s, double v) {
  ReleaseString(s);
  s->type = TYPE_DOUBLE;
  s->value.dVal = v;
}

}  // namespace qx
