#pragma once
// Test support: a temporary installation folder that the platform takes for
// the executable's, and Mirelle.dll loaded from the build's installation
// folder (so that it reads the override file of the temporary folder while
// it loads).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "libs/interfaces/entity_module.h"
#include "libs/interfaces/language.h"
#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"

namespace langtest {

class InstallFolder {
 public:
  InstallFolder() {
    std::filesystem::create_directories(m_folder / "config");
    qx::SetExecutablePath(m_folder / "qxhost");
  }
  ~InstallFolder() { qx::SetExecutablePath(""); }
  InstallFolder(const InstallFolder&) = delete;
  InstallFolder& operator=(const InstallFolder&) = delete;

  const std::string& path() const { return m_folder.Path(); }
  std::string OverridePath() const { return m_folder / "config/LangString.xml"; }
  // Writes the override file byte for byte.
  void WriteOverrides(const std::string& bytes) const { qx::test::WriteText(OverridePath(), bytes); }
  // Puts the recording logger where the module looks for its logger.
  void AddRecordingLogger() const {
    std::filesystem::copy_file(std::string(QX_TESTMOD_DIR) + "/reclogger/Scriblet.dll",
                               m_folder / "Scriblet.dll", std::filesystem::copy_options::overwrite_existing);
  }

 private:
  qx::test::TempFolder m_folder;
};

// Mirelle.dll, loaded for the object's lifetime.
class LoadedMirelle {
 public:
  LoadedMirelle() {
    m_module = LoadLibraryA((std::string(QX_INSTALL_DIR) + "/Mirelle.dll").c_str());
    EXPECT_NE(m_module, nullptr) << qx::LastLoadError();
    if (!m_module) return;
    m_getServiceObject = reinterpret_cast<PFN_GetServiceObject>(GetProcAddress(m_module, "GetServiceObject"));
    EXPECT_NE(m_getServiceObject, nullptr);
    if (m_getServiceObject) m_object = static_cast<IMirelle*>(m_getServiceObject("CMirelle", 0));
    EXPECT_NE(m_object, nullptr);
  }
  ~LoadedMirelle() {
    if (m_module) FreeLibrary(m_module);
  }
  LoadedMirelle(const LoadedMirelle&) = delete;
  LoadedMirelle& operator=(const LoadedMirelle&) = delete;

  HMODULE module() const { return m_module; }
  IMirelle* object() const { return m_object; }
  IMirelle* operator->() const { return m_object; }
  void* GetServiceObject(const char* name) const { return m_getServiceObject(name, 0); }

 private:
  HMODULE m_module = nullptr;
  PFN_GetServiceObject m_getServiceObject = nullptr;
  IMirelle* m_object = nullptr;
};

}  // namespace langtest
