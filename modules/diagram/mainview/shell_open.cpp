/*
 * Passes an address that IsOpenableWebAddress accepts to the opener in g_opener, or to DesktopOpen
 * while none is set.
 */
#include "modules/diagram/mainview/shell_open.h"

#include "libs/common/module_logger.h"
#include "libs/platform/web_address.h"
#include "modules/diagram/mainview/main_view_rules.h"

namespace {

BOOL DesktopOpen(const std::string& url, int) {
  return qx::StartWebBrowser(url) ? TRUE : FALSE;
}

ShellOpener g_opener = nullptr;

}  // namespace

void SetShellOpener(ShellOpener opener) {
  g_opener = opener;
}

BOOL ShellOpenWebAddress(const std::string& url, int show) {
  if (!IsOpenableWebAddress(url)) {
    // Only the length is logged, so the refused text stays out of the log.
    QXLOG(LOG_LEVEL_ERROR, "refused to open an address that is not an http or https address (%zu bytes)",
          url.size());
    return FALSE;
  }
  return (g_opener ? g_opener : DesktopOpen)(url, show);
}
