// The browser window: creation, the pending URL, sizing, focus, the mouse
// wheel and the races with the engine's asynchronous creation.

#include "libs/platform/message.h"
#include "libs/platform/window.h"
#include "modules/browser/cef3_client_handler.h"
#include "modules/browser/handler_registry.h"
#include "modules/browser/tests/browser_fixture.h"

namespace qx::test {
namespace {

using BrowserWindowTest = BrowserTest;

// Makes only the browser object; Create then gives it a window and asks the engine for a browser.
// The engine works on its own thread, so the tests call Flush to let it finish its queued work and
// Pump to handle the messages it posted back to this thread. The result stays null when the
// manager makes nothing.
IPlexor* NewBrowser(CCefManager& manager, const char* name) {
  IPlexor* b = nullptr;
  manager.CreateBrowser(&b, name);
  return b;
}

// Before a successful Create, sizing, showing and navigating all answer false. A refused Create
// must leave neither window nor engine browser behind, so that the valid Create further down still
// works on the same object.
TEST_F(BrowserWindowTest, CreateRefusesMissingParentsAndASecondCreate) {
  ASSERT_TRUE(StartManager());
  IPlexor* b = NewBrowser(m_manager, "w");
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->SetBounds(RECT{0, 0, 10, 10}));
  EXPECT_FALSE(b->SetVisible(true));
  EXPECT_FALSE(b->Navigate("https://a.example/"));
  EXPECT_FALSE(b->Create(nullptr, RECT{0, 0, 10, 10}, nullptr));
  // A destroyed window leaves a handle that is not null but names no window, so refusing it takes
  // a real window check and not just a null test.
  HWND gone =
      CreateWindowExA(0, "BrowserTestParent", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(gone);
  EXPECT_FALSE(b->Create(gone, RECT{0, 0, 10, 10}, nullptr));
  EXPECT_EQ(static_cast<CCef3Browser*>(b)->GetWindow(), nullptr);
  EXPECT_TRUE(m_engine.Browsers().empty());

  ASSERT_TRUE(b->Create(m_parent, RECT{10, 20, 410, 320}, nullptr));
  // The refusal must already hold here, before Flush has let the engine finish the first creation.
  // The count of one below shows that the second call queued nothing.
  EXPECT_FALSE(b->Create(m_parent, RECT{0, 0, 10, 10}, nullptr));
  m_engine.Flush();
  EXPECT_EQ(m_engine.Browsers().size(), 1u);
  EXPECT_TRUE(b->SetBounds(RECT{0, 0, 200, 100}));
  RECT rc{};
  // GetWindowRect gives screen coordinates, so only the differences are compared: 200 wide and 100
  // high, whatever the parent's position.
  GetWindowRect(static_cast<CCef3Browser*>(b)->GetWindow(), &rc);
  EXPECT_EQ(rc.right - rc.left, 200);
  EXPECT_EQ(rc.bottom - rc.top, 100);
}

// Whoever calls (the web dialogs, the forwarding bridge, the flat API), only
// http and https addresses reach the engine: a script address would run in
// the shown page, which may be a trusted trade page.
TEST_F(BrowserWindowTest, OnlyWebAddressesAreLoaded) {
  // The address with the control character is split into two literals because "\x01b" would be
  // read as the single hex escape 0x1B. The upper-case entry shows that the scheme is compared
  // without regard to case.
  const char* const refused[] = {"javascript:document.title='x'",
                                 "JAVASCRIPT:alert(1)",
                                 "file:///etc/passwd",
                                 "data:text/html,<script>alert(1)</script>",
                                 "https://a.example/\x01"
                                 "b",
                                 "https://a.example/\nb",
                                 "about:blank",
                                 "page-name"};
  ASSERT_TRUE(StartManager());
  for (const char* url : refused) {
    IPlexor* early = NewBrowser(m_manager, "early");
    EXPECT_FALSE(early->Create(m_parent, RECT{0, 0, 100, 100}, url)) << url;
    EXPECT_EQ(static_cast<CCef3Browser*>(early)->GetWindow(), nullptr) << url;
    // Destroying the refused browser frees the name "early", so the next round again gets a
    // registered browser.
    m_manager.DestroyBrowser(early);
  }
  m_engine.Flush();
  EXPECT_TRUE(m_engine.Browsers().empty());

  CCef3Browser* b = OpenBrowser("shown");
  ASSERT_NE(b, nullptr);
  auto eb = EngineBrowser();
  ASSERT_EQ(eb->CurrentUrl(), "https://trade.example.com/page");
  for (const char* url : refused) {
    EXPECT_FALSE(b->Navigate(url)) << url;
    // A refused address must not be kept as pending either, or it could be loaded later without
    // passing the check in Navigate.
    EXPECT_TRUE(b->GetPendingUrl().empty()) << url;
  }
  m_engine.Flush();
  EXPECT_EQ(eb->History(), std::vector<std::string>{"https://trade.example.com/page"});
  // The upper-case scheme is accepted and the address is handed on unchanged, as the exact
  // comparison below shows.
  EXPECT_TRUE(b->Navigate("HTTPS://next.example/"));
  m_engine.Flush();
  EXPECT_EQ(eb->CurrentUrl(), "HTTPS://next.example/");
}

TEST_F(BrowserWindowTest, APendingUrlLoadsOnceTheEngineReportsTheBrowser) {
  ASSERT_TRUE(StartManager());
  // Holding creation opens the gap this test needs: the window exists, but the engine has not yet
  // reported its browser.
  m_engine.HoldCreation(true);
  IPlexor* b = NewBrowser(m_manager, "p");
  ASSERT_TRUE(b->Create(m_parent, RECT{10, 20, 410, 320}, "https://first.example/"));
  EXPECT_FALSE(b->Navigate("https://second.example/\xD6\xD0"));  // not yet: kept as pending (GBK)
  // The newer address replaces the one given to Create, so first.example is missing from the
  // history below. The pending text keeps the caller's GBK bytes D6 D0; they become UTF-8 E4 B8 AD
  // on the way to the engine.
  EXPECT_EQ(static_cast<CCef3Browser*>(b)->GetPendingUrl(), "https://second.example/\xD6\xD0");
  EXPECT_FALSE(b->CanGoBack());
  EXPECT_EQ(b->GetMessageHandler(), nullptr);

  // The order matters: releasing lets the engine report the browser, Pump handles that report and
  // issues the load, and Flush lets the engine carry the load out.
  m_engine.ReleaseCreations();
  Pump();  // the created message loads the pending URL on this thread
  m_engine.Flush();
  auto eb = EngineBrowser();
  ASSERT_NE(eb, nullptr);
  EXPECT_EQ(eb->History(), std::vector<std::string>{"https://second.example/\xE4\xB8\xAD"});  // as UTF-8
  EXPECT_TRUE(static_cast<CCef3Browser*>(b)->GetPendingUrl().empty());
  // The engine window fills the browser window.
  RECT engineRect = eb->WindowRect();
  RECT ownRect{};
  GetWindowRect(static_cast<CCef3Browser*>(b)->GetWindow(), &ownRect);
  EXPECT_TRUE(EqualRect(&engineRect, &ownRect));
  EXPECT_NE(b->GetMessageHandler(), nullptr);

  // Going back needs a second history entry; with only second.example loaded there would be
  // nothing behind it.
  EXPECT_TRUE(b->Navigate("https://third.example/"));
  m_engine.Flush();
  EXPECT_TRUE(b->CanGoBack());
  b->GoBack();
  m_engine.Flush();
  EXPECT_EQ(eb->CurrentUrl(), "https://second.example/\xE4\xB8\xAD");
  EXPECT_TRUE(b->CanGoForward());
  // One Flush covers all three calls, and the counts below show that reload and stop each reached
  // the engine exactly once.
  b->GoForward();
  b->Reload();
  b->StopLoad();
  m_engine.Flush();
  EXPECT_EQ(eb->CurrentUrl(), "https://third.example/");
  EXPECT_EQ(eb->ReloadCount(), 1);
  EXPECT_EQ(eb->StopCount(), 1);
}

TEST_F(BrowserWindowTest, ResizeFocusAndWheelReachTheEngineWindow) {
  ASSERT_TRUE(StartManager());
  CCef3Browser* b = OpenBrowser("r");
  ASSERT_NE(b, nullptr);
  auto eb = EngineBrowser();
  // Only the browser window is sized here; the engine's window has to follow it, which is seen
  // after Flush.
  ASSERT_TRUE(b->SetBounds(RECT{0, 0, 300, 200}));
  m_engine.Flush();
  RECT rc = eb->WindowRect();
  EXPECT_EQ(rc.right - rc.left, 300);
  EXPECT_EQ(rc.bottom - rc.top, 200);

  // SendMessageA returns once the window procedure has run, but the focus still has to reach the
  // engine's thread, hence the Flush.
  SendMessageA(b->GetWindow(), WM_SETFOCUS, 0, 0);
  m_engine.Flush();
  EXPECT_EQ(eb->FocusCount(), 1);

  // Screen points may lie left of the primary monitor (negative x).
  RECT own{};
  GetWindowRect(b->GetWindow(), &own);
  MoveWindow(m_parent, -500, 0, 800, 600, TRUE);
  GetWindowRect(b->GetWindow(), &own);
  ASSERT_LT(own.left, 0);
  // The wheel message packs signed 16-bit screen coordinates. With a left edge of -500, the inside
  // point -495 is packed as 0xFE11; read as unsigned it would be 65041 and miss the window.
  const LPARAM inside = MAKELPARAM(static_cast<WORD>(static_cast<short>(own.left + 5)), own.top + 5);
  const LPARAM outside = MAKELPARAM(static_cast<WORD>(static_cast<short>(own.left - 5)), own.top + 5);
  EXPECT_EQ(SendMessageA(b->GetWindow(), WM_MOUSEWHEEL, 0, inside), 0);
  // Returning 1 tells the system that the background is already erased, so it is not painted
  // beneath the engine's window.
  EXPECT_EQ(SendMessageA(b->GetWindow(), WM_ERASEBKGND, 0, 0), 1);
  // A point outside the window is left to default handling, so both calls must give the same
  // result.
  EXPECT_EQ(SendMessageA(b->GetWindow(), WM_MOUSEWHEEL, 0, outside),
            DefWindowProcA(b->GetWindow(), WM_MOUSEWHEEL, 0, outside));
}

TEST_F(BrowserWindowTest, AFailedEngineCreationKeepsTheWindowAndAllowsAnotherCreate) {
  ASSERT_TRUE(StartManager());
  // Create's result speaks for the window and not for the engine browser: it stays true although
  // the engine refuses.
  m_engine.SetCreateResult(false);
  IPlexor* b = NewBrowser(m_manager, "f");
  ASSERT_TRUE(b->Create(m_parent, RECT{0, 0, 100, 100}, nullptr));
  HWND first = static_cast<CCef3Browser*>(b)->GetWindow();
  EXPECT_TRUE(IsWindow(first));
  EXPECT_FALSE(b->Navigate("https://a.example/"));  // not created
  m_engine.SetCreateResult(true);
  // This second Create is allowed because no engine browser exists or is on its way; a window
  // alone does not block it.
  ASSERT_TRUE(b->Create(m_parent, RECT{0, 0, 100, 100}, "https://a.example/"));
  EXPECT_FALSE(IsWindow(first));  // the window without a browser went
  m_engine.Flush();
  Pump();
  m_engine.Flush();
  ASSERT_EQ(m_engine.Browsers().size(), 1u);
  EXPECT_EQ(EngineBrowser()->CurrentUrl(), "https://a.example/");
}

TEST_F(BrowserWindowTest, DestroyBeforeTheEngineReportsTheBrowserClosesItWhenItArrives) {
  ASSERT_TRUE(StartManager());
  m_engine.HoldCreation(true);
  IPlexor* b = NewBrowser(m_manager, "race");
  ASSERT_TRUE(b->Create(m_parent, RECT{0, 0, 100, 100}, "https://a.example/"));
  HWND window = static_cast<CCef3Browser*>(b)->GetWindow();
  // The creation is still held, so there is no engine browser to close yet. The window goes at
  // once, and the close has to wait until the browser arrives.
  m_manager.DestroyBrowser(b);
  EXPECT_FALSE(IsWindow(window));
  // Counted after the destroy and before the arrival, so a handler registered for the late browser
  // and left behind would show as a difference.
  const size_t handlersBefore = CHandlerRegistry::Instance().Count();

  m_engine.ReleaseCreations();
  m_engine.Flush();
  Pump();
  ASSERT_EQ(m_engine.Browsers().size(), 1u);
  // The fake keeps closed browsers in its list, which is why the late one can still be inspected
  // here.
  EXPECT_TRUE(EngineBrowser()->IsClosed());
  EXPECT_EQ(m_engine.LiveBrowsers(), 0u);
  EXPECT_TRUE(EngineBrowser()->History().empty());  // nothing loaded for a dead window
  EXPECT_EQ(CHandlerRegistry::Instance().Count(), handlersBefore);
  m_manager.Uninitialize();
  EXPECT_EQ(m_engine.LiveAtShutdown(), 0u);
}

TEST_F(BrowserWindowTest, CloseMessageClosesTheEngineBrowser) {
  ASSERT_TRUE(StartManager());
  CCef3Browser* b = OpenBrowser("c");
  ASSERT_NE(b, nullptr);
  // Closing the window ends the engine browser but not the C++ object, which must go on answering
  // as if it had no engine browser.
  SendMessageA(b->GetWindow(), WM_CLOSE, 0, 0);
  m_engine.Flush();
  EXPECT_TRUE(EngineBrowser()->IsClosed());
  EXPECT_FALSE(b->CanGoBack());
  EXPECT_EQ(b->GetMessageHandler(), nullptr);
}

}  // namespace
}  // namespace qx::test
