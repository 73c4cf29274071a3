/*
 * Hands a web address to the desktop once it has passed the checks; a function set with
 * SetShellOpener replaces the xdg-open start and likewise sees only addresses that passed.
 */
#include "plugins/diagram/mainview/shell_open.h"

#include <vector>

#include "common/module_logger.h"
#include "platform/process.h"
#include "plugins/diagram/mainview/main_view_rules.h"

namespace {

BOOL DesktopOpen(const std::string& url, int) {
  // The address holds no space, quote or control character, so it stays
  // one argument of the command line.
  std::string line = "xdg-open " + url;
  // CreateProcessA may write into its command line, so it gets a modifiable copy with its own
  // terminator.
  std::vector<char> command(line.begin(), line.end());
  command.push_back('\0');
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return FALSE;
  // Closing the handles does not end the process; TRUE says only that it was started.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return TRUE;
}

ShellOpener g_opener = nullptr;

}  // namespace

void SetShellOpener(ShellOpener opener) {
  g_opener = opener;
}

BOOL ShellOpenWebAddress(const std::string& url, int show) {
  if (!IsOpenableWebAddress(url) || url.find('"') != std::string::npos ||
      url.find('\\') != std::string::npos) {
    QXLOG(LOG_LEVEL_ERROR, "refused to open an address that is not an http or https address (%zu bytes)",
          url.size());
    return FALSE;
  }
  return (g_opener ? g_opener : DesktopOpen)(url, show);
}
