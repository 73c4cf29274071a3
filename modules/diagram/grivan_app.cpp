#include "modules/diagram/grivan_app.h"

#include "libs/common/host_lookup.h"
#include "libs/interfaces/quote_config.h"
#include "libs/platform/window.h"
#include "libs/platform/wnd.h"

BOOL CGrivanApp::InitInstance() {
  auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig");
  m_pColorConfig = config ? config->GetColorConfig() : nullptr;
  return TRUE;
}

BOOL CGrivanApp::PreTranslateMessage(MSG* msg) {
  if (!msg) return FALSE;
  for (HWND h = msg->hwnd; h; h = ::GetParent(h)) {
    if (!m_windows.count(h)) continue;
    qx::CWnd* wnd = qx::CWnd::FromHandle(h);
    if (wnd && wnd->PreTranslateMessage(msg)) return TRUE;
  }
  return FALSE;
}
