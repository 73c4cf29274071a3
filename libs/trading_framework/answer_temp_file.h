#pragma once
// Answers too large to hold twice in memory go through new files of the
// temporary folder (AppTempPath, mkstemp), written a chunk at a time; every
// such file is removed whatever happens.

#include <cstddef>
#include <string>

// The threshold above which a document text goes through a temporary file.
inline constexpr size_t kAnswerTextInMemory = 0x300000;

namespace qx::answer {

// The bytes written to a temporary file at a time.
inline constexpr size_t kFileChunk = 1 << 20;

// Raises the failure to write the temporary file at path.
[[noreturn]] void RefuseTempFile(const std::string& path, int error);
// A new file of the temporary folder: its descriptor, file-system name and
// path; raises when it cannot be made.
int MakeTempFile(std::string& native, std::string& path);
// Writes all the bytes; the error number when that fails.
int WriteAll(int fd, const char* bytes, size_t size);

}  // namespace qx::answer

// A document text as it is made: in memory up to kAnswerTextInMemory
// bytes; beyond, in a new file of the temporary folder, written a chunk at a
// time, which goes with this object.
class TAnswerText {
 public:
  TAnswerText() = default;
  ~TAnswerText() { Discard(); }
  TAnswerText(const TAnswerText&) = delete;
  TAnswerText& operator=(const TAnswerText&) = delete;

  std::string& Buffer() { return m_buffer; }
  // Call after appending to Buffer.
  void Appended() {
    if (m_buffer.size() >= qx::answer::kFileChunk) Flush(false);
  }
  // Writes what is left to the file, if there is one, and closes it.
  void Finish();
  bool InFile() const { return !m_sPath.empty(); }
  const std::string& Path() const { return m_sPath; }
  void Discard();

 private:
  void Flush(bool last);
  void Open();
  [[noreturn]] void Refuse(int error);

  std::string m_buffer;   // the text not written yet
  size_t m_nCounted = 0;  // bytes of m_buffer already in m_nTotal
  size_t m_nTotal = 0;    // bytes made so far
  int m_fd = -1;          // the file, while open
  std::string m_sNative;  // its file-system name, while it exists
  std::string m_sPath;    // its path, once made
};
