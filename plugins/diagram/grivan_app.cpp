/*
 * Keeps the host's colour configuration and offers each message to the windows in m_windows, from
 * the message's own window up through its parents, until one of them handles it.
 */
#include "plugins/diagram/grivan_app.h"

#include "common/host_lookup.h"
#include "interfaces/quote_config.h"
#include "platform/window.h"
#include "platform/wnd.h"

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
