/*
 * Takes the separator drag's pen from the host's colour settings at start-up, and offers each loop
 * message to the registered windows above its target.
 */
#include "modules/diagram/grivan_app.h"

#include "libs/common/host_lookup.h"
#include "libs/interfaces/quote_config.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/window.h"
#include "libs/platform/wnd.h"
#include "modules/diagram/layout/region_node.h"

BOOL CGrivanApp::InitInstance() {
  auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig");
  m_pColorConfig = config ? config->GetColorConfig() : nullptr;
  // The separator drag's tracking line takes the configured item's pen.
  if (m_pColorConfig != nullptr) {
    int style = PS_SOLID;
    int width = 1;
    m_pColorConfig->GetColorItemPen(kDragLineColorItem, &style, &width);
    // A negative style becomes the null pen, so the tracking line draws nothing.
    if (style < 0) style = PS_NULL;
    SetRegionDragPen(style, width, static_cast<COLORREF>(m_pColorConfig->GetColorItem(kDragLineColorItem)));
  }
  return TRUE;
}

BOOL CGrivanApp::PreTranslateMessage(MSG* msg) {
  if (!msg) return FALSE;
  // For a popup window GetParent gives the owner, so the walk continues from a popup into its
  // owner's chain.
  for (HWND h = msg->hwnd; h; h = ::GetParent(h)) {
    if (!m_windows.count(h)) continue;
    qx::CWnd* wnd = qx::CWnd::FromHandle(h);
    if (wnd && wnd->PreTranslateMessage(msg)) return TRUE;
  }
  return FALSE;
}
