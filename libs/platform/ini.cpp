// The Win32 profile functions over our own INI reader and line-preserving writer.
//
// A file is read whole into one text and indexed once: its sections and key
// lines are offsets into that text, and blank and comment lines live only in
// the text. A write builds the new text from the old one with the changed
// lines spliced in, so everything it does not touch stays byte for byte.

#include "libs/platform/ini.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "libs/platform/error.h"
#include "libs/platform/file_read.h"
#include "libs/platform/module.h"
#include "libs/platform/path.h"

namespace qx {
namespace {

// Guards every access to INI files and the parsed-file cache.
std::mutex& IniLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: used by threads at exit
  return *lock;
}

std::atomic<size_t> g_sizeLimit{kDefaultIniFileSizeLimit};

constexpr uint32_t kNone = UINT32_MAX;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

unsigned char LowerAscii(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool IsGbkLead(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}

// Names compare without ASCII case; both bytes of a GBK character compare exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[i]);
    if (IsGbkLead(ca) && i + 1 < a.size()) {
      if (ca != cb || a[i + 1] != b[i + 1]) return false;
      ++i;
    } else if (LowerAscii(ca) != LowerAscii(cb)) {
      return false;
    }
  }
  return true;
}

// A hash that agrees with SameName.
struct NameHash {
  size_t operator()(std::string_view s) const {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < s.size(); ++i) {
      auto c = static_cast<unsigned char>(s[i]);
      if (IsGbkLead(c) && i + 1 < s.size()) {
        h = (h ^ c) * 1099511628211ull;
        c = static_cast<unsigned char>(s[++i]);
      } else {
        c = LowerAscii(c);
      }
      h = (h ^ c) * 1099511628211ull;
    }
    return static_cast<size_t>(h);
  }
};

struct NameEqual {
  bool operator()(std::string_view a, std::string_view b) const { return SameName(a, b); }
};

using NameSet = std::unordered_set<std::string_view, NameHash, NameEqual>;

// A key line of a section, as offsets into the document's text.
struct KeyLine {
  uint32_t nameStart;  // the name, trimmed
  uint32_t nameEnd;
  uint32_t equals;  // the '=' after the name; kNone on a line without one
};

// A section: its header line and the lines up to the next header.
struct Section {
  uint32_t headerStart;  // the header line's first byte
  uint32_t nameStart;    // the name, trimmed
  uint32_t nameEnd;
  uint32_t end;       // where the next header line, or the text, ends it
  uint32_t firstKey;  // its key lines, in IniDocument::keys
  uint32_t keyCount;
};

// A parsed file. The name views of `firstSection` point into `text`, so a
// document is built in place and never copied.
struct IniDocument {
  IniDocument() = default;
  IniDocument(const IniDocument&) = delete;
  IniDocument& operator=(const IniDocument&) = delete;

  std::string text;
  std::string eol;  // the line end of new lines: the first line's, else CRLF
  std::vector<Section> sections;
  std::vector<KeyLine> keys;
  std::unordered_map<std::string_view, uint32_t, NameHash, NameEqual> firstSection;

  std::string_view Slice(size_t from, size_t to) const {
    return std::string_view(text).substr(from, to - from);
  }
  std::string_view SectionName(const Section& s) const { return Slice(s.nameStart, s.nameEnd); }
  std::string_view KeyName(const KeyLine& k) const { return Slice(k.nameStart, k.nameEnd); }
  // Where the line holding `pos` starts.
  size_t LineStart(size_t pos) const {
    size_t nl = pos == 0 ? std::string::npos : text.rfind('\n', pos - 1);
    return nl == std::string::npos ? 0 : nl + 1;
  }
  // Where the text of the line holding `pos` ends, before its line end.
  size_t LineTextEnd(size_t pos) const {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) return text.size();
    return nl > pos && text[nl - 1] == '\r' ? nl - 1 : nl;
  }
  // Where the line after the one holding `pos` starts (the text's end after the last).
  size_t NextLineStart(size_t pos) const {
    size_t nl = text.find('\n', pos);
    return nl == std::string::npos ? text.size() : nl + 1;
  }
  std::string_view Value(const KeyLine& k) const {
    return Trim(Slice(k.equals + 1, LineTextEnd(k.equals + 1)));
  }
};

void Parse(IniDocument& doc) {
  const std::string& t = doc.text;
  size_t firstEnd = t.find('\n');
  doc.eol = firstEnd != std::string::npos && (firstEnd == 0 || t[firstEnd - 1] != '\r') ? "\n" : "\r\n";
  auto offset = [&](std::string_view part) { return static_cast<uint32_t>(part.data() - t.data()); };
  size_t pos = 0;
  while (pos < t.size()) {
    size_t textEnd = doc.LineTextEnd(pos);
    size_t next = doc.NextLineStart(pos);
    std::string_view line = TrimLeft(doc.Slice(pos, textEnd));
    if (line.empty() || line.front() == ';') {
      pos = next;
      continue;
    }
    size_t close = line.front() == '[' ? line.rfind(']') : std::string_view::npos;
    if (close != std::string_view::npos) {
      std::string_view name = Trim(line.substr(1, close - 1));
      if (!doc.sections.empty()) doc.sections.back().end = static_cast<uint32_t>(pos);
      auto index = static_cast<uint32_t>(doc.sections.size());
      doc.sections.push_back({static_cast<uint32_t>(pos), offset(name),
                              offset(name) + static_cast<uint32_t>(name.size()),
                              static_cast<uint32_t>(t.size()), static_cast<uint32_t>(doc.keys.size()), 0});
      doc.firstSection.try_emplace(name, index);
    } else if (!doc.sections.empty()) {
      size_t eq = line.find('=');
      std::string_view name = Trim(eq == std::string_view::npos ? line : line.substr(0, eq));
      uint32_t equals = eq == std::string_view::npos ? kNone : offset(line) + static_cast<uint32_t>(eq);
      doc.keys.push_back({offset(name), offset(name) + static_cast<uint32_t>(name.size()), equals});
      ++doc.sections.back().keyCount;
    }
    pos = next;
  }
}

std::shared_ptr<IniDocument> MakeDocument(std::string text) {
  auto doc = std::make_shared<IniDocument>();
  doc->text = std::move(text);
  Parse(*doc);
  return doc;
}

const Section* FindSection(const IniDocument& doc, std::string_view name) {
  auto it = doc.firstSection.find(Trim(name));
  return it == doc.firstSection.end() ? nullptr : &doc.sections[it->second];
}

const KeyLine* FindKey(const IniDocument& doc, const Section& section, std::string_view key) {
  key = Trim(key);
  for (uint32_t i = section.firstKey; i < section.firstKey + section.keyCount; ++i) {
    if (SameName(doc.KeyName(doc.keys[i]), key)) return &doc.keys[i];
  }
  return nullptr;
}

// ---------------------------------------------------------------- files and cache

// What identifies one state of a file: a change by anyone gives a new size,
// modification time or file.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const Stamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};

Stamp StampOf(const struct stat& st) {
  return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// The parsed files read last, by file-system path, least recently used out first.
class DocumentCache {
 public:
  std::shared_ptr<const IniDocument> Find(const std::string& path, const Stamp& stamp) {
    for (size_t i = 0; i < m_entries.size(); ++i) {
      if (m_entries[i].path != path) continue;
      if (!(m_entries[i].stamp == stamp)) {
        m_entries.erase(m_entries.begin() + static_cast<ptrdiff_t>(i));
        return nullptr;
      }
      m_entries[i].lastUse = ++m_clock;
      return m_entries[i].doc;
    }
    return nullptr;
  }

  void Put(const std::string& path, const Stamp& stamp, std::shared_ptr<const IniDocument> doc) {
    for (size_t i = 0; i < m_entries.size(); ++i) {
      if (m_entries[i].path == path) {
        m_entries.erase(m_entries.begin() + static_cast<ptrdiff_t>(i));
        break;
      }
    }
    if (doc->text.size() > kMaxBytes) return;
    while (!m_entries.empty() && (m_entries.size() >= kMaxFiles || Bytes() + doc->text.size() > kMaxBytes)) {
      size_t oldest = 0;
      for (size_t i = 1; i < m_entries.size(); ++i) {
        if (m_entries[i].lastUse < m_entries[oldest].lastUse) oldest = i;
      }
      m_entries.erase(m_entries.begin() + static_cast<ptrdiff_t>(oldest));
    }
    m_entries.push_back({path, stamp, std::move(doc), ++m_clock});
  }

 private:
  static constexpr size_t kMaxFiles = 16;
  static constexpr size_t kMaxBytes = size_t{16} << 20;

  struct Entry {
    std::string path;
    Stamp stamp;
    std::shared_ptr<const IniDocument> doc;
    uint64_t lastUse;
  };

  size_t Bytes() const {
    size_t total = 0;
    for (const auto& e : m_entries) total += e.doc->text.size();
    return total;
  }

  std::vector<Entry> m_entries;  // guarded by IniLock()
  uint64_t m_clock = 0;          // guarded by IniLock()
};

DocumentCache& Cache() {
  static DocumentCache* cache = new DocumentCache;  // never destroyed: used by threads at exit
  return *cache;
}

// The file-system path of an INI file name: a name without a folder lives in
// the executable's folder.
DWORD ResolvePath(LPCSTR fileName, std::string& native) {
  std::string path = NativePath(fileName);
  if (!path.empty() && path.find('/') == std::string::npos) path = ExecutableFolder() + path;
  return ToNativePath(path.c_str(), native);
}

// The parsed file at a file-system path, from the cache while the file is
// unchanged. Null, with `error` set, when the file is missing, is not a
// regular file, is larger than the limit or cannot be read.
std::shared_ptr<const IniDocument> LoadNative(const std::string& path, DWORD& error) {
  const size_t limit = g_sizeLimit.load();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    error = ERROR_FILE_TOO_LARGE;
    return nullptr;
  }
  if (auto doc = Cache().Find(path, StampOf(st))) return doc;
  // The file may have been exchanged since the look: the reader checks what it opened.
  std::string content;
  int readError = 0;
  switch (ReadRegularNative(path, limit, &content, &st, &readError)) {
    case RegularRead::kOk:
      break;
    case RegularRead::kNotRegular:
      error = ERROR_ACCESS_DENIED;
      return nullptr;
    case RegularRead::kTooLarge:
      error = ERROR_FILE_TOO_LARGE;
      return nullptr;
    case RegularRead::kOpenFailed:
    case RegularRead::kFailed:
      error = Win32ErrorFromErrno(readError);
      return nullptr;
  }
  error = ERROR_SUCCESS;
  std::shared_ptr<const IniDocument> doc = MakeDocument(std::move(content));
  Cache().Put(path, StampOf(st), doc);
  return doc;
}

std::shared_ptr<const IniDocument> Load(LPCSTR fileName, DWORD& error) {
  error = ERROR_FILE_NOT_FOUND;
  std::string path;
  if (!fileName || !*fileName) return nullptr;
  if ((error = ResolvePath(fileName, path)) != ERROR_SUCCESS) return nullptr;
  return LoadNative(path, error);
}

// ---------------------------------------------------------------- reading

bool HasLineBreak(const char* s) {
  return s && std::strpbrk(s, "\r\n") != nullptr;
}

// A key name that the reader would not read back as this key.
bool IsMisreadKey(std::string_view key) {
  key = Trim(key);
  return key.empty() || key.front() == '[' || key.front() == ';' || key.find('=') != std::string_view::npos;
}

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// Copies a value; a value that does not fit is cut to size - 1 bytes.
DWORD CopyValue(std::string_view value, LPSTR buffer, DWORD size) {
  size_t n = value.size() < size ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = 0;
  SetLastError(n < value.size() ? ERROR_MORE_DATA : ERROR_SUCCESS);
  return static_cast<DWORD>(n);
}

// Copies names, each NUL-terminated, then one more NUL. When they do not fit,
// the last name that partly fits is cut and followed by two NULs, and the
// result is size - 2.
DWORD CopyList(const std::vector<std::string_view>& names, LPSTR buffer, DWORD size) {
  SetLastError(ERROR_SUCCESS);
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  size_t pos = 0;
  for (const auto& name : names) {
    if (pos + name.size() + 1 > size - 1) {
      if (pos < size - 2) std::memcpy(buffer + pos, name.data(), size - 2 - pos);
      buffer[size - 2] = 0;
      buffer[size - 1] = 0;
      SetLastError(ERROR_MORE_DATA);
      return size - 2;
    }
    std::memcpy(buffer + pos, name.data(), name.size());
    pos += name.size();
    buffer[pos++] = 0;
  }
  buffer[pos] = 0;
  if (pos == 0) buffer[1] = 0;
  return static_cast<DWORD>(pos);
}

// Section names in file order, each once (its first occurrence).
std::vector<std::string_view> SectionNames(const IniDocument& doc) {
  std::vector<std::string_view> names;
  for (uint32_t i = 0; i < doc.sections.size(); ++i) {
    std::string_view name = doc.SectionName(doc.sections[i]);
    if (doc.firstSection.find(name)->second == i) names.push_back(name);
  }
  return names;
}

// Names of a section's keys that have a value, in file order, each once.
std::vector<std::string_view> KeyNames(const IniDocument& doc, const Section& section) {
  std::vector<std::string_view> names;
  NameSet seen;
  for (uint32_t i = section.firstKey; i < section.firstKey + section.keyCount; ++i) {
    const KeyLine& key = doc.keys[i];
    if (key.equals != kNone && seen.insert(doc.KeyName(key)).second) names.push_back(doc.KeyName(key));
  }
  return names;
}

// ---------------------------------------------------------------- writing

// Appends a line, ending the last line first when it has no line end.
void AppendLine(std::string& text, std::string_view line, const std::string& eol) {
  if (!text.empty() && text.back() != '\n') text += eol;
  text.append(line);
  text += eol;
}

// An edit of a document: the new text in `out`; false when nothing changes.
using Edit = std::function<bool(const IniDocument& doc, std::string& out)>;

bool WriteAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Applies `edit` to the file and writes it back when it reports a change.
// The new content goes to a temporary file in the same folder, which then
// replaces the file, so that a reader never sees half a file.
BOOL EditFile(LPCSTR fileName, const Edit& edit) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(IniLock());
  std::string path;
  if (DWORD code = ResolvePath(fileName, path); code != ERROR_SUCCESS) {
    SetLastError(code);
    return FALSE;
  }
  std::string folder = PathFolder(path);
  struct stat st {};
  if (stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  bool exists = stat(path.c_str(), &st) == 0;
  if (exists && (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::shared_ptr<const IniDocument> doc;
  if (exists) {
    DWORD error = ERROR_SUCCESS;
    doc = LoadNative(path, error);
    if (!doc) {
      SetLastError(error);
      return FALSE;
    }
  } else {
    doc = MakeDocument(std::string());
  }
  std::string content;
  if (!edit(*doc, content)) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (content.size() > g_sizeLimit.load()) {
    SetLastError(ERROR_FILE_TOO_LARGE);
    return FALSE;
  }

  // Replace the file a symbolic link points to, not the link.
  std::string target = path;
  char real[PATH_MAX];
  if (exists && realpath(path.c_str(), real)) target = real;
  static std::atomic<unsigned> counter{0};
  std::string temp = PathFolder(target) + "." + PathFileName(target) + "." + std::to_string(getpid()) + "." +
                     std::to_string(counter.fetch_add(1)) + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return FALSE;
  }
  int err = 0;
  struct stat written {};
  if (!WriteAll(fd, content)) err = errno;
  if (err == 0 && exists && fchmod(fd, st.st_mode & 07777) != 0) err = errno;
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (err == 0 && fstat(fd, &written) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(temp.c_str());
    SetLastError(Win32ErrorFromErrno(err));
    return FALSE;
  }
  // The renamed file keeps its identity and time: the next read finds it here.
  Cache().Put(path, StampOf(written), MakeDocument(std::move(content)));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

bool DeleteSection(const IniDocument& doc, std::string_view section, std::string& out) {
  const Section* s = FindSection(doc, section);
  if (!s) return false;
  out = doc.text;
  out.erase(s->headerStart, s->end - s->headerStart);
  return true;
}

bool SetKey(const IniDocument& doc, const std::string& section, const std::string& key, const char* value,
            std::string& out) {
  const Section* s = FindSection(doc, section);
  if (!s) {
    if (!value) return false;
    out = doc.text;
    AppendLine(out, "[" + section + "]", doc.eol);
    AppendLine(out, key + "=" + value, doc.eol);
    return true;
  }
  size_t insertAt = doc.NextLineStart(s->headerStart);
  for (uint32_t i = s->firstKey; i < s->firstKey + s->keyCount; ++i) {
    const KeyLine& k = doc.keys[i];
    if (!SameName(doc.KeyName(k), key)) {
      insertAt = doc.NextLineStart(k.nameStart);
      continue;
    }
    size_t lineStart = doc.LineStart(k.nameStart);
    out = doc.text;
    if (!value) {
      out.erase(lineStart, doc.NextLineStart(k.nameStart) - lineStart);
      return true;
    }
    // The key keeps the spelling the file gives it.
    std::string line = std::string(doc.KeyName(k)) + "=" + value;
    size_t textEnd = doc.LineTextEnd(k.nameStart);
    if (doc.Slice(lineStart, textEnd) == line) return false;
    out.replace(lineStart, textEnd - lineStart, line);
    return true;
  }
  if (!value) return false;
  out = doc.text.substr(0, insertAt);
  AppendLine(out, key + "=" + value, doc.eol);
  out.append(doc.text, insertAt);
  return true;
}

bool WriteSection(const IniDocument& doc, const std::string& section, const std::vector<std::string>& entries,
                  std::string& out) {
  const Section* s = FindSection(doc, section);
  if (!s) {
    out = doc.text;
    AppendLine(out, "[" + section + "]", doc.eol);
    for (const auto& entry : entries) AppendLine(out, entry, doc.eol);
    return true;
  }
  // The section's lines go; blank lines after its last entry stay, to keep
  // the file's spacing between sections.
  size_t bodyStart = doc.NextLineStart(s->headerStart);
  size_t keep = bodyStart;
  for (size_t pos = bodyStart; pos < s->end; pos = doc.NextLineStart(pos)) {
    if (!Trim(doc.Slice(pos, doc.LineTextEnd(pos))).empty()) keep = doc.NextLineStart(pos);
  }
  out = doc.text.substr(0, bodyStart);
  for (const auto& entry : entries) AppendLine(out, entry, doc.eol);
  out.append(doc.text, keep);
  return true;
}

}  // namespace

void SetIniFileSizeLimit(size_t bytes) {
  // Offsets into a parsed file are 32-bit.
  constexpr size_t kMax = UINT32_MAX - 1;
  g_sizeLimit.store(bytes == 0 ? kDefaultIniFileSizeLimit : bytes < kMax ? bytes : kMax);
}

size_t IniFileSizeLimit() {
  return g_sizeLimit.load();
}

}  // namespace qx

using qx::IniDocument;

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                               LPCSTR fileName) {
  if (!buffer || size == 0) return 0;
  std::lock_guard<std::mutex> guard(qx::IniLock());
  DWORD error = ERROR_SUCCESS;
  std::shared_ptr<const IniDocument> doc = qx::Load(fileName, error);
  if (!section || !key) {
    std::vector<std::string_view> names;
    if (doc && !section) {
      names = qx::SectionNames(*doc);
    } else if (const qx::Section* s = doc ? qx::FindSection(*doc, section) : nullptr) {
      names = qx::KeyNames(*doc, *s);
    }
    DWORD n = qx::CopyList(names, buffer, size);
    if (!doc) SetLastError(error);
    return n;
  }
  const qx::Section* s = doc && *key ? qx::FindSection(*doc, section) : nullptr;
  const qx::KeyLine* line = s ? qx::FindKey(*doc, *s, key) : nullptr;
  if (line && line->equals != qx::kNone) return qx::CopyValue(qx::Unquote(doc->Value(*line)), buffer, size);
  std::string_view def = defaultValue ? defaultValue : "";
  while (!def.empty() && (def.back() == ' ' || def.back() == '\t')) def.remove_suffix(1);
  DWORD n = qx::CopyValue(def, buffer, size);
  if (!doc) SetLastError(error);
  return n;
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
  if (!section || !key) return static_cast<UINT>(defaultValue);
  std::string value;
  {
    std::lock_guard<std::mutex> guard(qx::IniLock());
    DWORD error = ERROR_SUCCESS;
    std::shared_ptr<const IniDocument> doc = qx::Load(fileName, error);
    const qx::Section* s = doc ? qx::FindSection(*doc, section) : nullptr;
    const qx::KeyLine* line = s ? qx::FindKey(*doc, *s, key) : nullptr;
    if (line && line->equals != qx::kNone) value = qx::Unquote(doc->Value(*line));
  }
  if (value.empty()) return static_cast<UINT>(defaultValue);
  // Out-of-range numbers wrap to 32 bits, as the system's conversion does.
  return static_cast<UINT>(std::strtoll(value.c_str(), nullptr, 10));
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  if (!section && !key && !value) return FALSE;  // "flush the cache": writes are never held back
  if (!section || qx::HasLineBreak(section) || qx::HasLineBreak(key) || qx::HasLineBreak(value) ||
      (key && qx::IsMisreadKey(key))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string sectionName(qx::Trim(section));
  std::string keyName(key ? qx::Trim(key) : "");
  return qx::EditFile(fileName, [&](const IniDocument& doc, std::string& out) {
    if (!key) return qx::DeleteSection(doc, sectionName, out);
    return qx::SetKey(doc, sectionName, keyName, value, out);
  });
}

DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR fileName) {
  if (!buffer || size == 0) return 0;
  std::vector<std::string> entries;
  {
    std::lock_guard<std::mutex> guard(qx::IniLock());
    DWORD error = ERROR_SUCCESS;
    std::shared_ptr<const IniDocument> doc = qx::Load(fileName, error);
    if (const qx::Section* s = doc && section ? qx::FindSection(*doc, section) : nullptr) {
      for (uint32_t i = s->firstKey; i < s->firstKey + s->keyCount; ++i) {
        const qx::KeyLine& k = doc->keys[i];
        std::string entry(doc->KeyName(k));
        if (k.equals != qx::kNone) entry.append("=").append(doc->Value(k));
        entries.push_back(std::move(entry));
      }
    }
  }
  std::vector<std::string_view> views(entries.begin(), entries.end());
  return qx::CopyList(views, buffer, size);
}

BOOL WritePrivateProfileSectionA(LPCSTR section, LPCSTR block, LPCSTR fileName) {
  if (!section || qx::HasLineBreak(section)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> entries;
  for (const char* p = block; p && *p; p += std::strlen(p) + 1) {
    std::string_view entry(p);
    if (qx::HasLineBreak(p) || qx::IsMisreadKey(entry.substr(0, entry.find('=')))) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    entries.emplace_back(entry);
  }
  std::string sectionName(qx::Trim(section));
  return qx::EditFile(fileName, [&](const IniDocument& doc, std::string& out) {
    if (!block) return qx::DeleteSection(doc, sectionName, out);
    return qx::WriteSection(doc, sectionName, entries, out);
  });
}

DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR fileName) {
  return GetPrivateProfileStringA(nullptr, nullptr, nullptr, buffer, size, fileName);
}
