/*
 * Checks each address before handing it, as one element of an argument vector, to a replaceable
 * runner, and cuts command parameters at their first byte 1.
 */
#include "modules/webdialogs/shell_open.h"

#include <atomic>

#include "libs/platform/web_address.h"

namespace {

// The default runner knows one program: the desktop's opener of a web
// address.
bool RunProgram(const std::vector<std::string>& argv) {
  return argv.size() == 2 && argv[0] == "xdg-open" && qx::StartWebBrowser(argv[1]);
}

// Atomic, so that a swap and a load on different threads do not race. It never holds null:
// SetShellRunner stores RunProgram in place of null.
std::atomic<TShellRunner> g_runner{&RunProgram};

}  // namespace

bool IsWebAddress(const std::string& url) {
  return qx::IsWebAddress(url);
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

std::string TextAfterSeparator(const std::string& param) {
  const size_t at = param.find('\x01');
  return at == std::string::npos ? std::string() : param.substr(at + 1);
}
