// The plug-in module and per-module singletons.

#include <string>

#include <gtest/gtest.h>

#include "libs/interfaces/trading_client.h"
#include "libs/trading_framework/tests/trading_test_support.h"

namespace {

// Loads plug-in modules and calls their exported cleanup, to show that clearing singletons can be
// repeated and stays within one module. Modules are compared by the addresses of the objects they
// return.
TEST(ModuleTest, SolvaneExportsClearSingletons) {
  HMODULE solvane = LoadLibraryA(qxtest::StandinModule("Solvane.dll").c_str());
  ASSERT_NE(solvane, nullptr) << qx::LastLoadError();
  auto clear = reinterpret_cast<PFN_ClearSingletons>(GetProcAddress(solvane, "ClearSingletons"));
  ASSERT_NE(clear, nullptr);
  clear();
  // The second call finds the singletons already cleared and must return normally.
  clear();
  EXPECT_EQ(GetProcAddress(solvane, "SingletonRegistry"), nullptr);  // nothing else is visible
  EXPECT_TRUE(FreeLibrary(solvane));
}

TEST(ModuleTest, EachModuleKeepsItsOwnSingletons) {
  using Get = void* (*)();
  using Clear = void (*)();
  const std::string a = qxtest::TestModule("trading/TestRegA.dll");
  const std::string b = qxtest::TestModule("trading/TestRegB.dll");
  auto getA = reinterpret_cast<Get>(qxtest::ExportOf(a, "QxTestSystemConst"));
  auto getB = reinterpret_cast<Get>(qxtest::ExportOf(b, "QxTestSystemConst"));
  auto clearA = reinterpret_cast<Clear>(qxtest::ExportOf(a, "QxTestClearSingletons"));
  ASSERT_TRUE(getA && getB && clearA);
  void* first = getA();
  void* other = getB();
  EXPECT_NE(first, other);
  EXPECT_EQ(getA(), first);
  clearA();
  EXPECT_EQ(getB(), other);  // untouched by the other module's clear
  // After its own clear the module makes the object again. It may land at the old address, so only
  // its presence is checked.
  EXPECT_NE(getA(), nullptr);
}

}  // namespace
