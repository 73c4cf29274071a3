/*
 * Decides by prefix and byte checks whether a string is an acceptable http or https address, and
 * starts the desktop's opener only for one that passes.
 */
#include "libs/platform/web_address.h"

#include <vector>

#include "libs/platform/process.h"

namespace qx {

namespace {

// `prefix` must be in lower case: only the text is folded.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsWebAddress(const std::string& url) {
  size_t host = 0;
  if (StartsWithNoCase(url, "http://")) {
    host = 7;
  } else if (StartsWithNoCase(url, "https://")) {
    host = 8;
  } else {
    return false;
  }
  if (url.size() <= host || url[host] == '/' || url[host] == '?' || url[host] == '#') return false;
  for (char c : url) {
    // Unsigned, so that bytes from 0x80 up do not compare as negative and fail.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

bool StartWebBrowser(const std::string& url) {
  if (!IsWebAddress(url)) return false;
  // The address holds no blank, quote or backslash, so the command line
  // splits back into exactly these two arguments.
  const std::string line = "xdg-open " + url;
  // CreateProcessA takes a writable, terminated buffer.
  std::vector<char> command(line.begin(), line.end());
  command.push_back('\0');
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return false;
  // Closing the handles does not end the opener; nobody waits for it.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

}  // namespace qx
