#pragma once
// Shared by the identity tests: the built Ustrel.dll with its exports bound.

#include <gtest/gtest.h>

#include "libs/interfaces/ustrel.h"
#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"

namespace qx::test {

struct Ustrel {
  HMODULE module = nullptr;
  PFN_GetVexoId GetVexoId = nullptr;
  PFN_GetFileId GetFileId = nullptr;
  PFN_GetDataId GetDataId = nullptr;
  PFN_Compress Compress = nullptr;
  PFN_UnCompress UnCompress = nullptr;
  PFN_CompressFile CompressFile = nullptr;
  PFN_UnCompressFile UnCompressFile = nullptr;

  // Loads the module from the installation folder; fails the test when a part is missing.
  void Load() {
    module = LoadLibraryA((std::string(QX_INSTALL_DIR) + "/Ustrel.dll").c_str());
    ASSERT_NE(module, nullptr) << qx::LastLoadError();
    Bind(GetVexoId, "GetVexoId");
    Bind(GetFileId, "GetFileId");
    Bind(GetDataId, "GetDataId");
    Bind(Compress, "Compress");
    Bind(UnCompress, "UnCompress");
    Bind(CompressFile, "CompressFile");
    Bind(UnCompressFile, "UnCompressFile");
  }
  ~Ustrel() {
    if (module) FreeLibrary(module);
  }

 private:
  template <typename F>
  void Bind(F& f, const char* name) {
    f = reinterpret_cast<F>(GetProcAddress(module, name));
    ASSERT_NE(f, nullptr) << name;
  }
};

}  // namespace qx::test
