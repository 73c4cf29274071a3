#pragma once
// The web dialogs scenario of the stand-in host, run when
// "config/qxhost.ini" has [WebDemo] Enabled=1 and the browser host's engine
// runs ([BrowserDemo]): a loopback page server serves a few pages; the
// tabbed site browser of Talvis.dll ("WndSiteBrowse") opens two of them by
// the "Talvis.Web" command, and once both tabs show their pages' titles a
// PNG of it is written ([WebDemo] SiteSnapshot=, in log/); the assistant
// window ("WndSeavoTool") loads its index page, whose script names the
// address of the content pane, and once that shows a PNG of it is written
// (SeavoSnapshot=). Runs on the UI thread, bounded in time.

#include <string>

namespace qx {

class Host;
class CHostSystemConfig;
struct HostFrameObjects;

// True when the scenario is off or both windows showed their pages.
bool RunWebDemo(Host& host, HostFrameObjects& frame, CHostSystemConfig& system, const std::string& iniPath);

}  // namespace qx
