/*
 * Opens web addresses through a replaceable runner: ShellOpenWebAddress checks the address, then
 * hands the runner xdg-open and the address as separate arguments. The runner pointer is atomic,
 * so it can be swapped while another thread opens an address. Two helpers split a parameter at its
 * first \x01 character.
 */
#include "plugins/webdialogs/shell_open.h"

#include <atomic>

#include "platform/process.h"
#include "platform/sync.h"

namespace {

// The prefix must be given in lower case, because only the letters of the text are folded.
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

// The arguments of an accepted address hold no blank, quote or backslash,
// so joined by blanks they split back into exactly the same vector.
bool RunProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::string commandLine;
  for (const std::string& arg : argv) {
    if (arg.empty() || arg.find_first_of(" \t\"\\") != std::string::npos) return false;
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += arg;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    return false;
  }
  // Closing the handles does not end the started program; nothing here waits for it or reads its
  // exit code.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

std::atomic<TShellRunner> g_runner{&RunProgram};

}  // namespace

bool IsWebAddress(const std::string& url) {
  size_t rest = 0;
  if (StartsWithNoCase(url, "http://")) {
    rest = 7;
  } else if (StartsWithNoCase(url, "https://")) {
    rest = 8;
  } else {
    return false;
  }
  if (url.size() <= rest) return false;
  for (char c : url) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and be refused as control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

bool ShellOpenWebAddress(const std::string& url) {
  if (!IsWebAddress(url)) return false;
  return g_runner.load()({"xdg-open", url});
}

void SetShellRunner(TShellRunner runner) {
  g_runner.store(runner != nullptr ? runner : &RunProgram);
}

std::string TextBeforeSeparator(const std::string& param) {
  const size_t at = param.find('\x01');
  return at == std::string::npos ? param : param.substr(0, at);
}

// Without a separator this is empty, while TextBeforeSeparator returns the whole text;
// "a\x01b\x01c" gives "b\x01c".
std::string TextAfterSeparator(const std::string& param) {
  const size_t at = param.find('\x01');
  return at == std::string::npos ? std::string() : param.substr(at + 1);
}
