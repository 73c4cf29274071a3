/*
 * Opens web pages through a replaceable function, by default one that starts xdg-open. OpenWebPage
 * passes an address on only after IsWebAddress accepted it, so a function set by SetWebPageOpener
 * sees checked addresses only.
 */
#include "trading/framework/url_opener.h"

#include <atomic>

#include "platform/process.h"
#include "platform/sync.h"

namespace {

// Folds only the ASCII capitals of `text`, so `prefix` must be given in lower case.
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

bool StartBrowser(const std::string& url) {
  std::string commandLine = "xdg-open \"" + url + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    return false;
  }
  // Closing the handles does not end the process; the browser runs on and nobody waits for it.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

std::atomic<TWebPageOpener> g_opener{&StartBrowser};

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
  if (url.size() <= host) return false;
  // StartBrowser puts the address between double quotes, so a quote, a backslash, a blank or a
  // control character would break its command line. Bytes from 0x80 up pass.
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

bool OpenWebPage(const std::string& url) {
  return IsWebAddress(url) && g_opener.load()(url);
}

void SetWebPageOpener(TWebPageOpener opener) {
  g_opener.store(opener != nullptr ? opener : &StartBrowser);
}
