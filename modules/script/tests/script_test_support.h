#pragma once
// Shared helpers of the script engine tests: assembling and loading a script
// in a temporary folder, looking variables up by name.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "libs/test_support/temp_folder.h"
#include "modules/script/tests/vexo_assembler.h"
#include "modules/script/vexo_script.h"

namespace qx::vexo_test {

using qx::test::TempFolder;

// Writes bytes to a file of the folder and loads it into the engine.
inline int LoadBytes(CVexoScript& engine, const TempFolder& dir, const std::string& bytes,
                     const std::string& name = "s.vxs") {
  std::string path = dir / name;
  if (!WriteFile(path, bytes)) return -1;
  return engine.LoadScript(path.c_str());
}

// Assembles, loads (asserting both work) and leaves the script unrun.
inline ::testing::AssertionResult LoadSource(CVexoScript& engine, const TempFolder& dir,
                                             std::string_view source) {
  std::string error;
  auto bytes = Assemble(source, &error);
  if (!bytes) return ::testing::AssertionFailure() << "assembler: " << error;
  if (LoadBytes(engine, dir, *bytes) != 1) return ::testing::AssertionFailure() << "LoadScript failed";
  return ::testing::AssertionSuccess();
}

inline symtab2* Var(CVexoScript& engine, const char* name) {
  symtab2* vars = engine.GetVarList();
  for (int i = 0; i < engine.GetVarCount(); ++i)
    if (vars[i].name && strcmp(vars[i].name, name) == 0) return &vars[i];
  return nullptr;
}

inline std::string StrOf(const symtab2* s) {
  return s && s->type == TYPE_STRING && s->value.pStr ? std::string(s->value.pStr->c_str())
                                                      : std::string("<not a string>");
}

// "i 5", "d 2.5", "s text" or "n" (no type).
inline std::string Describe(const symtab2* s) {
  if (!s) return "<missing>";
  char buf[64];
  switch (s->type) {
    case TYPE_INT:
      return "i " + std::to_string(s->value.nVal);
    case TYPE_DOUBLE:
      snprintf(buf, sizeof buf, "d %.10g", s->value.dVal);
      return buf;
    case TYPE_STRING:
      return "s " + StrOf(s);
    case TYPE_NONE:
      return "n";
    default:
      return "type " + std::to_string(s->type);
  }
}

// Assembles and runs `source` (asserting the load and a run to its end) and
// describes the variable `name` afterwards.
inline std::string RunAndDescribe(const std::string& source, const char* name) {
  TempFolder dir;
  CVexoScript e;
  EXPECT_TRUE(LoadSource(e, dir, source));
  EXPECT_EQ(e.Run(), 1);
  return Describe(Var(e, name));
}

}  // namespace qx::vexo_test
