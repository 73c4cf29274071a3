// The site browser on the real engine: a page from a loopback server shows
// in a tab, and its title reaches the tab and its tooltip.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "libs/interfaces/biz_window.h"
#include "libs/interfaces/cef_manager.h"
#include "libs/interfaces/entity_module.h"
#include "libs/platform/controls/tab_control.h"
#include "libs/platform/message.h"
#include "libs/platform/module.h"
#include "libs/platform/sync.h"
#include "libs/platform/time.h"
#include "libs/platform/window.h"
#include "libs/platform/wnd.h"
#include "modules/webdialogs/dialog_site_browse.h"
#include "modules/webdialogs/talvis_app.h"
#include "standins/host/host.h"
#include "standins/host/page_server.h"

namespace qx::test {
namespace {

// Handles this thread's messages until `done` or the bound (a failure).
template <class Done>
bool PumpUntil(Done done, DWORD bound) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (GetTalvisApp().PreTranslateMessage(&msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (done()) return true;
    if (GetTickCount() - start > bound) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
}

std::string TabLabel(HWND tab, int index) {
  char text[256] = {};
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  SendMessageA(tab, TCM_GETITEMA, index, reinterpret_cast<LPARAM>(&item));
  return text;
}

TEST(QtSiteBrowseTest, APageFromTheServerShowsAndItsTitleReachesTheTab) {
  Host& host = Host::Instance();
  HostPlugin* plexor = host.LoadPlugin(QX_INSTALL_DIR "/cef/Plexor.dll");
  ASSERT_NE(plexor, nullptr);
  auto initialize =
      reinterpret_cast<PFN_Initialize_Export>(GetProcAddress(plexor->handle, "Initialize_Export"));
  auto uninitialize =
      reinterpret_cast<PFN_Uninitialize_Export>(GetProcAddress(plexor->handle, "Uninitialize_Export"));
  ASSERT_NE(initialize, nullptr);
  ASSERT_TRUE(initialize(plexor->handle, false));

  CPageServer server;
  // The page is UTF-8 (a u8 literal keeps its bytes); the tab shows GBK.
  const char8_t* page =
      u8"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>行情资讯中心</title></head>"
      u8"<body style=\"background:#1f5f9f\"><h1>news</h1></body></html>";
  server.AddPage("/news", reinterpret_cast<const char*>(page));
  ASSERT_TRUE(server.Start());
  {
    CWnd frame;
    ASSERT_TRUE(frame.CreateEx(0, nullptr, "frame", WS_POPUP | WS_VISIBLE, 0, 0, 640, 400, nullptr, nullptr));
    auto* window = static_cast<IBizWindow*>(GetEntityInstance("WndSiteBrowse", frame.GetSafeHwnd()));
    ASSERT_NE(window, nullptr);
    window->Initialize(nullptr, nullptr, nullptr);
    MoveWindow(window->GetHWnd(), 0, 0, 640, 400, TRUE);
    auto* site = static_cast<CDialogSiteBrowse*>(window);
    ASSERT_TRUE(site->OpenUrl(server.Url("/news")));
    HWND tab = GetDlgItem(window->GetHWnd(), IDC_SITE_TAB);
    // The title is GBK on our side: 6 characters show whole.
    EXPECT_TRUE(PumpUntil([&] { return TabLabel(tab, 0) == "行情资讯中心"; }, 60000))
        << testing::PrintToString(TabLabel(tab, 0));
    // The document's completion follows the title.
    EXPECT_TRUE(PumpUntil([&] { return site->Page(0)->m_strCurrentUrl == server.Url("/news"); }, 60000));
    EXPECT_EQ(site->Page(0)->m_strTitle, "行情资讯中心");
    EXPECT_GE(server.RequestCount(), 1);
    frame.DestroyWindow();
    PumpUntil([] { return false; }, 200);
  }
  EXPECT_EQ(GetTalvisApp().m_pSiteBrowse, nullptr);
  uninitialize();
  server.Stop();
  host.UnloadAll();
}

}  // namespace
}  // namespace qx::test
