// The Chromium browser dialog over the real browser host on the fake
// engine: its browser's life with the dialog, and the trade-ticket query a
// trusted page asks for, answered by the handler's registry id; queries
// the host objects cannot serve stay pending; forged or clashing messages
// do nothing.

#include "libs/interfaces/cef_manager.h"
#include "libs/interfaces/entity_module.h"
#include "libs/platform/dialog.h"
#include "libs/platform/message.h"
#include "libs/platform/window.h"
#include "modules/webdialogs/dialog_plexor.h"
#include "modules/webdialogs/talvis_app.h"
#include "modules/webdialogs/tests/web_fixture.h"
#include "standins/host/host.h"

namespace qx::test {
namespace {

const char kPage[] = "https://trade.example.com/page";

class PlexorDialogTest : public WebDialogsTest {
 protected:
  void SetUp() override {
    WebDialogsTest::SetUp();
    GetTalvisApp().m_strPendingPage = "trade_view";
    IBizWindow* window = Open("WndPlexor");
    ASSERT_NE(window, nullptr);
    m_dialog = static_cast<CDialogPlexor*>(window);
    m_hwnd = window->GetHWnd();
    ASSERT_TRUE(m_dialog->Navigate(kPage));
    Settle();
    std::vector<FakeBrowserPtr> made = NewBrowsers();
    ASSERT_EQ(made.size(), 1u);
    m_browser = made[0];
    ASSERT_EQ(m_browser->History(), (Lines{kPage}));
    TakeCalls();
  }
  // A trade-ticket query of the page; its id as the page knows it.
  int64_t AskTicket() {
    const int64_t id = Engine().PageQuery(m_browser, "GetTradeTicket&x");
    Settle();
    return id;
  }

  CDialogPlexor* m_dialog = nullptr;
  HWND m_hwnd = nullptr;
  FakeBrowserPtr m_browser;
};

TEST_F(PlexorDialogTest, TheTradeTicketByTheHostObjects) {
  FakeOtherLogin other;
  struct Case {
    const char* what;
    bool config;
    IDoLogin* object;
    bool loggedIn;
    bool mainWnd;
    int shown;
    Lines calls;  // "<h>&<q>": the browser host's handler and query numbers
    FakePageQuery::State state;
  } cases[] = {
      {"logged in, page shown",
       true,
       &m_trade,
       true,
       true,
       1,
       {"IsLoggedIn 1", "ShowPage trade_page 3 public_owner -1",
        "ExecuteCommand Ostrand.GetTradeTicket(<h>&<q>)"},
       FakePageQuery::State::Pending},
      {"logged out, page shown",
       true,
       &m_trade,
       false,
       true,
       1,
       {"IsLoggedIn 1", "ShowPage trade_page 3 public_owner 1",
        "ExecuteCommand Ostrand.GetTradeTicket(<h>&<q>)"},
       FakePageQuery::State::Pending},
      {"page not shown",
       true,
       &m_trade,
       true,
       true,
       0,
       {"IsLoggedIn 1", "ShowPage trade_page 3 public_owner -1"},
       FakePageQuery::State::Failed},
      {"another kind of trade object", true, &other, true, true, 1, {}, FakePageQuery::State::Pending},
      {"no trade object", true, nullptr, true, true, 1, {}, FakePageQuery::State::Pending},
      {"no configuration", false, &m_trade, true, true, 1, {}, FakePageQuery::State::Pending},
      {"no main window", true, &m_trade, true, false, 1, {}, FakePageQuery::State::Pending},
  };
  Host& host = Host::Instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.config) host.UnregisterObject("Cantrel.QuoteConfig");
    if (!c.mainWnd) host.UnregisterObject("IMainWnd");
    if (c.object) {
      host.RegisterObject("Trade.Object", c.object);
    } else {
      host.UnregisterObject("Trade.Object");
    }
    m_trade.loggedIn = c.loggedIn;
    m_mainWnd.showAnswer = c.shown;
    const int64_t id = AskTicket();
    Lines calls = TakeCalls();
    // Both are the browser host's own small numbers, never addresses.
    for (std::string& line : calls) {
      const size_t open = line.find('(');
      if (open == std::string::npos) continue;
      const size_t amp = line.find('&', open);
      ASSERT_NE(amp, std::string::npos);
      const long handler = std::atol(line.substr(open + 1, amp - open - 1).c_str());
      const long query = std::atol(line.substr(amp + 1).c_str());
      EXPECT_GT(handler, 0);
      EXPECT_LT(handler, 100000);
      EXPECT_GT(query, 0);
      EXPECT_LT(query, 100000);
      line = line.substr(0, open + 1) + "<h>&<q>)";
    }
    EXPECT_EQ(calls, c.calls);
    const FakePageQuery result = m_browser->Query(id);
    EXPECT_EQ(result.state, c.state);
    if (c.state == FakePageQuery::State::Failed) {
      EXPECT_EQ(result.errorCode, -1);
      EXPECT_EQ(result.errorText, "cancel");
    }
    host.RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&m_config));
    host.RegisterObject("IMainWnd", static_cast<IMainWnd*>(&m_mainWnd));
    host.RegisterObject("Trade.Object", static_cast<IDoLogin*>(&m_trade));
  }
}

// Only the browser host's own message carries queries: a forged handler id
// is refused there, and the dialog manager's DM_SETDEFID is no query.
TEST_F(PlexorDialogTest, ForgedAndClashingMessagesAnswerNothing) {
  // A query that stays open: the trade page shows and the adapter is asked.
  const int64_t id = AskTicket();
  ASSERT_EQ(m_browser->Query(id).state, FakePageQuery::State::Pending);
  Lines asked = TakeCalls();
  ASSERT_EQ(asked.size(), 3u);
  const std::string text = asked[2].substr(asked[2].find('(') + 1);
  const int query = std::atoi(text.substr(text.find('&') + 1).c_str());
  m_mainWnd.showAnswer = 0;
  SendMessageA(m_hwnd, DM_SETDEFID, 1, query);
  EXPECT_TRUE(TakeCalls().empty());
  // Ids the browser host never gave are refused there: the query stays open.
  for (WPARAM forged : {WPARAM{0}, WPARAM{999}, WPARAM{0x7FFFFFFF}, static_cast<WPARAM>(-1)}) {
    SendMessageA(m_hwnd, WM_PLEXOR_TRADE_TICKET, forged, query);
  }
  Settle();
  EXPECT_EQ(m_browser->Query(id).state, FakePageQuery::State::Pending);
  // The real id cancels it.
  SendMessageA(m_hwnd, WM_PLEXOR_TRADE_TICKET, std::atoi(text.c_str()), query);
  Settle();
  EXPECT_EQ(m_browser->Query(id).state, FakePageQuery::State::Failed);
}

TEST_F(PlexorDialogTest, TheBrowserLivesAndDiesWithTheDialog) {
  auto* manager = static_cast<ICefManager*>(Host::Instance().FindObject("Plexor.CefManager"));
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetBrowserByName("trade_view"), m_dialog->Browser());
  MoveWindow(m_hwnd, 0, 0, 320, 240, TRUE);
  Settle();
  const RECT rc = m_browser->WindowRect();
  EXPECT_EQ(rc.right - rc.left, 320);
  EXPECT_EQ(rc.bottom - rc.top, 240);
  DestroyWindow(m_hwnd);
  Settle();
  EXPECT_EQ(manager->GetBrowserByName("trade_view"), nullptr);
  EXPECT_TRUE(m_browser->IsClosed());
  EXPECT_EQ(GetTalvisApp().m_pPlexor, nullptr);
}

}  // namespace
}  // namespace qx::test
