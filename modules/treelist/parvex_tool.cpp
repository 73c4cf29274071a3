#include "modules/treelist/parvex_tool.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "libs/platform/msgbox.h"
#include "libs/platform/path.h"
#include "libs/platform/process.h"
#include "modules/treelist/tree_list.h"
#include "modules/treelist/year_guide.h"

namespace qx {

namespace {

constexpr const char* kTreeDocument = "宏观行业.xml";
constexpr const char* kListNames[3] = {"hy.txt", "city.txt", "county.txt"};
constexpr const char* kGuide = "SysGuide.xml";
constexpr const char* kGuideOut = "SysGuide2.txt";

// An open file descriptor, closed with its owner.
class CFileDescriptor {
 public:
  explicit CFileDescriptor(int fd = -1) : m_fd(fd) {}
  ~CFileDescriptor() { Close(); }
  CFileDescriptor(const CFileDescriptor&) = delete;
  CFileDescriptor& operator=(const CFileDescriptor&) = delete;

  int Get() const { return m_fd; }
  // Closes the held descriptor and takes `fd`.
  void Reset(int fd) {
    Close();
    m_fd = fd;
  }
  // Closes the descriptor; false (errno set) when closing reports an error.
  bool Close() {
    if (m_fd < 0) return true;
    const int fd = std::exchange(m_fd, -1);
    return close(fd) == 0;
  }

 private:
  int m_fd;
};

CActionResult Failure(std::string message) {
  return CActionResult{false, std::move(message)};
}

std::string ErrorText(int error) {
  return std::strerror(error);
}

// The file-system name of a file of the folder; false when the name is not
// GBK text.
bool NativeName(const std::string& folder, const char* name, std::string& native) {
  return ToNativePath((folder + "/" + name).c_str(), native) == ERROR_SUCCESS;
}

// The rest of a file, read from its descriptor; false with errno set.
bool ReadAll(int fd, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    at += static_cast<size_t>(put);
  }
  return true;
}

// Reads a whole file of the folder; a failure gives the result to report.
bool ReadFolderFile(const std::string& folder, const char* name, std::string& bytes, CActionResult& failure) {
  std::string native;
  if (!NativeName(folder, name, native)) {
    failure = Failure(std::string("文件名不是 GBK 文本: ") + name);
    return false;
  }
  CFileDescriptor fd(open(native.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) {
    failure = Failure(errno == ENOENT ? std::string("找不到文件 ") + name
                                      : std::string("无法打开文件 ") + name + ": " + ErrorText(errno));
    return false;
  }
  if (!ReadAll(fd.Get(), bytes)) {
    failure = Failure(std::string("无法读取文件 ") + name + ": " + ErrorText(errno));
    return false;
  }
  return true;
}

// Whether a document is well-formed: it parses and has one root element.
bool IsWellFormed(const std::string& document, std::string& why) {
  pugi::xml_document parsed;
  const pugi::xml_parse_result result =
      parsed.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!result) {
    why = std::string(result.description()) + ", 位置 " + std::to_string(result.offset);
    return false;
  }
  int roots = 0;
  for (pugi::xml_node node : parsed.children()) roots += node.type() == pugi::node_element;
  if (roots != 1) {
    why = "根元素不止一个";
    return false;
  }
  return true;
}

// The new content of a file: written to a new file in the file's folder,
// which replaces the file on Commit or is removed.
class CReplacement {
 public:
  CReplacement() = default;
  ~CReplacement() {
    m_fd.Close();
    if (!m_path.empty()) unlink(m_path.c_str());
  }
  CReplacement(const CReplacement&) = delete;
  CReplacement& operator=(const CReplacement&) = delete;

  // Creates the new file beside `target` with the permission bits `mode`;
  // false with errno set.
  bool Create(const std::string& target, mode_t mode) {
    m_target = target;
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
      uint64_t random = 0;
      if (getrandom(&random, sizeof random, 0) != sizeof random)
        random = (static_cast<uint64_t>(getpid()) << 20) + static_cast<uint64_t>(attempt);
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random));
      const std::string path = folder + "." + name + suffix;
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        m_fd.Reset(fd);
        m_path = path;
        return fchmod(fd, mode) == 0;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  // Writes the whole content, puts it on the disk and the new file in the
  // target's place; false with errno set.
  bool Commit(const std::string& content) {
    if (!WriteAll(m_fd.Get(), content) || fsync(m_fd.Get()) != 0 || !m_fd.Close()) return false;
    if (std::rename(m_path.c_str(), m_target.c_str()) != 0) return false;
    m_path.clear();
    return true;
  }

 private:
  std::string m_target;
  std::string m_path;  // of the new file while it is not committed
  CFileDescriptor m_fd;
};

// Whether the read-only attribute is set (the owner's write permission is
// off), which is honoured for every user as on Windows.
bool IsReadOnly(const struct stat& st) {
  return (st.st_mode & S_IWUSR) == 0;
}

}  // namespace

CActionResult CParvexTool::BuildTreeList() const {
  // The document: it must exist and be writable; a link leads to it.
  std::string native;
  if (!NativeName(m_folder, kTreeDocument, native)) return Failure("文件夹名不是 GBK 文本");
  struct stat st {};
  if (stat(native.c_str(), &st) != 0) {
    return Failure(errno == ENOENT ? std::string("找不到文件 ") + kTreeDocument
                                   : std::string("无法打开文件 ") + kTreeDocument + ": " + ErrorText(errno));
  }
  char* resolved = realpath(native.c_str(), nullptr);
  if (resolved == nullptr)
    return Failure(std::string("无法打开文件 ") + kTreeDocument + ": " + ErrorText(errno));
  const std::string target = resolved;
  std::free(resolved);
  if (!S_ISREG(st.st_mode)) return Failure(std::string(kTreeDocument) + " 不是文件");
  if (IsReadOnly(st)) return Failure(std::string(kTreeDocument) + " 是只读文件, 未写入任何内容");
  CFileDescriptor document(open(target.c_str(), O_RDWR | O_CLOEXEC));
  if (document.Get() < 0)
    return Failure(std::string("无法写入文件 ") + kTreeDocument + ": " + ErrorText(errno));

  std::string lists[3];
  CActionResult failure;
  for (int i = 0; i < 3; ++i) {
    if (!ReadFolderFile(m_folder, kListNames[i], lists[i], failure)) return failure;
  }
  std::string content;
  if (!ReadAll(document.Get(), content))
    return Failure(std::string("无法读取文件 ") + kTreeDocument + ": " + ErrorText(errno));
  document.Close();

  std::string tree;
  CListFault fault;
  if (!MakeTreeList(lists[0], lists[1], lists[2], tree, fault)) {
    return Failure(std::string(kListNames[fault.list]) + " 第 " + std::to_string(fault.line) +
                   " 行不是 GBK 文本或含有控制字符, 未写入任何内容");
  }
  content += TextModeText(tree);
  std::string why;
  if (!IsWellFormed(content, why)) {
    return Failure(std::string("追加后 ") + kTreeDocument + " 不是完整的 XML 文档 (" + why +
                   "), 未写入任何内容");
  }

  const std::string folder = target.substr(0, target.rfind('/') + 1);
  struct stat folderStat {};
  if (stat(folder.c_str(), &folderStat) == 0 && IsReadOnly(folderStat))
    return Failure(std::string("文件夹是只读的, 无法写入 ") + kTreeDocument);
  CReplacement replacement;
  if (!replacement.Create(target, st.st_mode & 07777) || !replacement.Commit(content)) {
    return Failure(std::string("无法写入文件 ") + kTreeDocument + ": " + ErrorText(errno) + ", 文件未改动");
  }
  return {};
}

CActionResult CParvexTool::RewriteYearGuide() const {
  std::string guide;
  CActionResult failure;
  if (!ReadFolderFile(m_folder, kGuide, guide, failure)) return failure;
  const std::string text = RewriteYearGuideText(guide);

  std::string native;
  if (!NativeName(m_folder, kGuideOut, native)) return Failure("文件夹名不是 GBK 文本");
  struct stat folderStat {};
  if (stat(PathFolder(native).c_str(), &folderStat) == 0 && IsReadOnly(folderStat))
    return Failure(std::string("文件夹是只读的, 无法写入 ") + kGuideOut);
  CFileDescriptor out(open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (out.Get() < 0) {
    if (errno == EEXIST) return Failure(std::string(kGuideOut) + " 已存在, 未重写年度向导");
    return Failure(std::string("无法写入文件 ") + kGuideOut + ": " + ErrorText(errno));
  }
  if (!WriteAll(out.Get(), text) || !out.Close()) {
    const int error = errno;
    unlink(native.c_str());
    return Failure(std::string("无法写入文件 ") + kGuideOut + ": " + ErrorText(error));
  }
  return {};
}

CActionResult CParvexTool::StartClient(UniqueHandle* process) const {
  const std::string program = m_folder + "/VexoClient.exe";
  char commandLine[] = "VexoClient.exe _cvexo_qmrtk";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(program.c_str(), commandLine, nullptr, nullptr, FALSE, 0, nullptr, m_folder.c_str(),
                      &startup, &info)) {
    return Failure("程序运行错误");
  }
  UniqueHandle child(info.hProcess);
  UniqueHandle thread(info.hThread);
  if (process) *process = std::move(child);
  return {};
}

void ShowActionResult(HWND owner, const CActionResult& result) {
  if (!result.ok) MessageBoxA(owner, result.message.c_str(), kParvexCaption, MB_OK);
}

}  // namespace qx
