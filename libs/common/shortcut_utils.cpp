/*
 * Finds the programs behind application menu entries by walking the menu folders and reading the
 * desktop entry files there. The search works on a copy of the wanted keys, which shrinks as keys
 * are matched and is handed from folder to folder, the user's first; so the first match for a key
 * stands, and scanning ends once no key is left. An entry is opened only when its name or folder
 * contains a key. Its first Exec line is then unescaped, cut to its first argument and, for a bare
 * name, looked up in PATH.
 */
#include "libs/common/shortcut_utils.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "libs/platform/path.h"

namespace fs = std::filesystem;

namespace {

// An unset, empty or relative XDG_DATA_HOME falls through to HOME. An empty result means there is
// no user folder, and the caller then skips that scan.
std::string UserMenuFolder() {
  const char* dataHome = getenv("XDG_DATA_HOME");
  if (dataHome && *dataHome == '/') return std::string(dataHome) + "/applications";
  const char* home = getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.local/share/applications";
  return std::string();
}

std::vector<std::string> CommonMenuFolders() {
  const char* dataDirs = getenv("XDG_DATA_DIRS");
  std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
  std::vector<std::string> folders;
  size_t start = 0;
  // The last piece ends at dirs.size(), which sets start one past it and ends the loop: "/a:/b"
  // gives the pieces at 0 and 3, then start is 6. Empty and relative pieces are dropped.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') folders.push_back(dir + "/applications");
    start = end + 1;
  }
  return folders;
}

bool HasDesktopExtension(const std::string& name) {
  static const std::string kExt = ".desktop";
  // The name must be longer than the extension, so a file called just ".desktop" does not count.
  return name.size() > kExt.size() && qx::CompareNoCase(name.substr(name.size() - kExt.size()), kExt) == 0;
}

// A value of a desktop entry with its escapes (\s \n \t \r \\) resolved.
std::string UnescapeValue(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char c = value[++i];
    switch (c) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

// The first argument of an Exec line: a word, or a text in double quotes in
// which a backslash escapes '"', '`', '$' and '\'.
std::string FirstExecArgument(const std::string& exec) {
  size_t i = exec.find_first_not_of(" \t");
  if (i == std::string::npos) return std::string();
  std::string arg;
  // An unquoted word runs to the next blank, and backslashes in it stay as they are.
  if (exec[i] != '"') {
    size_t end = exec.find_first_of(" \t", i);
    return exec.substr(i, end == std::string::npos ? std::string::npos : end - i);
  }
  for (++i; i < exec.size(); ++i) {
    char c = exec[i];
    if (c == '"') return arg;
    // Taking the escaped character here keeps an escaped quote from ending the argument.
    if (c == '\\' && i + 1 < exec.size()) c = exec[++i];
    arg += c;
  }
  return std::string();  // no closing quote
}

std::string FindInPath(const std::string& name) {
  const char* pathVar = getenv("PATH");
  std::string dirs = pathVar ? pathVar : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;  // never the current folder
    std::string candidate = dir + "/" + name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

}  // namespace

BOOL ResolveShortcut(const char* entryPath, std::string& target) {
  if (!entryPath) return FALSE;
  std::ifstream in(qx::NativePath(entryPath), std::ios::binary);
  if (!in) return FALSE;
  std::string line;
  std::string exec;
  bool inEntry = false;
  size_t read = 0;
  while (std::getline(in, line)) {
    // The extra one stands for the newline that getline removes. The count covers the lines of all
    // groups, not just the entry's own.
    read += line.size() + 1;
    if (read > (1u << 20)) return FALSE;  // no menu entry is that large
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      // Other groups can have an Exec key of their own, so each group header switches reading on
      // or off.
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    if (key != "Exec") continue;
    // The first Exec line decides, even if its value is empty; exec then yields no program and the
    // result is FALSE.
    exec = UnescapeValue(line.substr(eq + 1));
    break;
  }
  std::string program = FirstExecArgument(exec);
  if (program.empty()) return FALSE;
  if (program.find('/') == std::string::npos) {
    program = FindInPath(program);
  } else if (program[0] != '/') {
    return FALSE;  // a relative path would depend on whoever starts it
  }
  if (program.empty()) return FALSE;
  // The target is written only on success, so a caller's string is untouched after FALSE.
  target = program;
  return TRUE;
}

void ScanShortcutFolder(const std::string& folder, ShortcutMap& remaining, ShortcutMap& found) {
  std::error_code ec;
  fs::recursive_directory_iterator it(qx::NativePath(folder), fs::directory_options::skip_permission_denied,
                                      ec);
  // A folder that cannot be opened or a failed step sets ec and ends the walk without an
  // exception; keys found so far stay found.
  for (; !ec && it != fs::recursive_directory_iterator() && !remaining.empty(); it.increment(ec)) {
    // Kept apart from ec, so that one entry whose type cannot be read is skipped and does not end
    // the walk.
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    const std::string fileName = it->path().filename().string();
    if (!HasDesktopExtension(fileName)) continue;
    const std::string folderPath = it->path().parent_path().string();
    std::string target;
    bool resolved = false;
    bool resolvable = true;
    // Every key that names this entry is tried, so that a key occurring in
    // the folder path does not hide the others.
    for (auto key = remaining.begin(); key != remaining.end();) {
      bool named =
          folderPath.find(key->first) != std::string::npos || fileName.find(key->first) != std::string::npos;
      // The file is read at most once, when the first key names it, and the outcome serves the
      // remaining keys. If it cannot be resolved, no key matches.
      if (named && !resolved) {
        resolvable = ResolveShortcut(it->path().c_str(), target) != FALSE;
        resolved = true;
      }
      if (named && resolvable && qx::CompareNoCase(qx::PathFileName(target), key->second) == 0) {
        found[key->first] = target;
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns, and
        // found is filled before that.
        key = remaining.erase(key);
      } else {
        ++key;
      }
    }
  }
}

BOOL FindStartMenuShortcuts(const ShortcutMap& wanted, ShortcutMap& found) {
  if (wanted.empty()) return FALSE;
  ShortcutMap remaining = wanted;
  std::string user = UserMenuFolder();
  if (!user.empty()) ScanShortcutFolder(user, remaining, found);
  for (const std::string& folder : CommonMenuFolders()) {
    if (remaining.empty()) break;
    ScanShortcutFolder(folder, remaining, found);
  }
  return TRUE;
}
