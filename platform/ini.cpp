// The Win32 profile functions over our own INI reader and line-preserving writer.

#include "platform/ini.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/module.h"
#include "platform/path.h"

namespace qx {
namespace {

// One lock serves all INI files, so reads and edits within this process run one at a time.
std::mutex& IniLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: used by threads at exit
  return *lock;
}

// A line feed is absent because Parse splits lines at it. The old end-of-file mark 0x1A counts as
// blank, so a last line holding nothing else is not taken for a key.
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

// Names match without regard to case or outer blanks: " Main " finds [main].
bool SameName(std::string_view a, std::string_view b) {
  return CompareNoCase(std::string(Trim(a)), std::string(Trim(b))) == 0;
}

// Null counts as having no break, so optional arguments can be passed without a test.
bool HasLineBreak(const char* s) {
  return s && std::strpbrk(s, "\r\n") != nullptr;
}

enum class LineKind { kOther, kSection, kKey };  // kOther: blank lines and comments

// `text` and `end` are what gets written back; the other fields are derived from `text`. Change a
// line through MakeLine, or the two fall out of step.
struct Line {
  std::string text;  // without its line end
  std::string end;   // "\r\n", "\n", or empty for a last line without one
  LineKind kind = LineKind::kOther;
  std::string name;       // section or key name, trimmed
  std::string value;      // trimmed, quotes kept
  bool hasValue = false;  // a key line with '='
};

struct Document {
  std::vector<Line> lines;
  std::string eol;  // line end for new lines
};

// Expects a fresh Line, since the early returns leave the defaults in place. The last ']' closes a
// section name, so "[a]b]" is named "a]b", while "[abc" without a bracket at its end becomes a key
// line.
void Classify(Line& line) {
  std::string_view t = TrimLeft(line.text);
  if (t.empty() || t.front() == ';') return;
  if (t.front() == '[') {
    size_t close = t.rfind(']');
    if (close != std::string_view::npos) {
      line.kind = LineKind::kSection;
      line.name = Trim(t.substr(1, close - 1));
      return;
    }
  }
  line.kind = LineKind::kKey;
  // The first '=' splits the line: "a = b=c" has the name "a" and the value "b=c". A line without
  // '=' is still a key, which SetKey can find and give a value.
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) {
    line.name = Trim(t);
    return;
  }
  line.name = Trim(t.substr(0, eq));
  line.value = Trim(t.substr(eq + 1));
  line.hasValue = true;
}

// Joining each line's text and end again gives the content byte for byte, which lets an edit leave
// all other lines untouched.
Document Parse(const std::string& content) {
  Document doc;
  size_t pos = 0;
  while (pos < content.size()) {
    Line line;
    size_t nl = content.find('\n', pos);
    if (nl == std::string::npos) {
      line.text = content.substr(pos);
      pos = content.size();
    } else {
      size_t stop = nl;
      // The test against `pos` keeps an empty line from looking at the byte before its own start.
      if (stop > pos && content[stop - 1] == '\r') {
        --stop;
        line.end = "\r\n";
      } else {
        line.end = "\n";
      }
      line.text = content.substr(pos, stop - pos);
      pos = nl + 1;
    }
    // The first line's ending sets the style for added lines; an empty file or a single unended
    // line falls back to CRLF below.
    if (doc.eol.empty()) doc.eol = line.end;
    Classify(line);
    doc.lines.push_back(std::move(line));
  }
  if (doc.eol.empty()) doc.eol = "\r\n";
  return doc;
}

// A file name without a folder lives in the executable's folder.
std::string ResolvePath(LPCSTR fileName) {
  std::string path = NativePath(fileName);
  if (!path.empty() && path.find('/') == std::string::npos) return ExecutableFolder() + path;
  return path;
}

// Reads a whole file; false (with errno) when it cannot be read.
bool ReadAll(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Opening a folder for reading can succeed, so it is turned away here. errno is set after
  // close(), which may change it.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      errno = err;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// Loads the file of `fileName`; false when it is missing or unreadable.
bool Load(LPCSTR fileName, Document& doc) {
  // On failure `doc` is left as it was. The readers pass an empty one and carry on, so their
  // lookups find nothing and defaults apply.
  if (!fileName || !*fileName) return false;
  std::string content;
  if (!ReadAll(ResolvePath(fileName), content)) return false;
  doc = Parse(content);
  return true;
}

const size_t kNone = static_cast<size_t>(-1);

// The first section of a name wins; lookups and edits do not reach a later one with the same name.
size_t FindSection(const Document& doc, std::string_view name) {
  for (size_t i = 0; i < doc.lines.size(); ++i) {
    if (doc.lines[i].kind == LineKind::kSection && SameName(doc.lines[i].name, name)) return i;
  }
  return kNone;
}

// Gives the index just past the section: the next header, or the number of lines for the last
// section.
size_t SectionEnd(const Document& doc, size_t header) {
  size_t i = header + 1;
  while (i < doc.lines.size() && doc.lines[i].kind != LineKind::kSection) ++i;
  return i;
}

// The pointer leads into `doc.lines` and holds only while the document lives unchanged. The line
// may lack a '=', so callers test hasValue.
const Line* FindKey(const Document& doc, std::string_view section, std::string_view key) {
  size_t h = FindSection(doc, section);
  if (h == kNone) return nullptr;
  size_t end = SectionEnd(doc, h);
  for (size_t i = h + 1; i < end; ++i) {
    if (doc.lines[i].kind == LineKind::kKey && SameName(doc.lines[i].name, key)) return &doc.lines[i];
  }
  return nullptr;
}

// Keeps the order and the spelling of the first appearance.
void AddUnique(std::vector<std::string>& names, const std::string& name) {
  for (const auto& n : names) {
    if (SameName(n, name)) return;
  }
  names.push_back(name);
}

// Takes off one matching pair only. The length test keeps a single quote mark from being matched
// with itself.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// Copies a value; a value that does not fit is cut to size - 1 bytes.
DWORD CopyValue(std::string_view value, LPSTR buffer, DWORD size) {
  // `size` must be at least 1, or size - 1 would wrap. With size 4, "abc" fits whole and "abcd" is
  // cut to "abc" with ERROR_MORE_DATA.
  size_t n = value.size() < size ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = 0;
  SetLastError(n < value.size() ? ERROR_MORE_DATA : ERROR_SUCCESS);
  return static_cast<DWORD>(n);
}

// Copies names, each NUL-terminated, then one more NUL. When they do not fit,
// the last name that partly fits is cut and followed by two NULs, and the
// result is size - 2.
DWORD CopyList(const std::vector<std::string>& names, LPSTR buffer, DWORD size) {
  SetLastError(ERROR_SUCCESS);
  // One byte has no room for the two closing NULs, and size - 2 would wrap further down.
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  size_t pos = 0;
  for (const auto& name : names) {
    // One byte stays reserved for the final NUL. With size 7 and the names "ab" and "cde", the
    // second needs 3 + 3 + 1 = 7 bytes where 6 are free, so the buffer gets "ab", NUL, "cd", NUL,
    // NUL and the result is 5. With size 8 both fit and the result is 7.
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
  // An empty list also ends in two NULs, for callers that look for the double NUL.
  if (pos == 0) buffer[1] = 0;
  return static_cast<DWORD>(pos);
}

// Without this, a line appended next would run into an unended last line.
void EndLastLine(Document& doc) {
  if (!doc.lines.empty() && doc.lines.back().end.empty()) doc.lines.back().end = doc.eol;
}

// The kind follows from the text and not from the caller's intent: an entry that starts with ';'
// becomes a comment line.
Line MakeLine(std::string text, const std::string& eol) {
  Line line;
  line.text = std::move(text);
  line.end = eol;
  Classify(line);
  return line;
}

// Applies `change` to the file and writes it back when it reports a change.
// The new content goes to a temporary file in the same folder, which then
// replaces the file, so that a reader never sees half a file.
BOOL EditFile(LPCSTR fileName, const std::function<bool(Document&)>& change) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Held from reading to renaming, so that two edits in this process cannot overwrite each other's
  // change.
  std::lock_guard<std::mutex> guard(IniLock());
  std::string path = ResolvePath(fileName);
  std::string folder = PathFolder(path);
  struct stat st {};
  // A missing folder is reported and not created; a missing file is made further down.
  if (stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  bool exists = stat(path.c_str(), &st) == 0;
  // Checked by hand because rename() needs rights on the folder only and would replace a read-only
  // file. `st` now describes the file, and its mode is used again for the replacement.
  if (exists && (S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::string target = path;
  Document doc;
  if (exists) {
    // Replace the file a symbolic link points to, not the link.
    char real[PATH_MAX];
    if (realpath(path.c_str(), real)) target = real;
    std::string content;
    if (!ReadAll(target, content)) {
      SetLastError(Win32ErrorFromErrno(errno));
      return FALSE;
    }
    doc = Parse(content);
  } else {
    doc.eol = "\r\n";
  }
  // An edit that changes nothing, such as deleting a missing key, succeeds without touching the
  // file.
  if (!change(doc)) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  std::string content;
  for (const auto& line : doc.lines) content += line.text + line.end;

  static std::atomic<unsigned> counter{0};
  // The process id and the counter keep concurrent writers apart, and O_EXCL refuses a name
  // already in use. The target's own folder keeps the rename within one file system.
  std::string temp = PathFolder(target) + "." + PathFileName(target) + "." + std::to_string(getpid()) + "." +
                     std::to_string(counter.fetch_add(1)) + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return FALSE;
  }
  int err = 0;
  size_t done = 0;
  while (err == 0 && done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may take only part of the data, so the loop goes on from `done`. A result of 0
    // counts as an I/O error, or the loop might never end.
    if (n <= 0)
      err = n < 0 ? errno : EIO;
    else
      done += static_cast<size_t>(n);
  }
  // The temporary file was created with default rights, so an existing file's mode is carried over
  // before the swap.
  if (err == 0 && exists && fchmod(fd, st.st_mode & 07777) != 0) err = errno;
  // The data must reach the disk before the rename, or a crash could leave the name on an
  // incomplete file.
  if (err == 0 && fsync(fd) != 0) err = errno;
  // The descriptor is closed after a failure too, but the first error is the one reported.
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(temp.c_str());
    SetLastError(Win32ErrorFromErrno(err));
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Takes the header and all lines up to the next header, comments and blank lines included.
bool DeleteSection(Document& doc, std::string_view section) {
  size_t h = FindSection(doc, section);
  if (h == kNone) return false;
  doc.lines.erase(doc.lines.begin() + static_cast<ptrdiff_t>(h),
                  doc.lines.begin() + static_cast<ptrdiff_t>(SectionEnd(doc, h)));
  return true;
}

// Inserts `line` at `at`, ending the line before it first when it had no end.
void InsertLine(Document& doc, size_t at, Line line) {
  if (at > 0 && doc.lines[at - 1].end.empty()) doc.lines[at - 1].end = doc.eol;
  doc.lines.insert(doc.lines.begin() + static_cast<ptrdiff_t>(at), std::move(line));
}

// A null `value` deletes the key. The result tells EditFile whether there is anything to write.
bool SetKey(Document& doc, std::string_view section, std::string_view key, const char* value) {
  size_t h = FindSection(doc, section);
  if (h == kNone) {
    if (!value) return false;
    EndLastLine(doc);
    doc.lines.push_back(MakeLine("[" + std::string(section) + "]", doc.eol));
    doc.lines.push_back(MakeLine(std::string(key) + "=" + value, doc.eol));
    return true;
  }
  size_t end = SectionEnd(doc, h);
  // Tracks the place after the last key, so a new key goes before trailing blanks and comments.
  // With the header at 3, keys at 4 and 5 and a blank line at 6, it is inserted at 6.
  size_t at = h + 1;
  for (size_t i = h + 1; i < end; ++i) {
    Line& line = doc.lines[i];
    if (line.kind != LineKind::kKey) continue;
    if (SameName(line.name, key)) {
      if (!value) {
        doc.lines.erase(doc.lines.begin() + static_cast<ptrdiff_t>(i));
        return true;
      }
      // The file's spelling of the name is kept, but blanks around '=' go: setting "Key = 1" to 1
      // still rewrites the line as "Key=1".
      std::string text = line.name + "=" + value;
      if (text == line.text) return false;
      std::string lineEnd = line.end;
      line = MakeLine(std::move(text), lineEnd);
      return true;
    }
    at = i + 1;
  }
  if (!value) return false;
  InsertLine(doc, at, MakeLine(std::string(key) + "=" + value, doc.eol));
  return true;
}

}  // namespace
}  // namespace qx

using qx::Document;
using qx::LineKind;

// A null section lists the section names, and a null key lists the section's keys; otherwise one
// value is read.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                               LPCSTR fileName) {
  if (!buffer || size == 0) return 0;
  std::lock_guard<std::mutex> guard(qx::IniLock());
  Document doc;
  bool loaded = qx::Load(fileName, doc);
  if (!section || !key) {
    std::vector<std::string> names;
    if (!section) {
      for (const auto& line : doc.lines) {
        if (line.kind == LineKind::kSection) qx::AddUnique(names, line.name);
      }
    } else if (size_t h = qx::FindSection(doc, section); h != qx::kNone) {
      size_t end = qx::SectionEnd(doc, h);
      for (size_t i = h + 1; i < end; ++i) {
        // Keys without '=' are left out here, although GetPrivateProfileSectionA returns them.
        if (doc.lines[i].kind == LineKind::kKey && doc.lines[i].hasValue)
          qx::AddUnique(names, doc.lines[i].name);
      }
    }
    DWORD n = qx::CopyList(names, buffer, size);
    // Set last, because CopyList sets the error code itself.
    if (!loaded) SetLastError(ERROR_FILE_NOT_FOUND);
    return n;
  }
  const qx::Line* line = *key ? qx::FindKey(doc, section, key) : nullptr;
  // "key=" counts as found and gives an empty string, not the default.
  if (line && line->hasValue) return qx::CopyValue(qx::Unquote(line->value), buffer, size);
  std::string_view def = defaultValue ? defaultValue : "";
  while (!def.empty() && (def.back() == ' ' || def.back() == '\t')) def.remove_suffix(1);
  DWORD n = qx::CopyValue(def, buffer, size);
  if (!loaded) SetLastError(ERROR_FILE_NOT_FOUND);
  return n;
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
  if (!section || !key) return static_cast<UINT>(defaultValue);
  std::string value;
  {
    std::lock_guard<std::mutex> guard(qx::IniLock());
    Document doc;
    qx::Load(fileName, doc);
    const qx::Line* line = qx::FindKey(doc, section, key);
    // Copied into a string of its own, because the document ends with this block.
    if (line && line->hasValue) value = qx::Unquote(line->value);
  }
  // Unlike the string read, an empty value gives the default here. Text without a leading number
  // gives 0, "12abc" gives 12 and "-1" gives 4294967295.
  if (value.empty()) return static_cast<UINT>(defaultValue);
  // Out-of-range numbers wrap to 32 bits, as the system's conversion does.
  return static_cast<UINT>(std::strtoll(value.c_str(), nullptr, 10));
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  if (!section && !key && !value) return FALSE;  // "flush the cache": there is none
  // A line break inside a name or value would become extra lines when the file is next parsed.
  if (!section || qx::HasLineBreak(section) || qx::HasLineBreak(key) || qx::HasLineBreak(value)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string sectionName(qx::Trim(section));
  std::string keyName(key ? qx::Trim(key) : "");
  return qx::EditFile(fileName, [&](Document& doc) {
    // Without a key the whole section goes, whatever `value` holds.
    if (!key) return qx::DeleteSection(doc, sectionName);
    return qx::SetKey(doc, sectionName, keyName, value);
  });
}

DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR fileName) {
  if (!buffer || size == 0) return 0;
  std::vector<std::string> entries;
  {
    std::lock_guard<std::mutex> guard(qx::IniLock());
    Document doc;
    qx::Load(fileName, doc);
    if (size_t h = section ? qx::FindSection(doc, section) : qx::kNone; h != qx::kNone) {
      size_t end = qx::SectionEnd(doc, h);
      for (size_t i = h + 1; i < end; ++i) {
        const qx::Line& line = doc.lines[i];
        if (line.kind != LineKind::kKey) continue;
        // Rebuilt from the trimmed parts, so "a = 1" comes out as "a=1"; quotes stay.
        entries.push_back(line.hasValue ? line.name + "=" + line.value : line.name);
      }
    }
  }
  return qx::CopyList(entries, buffer, size);
}

BOOL WritePrivateProfileSectionA(LPCSTR section, LPCSTR block, LPCSTR fileName) {
  if (!section || qx::HasLineBreak(section)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> entries;
  // The block is a run of NUL-terminated entries closed by an empty one. All are checked before
  // EditFile starts, so a refused block leaves the file alone.
  for (const char* p = block; p && *p; p += std::strlen(p) + 1) {
    if (qx::HasLineBreak(p)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    entries.emplace_back(p);
  }
  std::string sectionName(qx::Trim(section));
  return qx::EditFile(fileName, [&](Document& doc) {
    // A null block removes the section, while an empty one keeps the header and removes its
    // entries.
    if (!block) return qx::DeleteSection(doc, sectionName);
    size_t h = qx::FindSection(doc, sectionName);
    if (h == qx::kNone) {
      qx::EndLastLine(doc);
      h = doc.lines.size();
      doc.lines.push_back(qx::MakeLine("[" + sectionName + "]", doc.eol));
    }
    // The section's lines go; blank lines after its last entry stay, to keep
    // the file's spacing between sections.
    size_t end = qx::SectionEnd(doc, h);
    size_t keep = end;
    while (keep > h + 1 && qx::Trim(doc.lines[keep - 1].text).empty()) --keep;
    doc.lines.erase(doc.lines.begin() + static_cast<ptrdiff_t>(h + 1),
                    doc.lines.begin() + static_cast<ptrdiff_t>(keep));
    size_t at = h + 1;
    // InsertLine also ends the header line first if it was the file's unended last line.
    for (auto& entry : entries) qx::InsertLine(doc, at++, qx::MakeLine(std::move(entry), doc.eol));
    return true;
  });
}

DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR fileName) {
  return GetPrivateProfileStringA(nullptr, nullptr, nullptr, buffer, size, fileName);
}
