/*
 * Creates the temporary file for an answer, writes to it and removes it again. TAnswerText gathers
 * text in its buffer; Flush counts it, opens the file once the total passes kAnswerTextInMemory,
 * and from then on empties the buffer into it. Finish writes the remainder, and a failed write or
 * close goes through Refuse, which removes the file before raising.
 */
#include "libs/trading_framework/answer_temp_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "libs/platform/path.h"
#include "libs/trading_framework/system_const.h"
#include "libs/trading_framework/vcl/exceptions.h"

namespace qx::answer {

[[noreturn]] void RefuseTempFile(const std::string& path, int error) {
  throw qx::vcl::Exception("应答数据无法写入临时文件 " + path + ": " + std::strerror(error));
}

int MakeTempFile(std::string& native, std::string& path) {
  const std::string folder = SystemConst()->AppTempPath();
  if (folder.size() <= 1 || qx::ToNativePath(folder.c_str(), native) != 0) RefuseTempFile(folder, ENOENT);
  std::string pattern = native + (native.back() == '/' ? "" : "/") + "answer.XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) RefuseTempFile(folder, errno);
  native = pattern;
  path = folder + qx::PathFileName(pattern);
  return fd;
}

int WriteAll(int fd, const char* bytes, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes no bytes sets no errno, so it is reported as a full disk instead of
    // looping forever.
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace qx::answer

void TAnswerText::Finish() {
  Flush(true);
  if (m_fd >= 0) {
    const int fd = m_fd;
    // Cleared before close, so that Discard, reached through Refuse, does not close the descriptor
    // twice.
    m_fd = -1;
    if (close(fd) != 0) Refuse(errno);
  }
}

void TAnswerText::Discard() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  if (!m_sNative.empty()) unlink(m_sNative.c_str());
  m_sNative.clear();
}

void TAnswerText::Flush(bool last) {
  // Unwritten text stays in the buffer between calls, so just its growth is added: 1 MiB growing
  // to 2 MiB adds 1 MiB.
  m_nTotal += m_buffer.size() - m_nCounted;
  m_nCounted = m_buffer.size();
  if (!InFile()) {
    if (m_nTotal <= kAnswerTextInMemory) return;
    Open();
  }
  if (!last && m_buffer.size() < qx::answer::kFileChunk) return;
  if (const int error = qx::answer::WriteAll(m_fd, m_buffer.data(), m_buffer.size())) Refuse(error);
  m_buffer.clear();
  m_nCounted = 0;
}

void TAnswerText::Open() {
  std::string native, path;
  m_fd = qx::answer::MakeTempFile(native, path);
  m_sNative = std::move(native);
  m_sPath = std::move(path);
}

void TAnswerText::Refuse(int error) {
  // Discard keeps m_sPath, which the message still needs.
  Discard();
  qx::answer::RefuseTempFile(m_sPath, error);
}
