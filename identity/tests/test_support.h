/*
 * Gives tests the library's functions as plain pointers, and files to work on. Ustrel must be
 * loaded before its pointers are called, and they are good only while it lives, since its
 * destructor unloads the module. TempDir likewise ties a folder to a scope, and WriteFile and
 * ReadFile move whole files as unaltered bytes.
 */
#pragma once
// Shared by the identity tests: the built Ustrel.dll with its exports bound,
// and a temporary folder that removes itself.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/module.h"

namespace qx::test {

struct Ustrel {
  HMODULE module = nullptr;
  const char* (*GetVexoId)() = nullptr;
  const char* (*GetFileId)(const char*) = nullptr;
  const char* (*GetDataId)(const char*) = nullptr;
  int (*Compress)(unsigned char*, unsigned long*, const unsigned char*, unsigned long) = nullptr;
  int (*UnCompress)(unsigned char*, unsigned long*, const unsigned char*, unsigned long) = nullptr;
  int (*CompressFile)(const char*, const char*) = nullptr;
  int (*UnCompressFile)(const char*, const char*) = nullptr;

  // Loads the module from the installation folder; fails the test when a part is missing.
  void Load() {
    module = LoadLibraryA(QX_INSTALL_DIR "/Ustrel.dll");
    // A failed assertion returns from Load alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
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
  // F is deduced from the field, so the cast always matches the field's signature. A missing
  // export ends just this call, and Load goes on to report any others.
  template <typename F>
  void Bind(F& f, const char* name) {
    f = reinterpret_cast<F>(GetProcAddress(module, name));
    ASSERT_NE(f, nullptr) << name;
  }
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ustrel-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters, so the pattern must be a
    // modifiable string.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    m_path = pattern;
  }
  ~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::filesystem::path& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return (m_path / name).string(); }

 private:
  std::filesystem::path m_path;
};

// Replaces existing content. The parent folder must already exist, or this throws.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qx::test
