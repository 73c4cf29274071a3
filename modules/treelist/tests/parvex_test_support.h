#pragma once
// Helpers of the tree-list builder's tests: fixture folders copied into a
// temporary folder, the document's name on disk, folder listings.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "libs/platform/msgbox.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"

namespace qx::test {

// The tree document's name on disk (UTF-8); the tool's texts are GBK.
inline const std::string kTreeDocumentOnDisk = reinterpret_cast<const char*>(u8"宏观行业.xml");

// A fixture folder of tests/data, copied into `folder`.
inline void CopyCase(const std::string& name, const TempFolder& folder) {
  std::filesystem::copy(std::string(QX_TEST_DATA_DIR) + "/" + name, folder.Path(),
                        std::filesystem::copy_options::recursive);
}

inline std::string CaseFile(const std::string& name) {
  return ReadText(std::string(QX_TEST_DATA_DIR) + "/" + name);
}

// The names in a folder.
inline std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// The number of open file descriptors of this process.
inline size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

inline void SetMode(const std::string& path, mode_t mode) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The message boxes shown while it lives (on any thread), answered OK.
class CRecordedBoxes {
 public:
  struct CBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
  };
  CRecordedBoxes() {
    SetMessageBoxAnswerSource(
        [this](HWND owner, const std::string& text, const std::string& caption, UINT type) {
          std::lock_guard<std::mutex> guard(m_lock);
          m_boxes.push_back({owner, text, caption, type});
          return IDOK;
        });
  }
  ~CRecordedBoxes() { SetMessageBoxAnswerSource(nullptr); }
  CRecordedBoxes(const CRecordedBoxes&) = delete;
  CRecordedBoxes& operator=(const CRecordedBoxes&) = delete;

  std::vector<CBox> Boxes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_boxes;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<CBox> m_boxes;  // guarded by m_lock
};

}  // namespace qx::test
