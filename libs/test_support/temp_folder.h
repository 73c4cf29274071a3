#pragma once
// A temporary folder for a test, removed with everything in it, and the few
// file helpers tests use on it.

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace qx::test {

// Writes `bytes` to a file, replacing what was there. Throws
// std::runtime_error when the file cannot be written, so that a test never
// goes on with a fixture that is not there.
inline void WriteText(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The bytes of a file; "" when it cannot be read.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether anything is at `path`, a dangling link included.
inline bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

class TempFolder {
 public:
  // Throws std::runtime_error when no folder can be made.
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qxtest.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary folder: " + std::string(strerror(errno)));
    }
    m_path = pattern;
  }
  // Also removes a folder the test left without write permission.
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder, without a trailing '/'.
  const std::string& Path() const { return m_path; }
  // A path in the folder.
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }
  // Writes a file at a path relative to the folder, making the folders on
  // the way; returns the file's path. Throws as WriteText does.
  std::string Write(const std::string& relative, const std::string& bytes) const {
    const std::string path = *this / relative;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    WriteText(path, bytes);
    return path;
  }

 private:
  std::string m_path;
};

}  // namespace qx::test
