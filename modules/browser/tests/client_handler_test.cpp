// The engine client: pop-ups, keys, context menu and the life span of the
// router and its handler.

#include "modules/browser/cef3_client_handler.h"
#include "modules/browser/handler_registry.h"
#include "modules/browser/message_router.h"
#include "modules/browser/tests/browser_fixture.h"

namespace qx::test {
namespace {

using ClientHandlerTest = BrowserTest;

// A redirected pop-up must change the address of the opening browser; the others must leave it
// alone. The single browser at the end shows that no disposition opened one of its own.
TEST_F(ClientHandlerTest, PopupsOfTheFourNewPageDispositionsLoadInTheSameBrowser) {
  ASSERT_TRUE(StartManager());
  ASSERT_NE(OpenBrowser("p", "https://start.example/"), nullptr);
  auto eb = EngineBrowser();
  struct Case {
    WindowOpenDisposition disposition;
    bool redirected;
  };
  const Case cases[] = {
      {WindowOpenDisposition::NewForegroundTab, true}, {WindowOpenDisposition::NewBackgroundTab, true},
      {WindowOpenDisposition::NewPopup, true},         {WindowOpenDisposition::NewWindow, true},
      {WindowOpenDisposition::CurrentTab, false},      {WindowOpenDisposition::SingletonTab, false},
      {WindowOpenDisposition::SaveToDisk, false},      {WindowOpenDisposition::OffTheRecord, false},
      {WindowOpenDisposition::IgnoreAction, false},    {WindowOpenDisposition::Unknown, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.disposition));
    // Each case gets its own address, so a match can only come from that case's redirect. After
    // the fourth case the page stays at ".../4" for the rest of the table.
    const std::string url = "https://popup.example/" + std::to_string(++n);
    EXPECT_EQ(m_engine.PagePopup(eb, url, c.disposition), c.redirected);
    EXPECT_EQ(eb->CurrentUrl() == url, c.redirected);
  }
  EXPECT_EQ(m_engine.Browsers().size(), 1u);
}

// Three pages give history indexes 0 to 2. If the handler acted on more than one key event of a
// single press, the first Backspace would skip from index 2 to 0.
TEST_F(ClientHandlerTest, OneBackspacePressGoesBackExactlyOneStep) {
  ASSERT_TRUE(StartManager());
  CCef3Browser* b = OpenBrowser("k", "https://one.example/");
  ASSERT_NE(b, nullptr);
  auto eb = EngineBrowser();
  m_engine.PageNavigate(eb, "https://two.example/");
  m_engine.PageNavigate(eb, "https://three.example/");
  ASSERT_EQ(eb->HistoryIndex(), 2);
  m_engine.PageKeyPress(eb, 8, 8);
  EXPECT_EQ(eb->CurrentUrl(), "https://two.example/");
  m_engine.PageKeyPress(eb, 'A', u'a');
  EXPECT_EQ(eb->CurrentUrl(), "https://two.example/");
  // The page is at index 1 here: the first press moves to 0, and the second has nowhere to go.
  m_engine.PageKeyPress(eb, 8, 8);
  m_engine.PageKeyPress(eb, 8, 8);  // at the start: nothing further
  EXPECT_EQ(eb->CurrentUrl(), "https://one.example/");
}

TEST_F(ClientHandlerTest, PagesGetNoContextMenu) {
  ASSERT_TRUE(StartManager());
  ASSERT_NE(OpenBrowser("m"), nullptr);
  // The handler has to leave the menu without entries; whatever is returned here is what the page
  // would show.
  EXPECT_TRUE(m_engine.PageContextMenu(EngineBrowser()).empty());
}

TEST_F(ClientHandlerTest, TheLastCloseRemovesTheHandlerFromRouterAndRegistry) {
  ASSERT_TRUE(StartManager());
  CCef3Browser* b = OpenBrowser("h");
  ASSERT_NE(b, nullptr);
  // The shared pointers keep client and router alive past the destroy, so their state can still be
  // read afterwards.
  std::shared_ptr<CCef3ClientHandler> client = b->GetClient();
  std::shared_ptr<CMessageRouter> router = client->GetRouter();
  ASSERT_NE(router, nullptr);
  EXPECT_EQ(router->HandlerCount(), 1u);
  // The id is copied because the client resets its own to 0 on close, and the registry lookup
  // below needs the old value.
  const int id = client->GetHandlerId();
  ASSERT_GT(id, 0);
  EXPECT_NE(CHandlerRegistry::Instance().Find(id), nullptr);
  m_manager.DestroyBrowser(b);
  // The handler is removed when the engine carries out the close on its own thread, so the checks
  // must wait for Flush.
  m_engine.Flush();
  EXPECT_EQ(router->HandlerCount(), 0u);
  EXPECT_EQ(client->GetRouter(), nullptr);
  EXPECT_EQ(client->GetHandlerId(), 0);
  EXPECT_EQ(CHandlerRegistry::Instance().Find(id), nullptr);
}

}  // namespace
}  // namespace qx::test
