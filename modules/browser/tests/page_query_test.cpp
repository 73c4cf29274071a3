// The page-query bridge: routes of each query, answers and host events, the
// allow-list, handler ids, and the orderings of answers, cancels,
// navigation, renderer death and close.

#include <atomic>
#include <thread>

#include "libs/platform/message.h"
#include "modules/browser/cef3_client_handler.h"
#include "modules/browser/cef3_message_handler.h"
#include "modules/browser/handler_registry.h"
#include "modules/browser/message_router.h"
#include "modules/browser/tests/browser_fixture.h"

// Both take "query id&text" and the query's name. Their result tells whether the handler was
// found, not whether a query was answered.
QX_EXPORT bool HandleMessageSuccess_Export(ICefMessageHandler* handler, const char* data, const char* name);
QX_EXPORT bool HandleMessageFailure_Export(ICefMessageHandler* handler, const char* data, const char* name);

namespace qx::test {
namespace {

// The origin of this address is the one Open puts on the allow-list, so its main frame may send
// the sensitive queries.
const char kTrusted[] = "https://trade.example.com/page";

// A query enters through the fake page, leaves to the host or the parent window with a query id,
// and comes back through the exports with that id. The router and the handler each keep a table of
// open queries, and the tests check that both are emptied together.
class PageQueryTest : public BrowserTest {
 protected:
  // The mode can only be chosen at the start. The allow-list is filled before the page opens, and
  // the handler id is read last, because it is above 0 only once the engine browser exists.
  void Open(bool aloneTrade = false, const std::string& url = kTrusted) {
    ASSERT_TRUE(StartManager(aloneTrade));
    m_manager.AllowList().Set({"https://trade.example.com"});
    m_browser = OpenBrowser("q", url);
    ASSERT_NE(m_browser, nullptr);
    m_eb = EngineBrowser();
    m_handlerId = m_browser->GetClient()->GetHandlerId();
    ASSERT_GT(m_handlerId, 0);
  }
  // Answers the way a host does, through the export and a handler made from the id. Flush then
  // lets the answer reach the page, so callers can check it at once.
  bool Answer(const std::string& data, const char* name) {
    const bool ok = HandleMessageSuccess_Export(CefHandlerFromId(m_handlerId), data.c_str(), name);
    m_engine.Flush();
    return ok;
  }
  // Gives a snapshot taken after the engine has caught up; call it again to see later changes.
  FakePageQuery Query(int64_t id) {
    m_engine.Flush();
    return m_eb->Query(id);
  }
  size_t RouterPending() { return m_browser->GetClient()->GetRouter()->PendingCount(); }
  // Works only while the handler is registered, since Find gives null after the browser has
  // closed.
  size_t HandlerPending() { return CHandlerRegistry::Instance().Find(m_handlerId)->PendingCount(); }

  CCef3Browser* m_browser = nullptr;
  FakeBrowserPtr m_eb;
  // A plain copy of the id, so it can still be presented after the browser has closed.
  int m_handlerId = 0;
};

// Splits "a&b&c" into its parts.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    // Text without "&" gives one part, even when it is empty. "7&12&a&b" gives four, so a
    // parameter that contains "&" is spread over several parts.
    size_t amp = text.find('&', start);
    parts.push_back(text.substr(start, amp == std::string::npos ? std::string::npos : amp - start));
    if (amp == std::string::npos) return parts;
    start = amp + 1;
  }
}

struct RouteCase {
  bool alone;
  const char* name;
  // How the query leaves: 'C' host command, 'T' posted trade ticket, 'A'
  // sent alone-trade query with this code, 'N' sent notice, 'F' failed.
  char route;
  // Used by route 'A' alone; the rows of other routes hold 0.
  int code;
};

// Each row fixes the way out for a name in one mode, then sends four parameters through it and
// answers with the id found in the outgoing message. "gettradeticket" has to fail because names
// are matched with case.
TEST_F(PageQueryTest, EachQueryTakesItsRouteAndItsAnswerReachesThePage) {
  const RouteCase cases[] = {
      {false, "GetTradeTicket", 'T', 0},
      {false, "GetLoginInfo", 'C', 0},
      {false, "GetHardInfo", 'C', 0},
      {false, "GetIPInfo", 'C', 0},
      {false, "GetOpstationInfo", 'C', 0},
      {false, "suitNotice", 'N', 0},
      {false, "gettradeticket", 'F', 0},
      {false, "Unknown", 'F', 0},
      {true, "GetTradeTicket", 'A', 165},
      {true, "GetLoginInfo", 'A', 166},
      {true, "GetHardInfo", 'A', 170},
      {true, "GetIPInfo", 'A', 171},
      {true, "GetOpstationInfo", 'A', 175},
      {true, "suitNotice", 'N', 0},
      {true, "Unknown", 'F', 0},
  };
  // Parameters as the page sends them (UTF-8) and as the host sees them (GBK).
  const std::pair<std::string, std::string> params[] = {
      {"", ""}, {"abc", "abc"}, {"a&b", "a&b"}, {"\xE4\xB8\xAD", "\xD6\xD0"}};
  bool openedAlone = false;
  for (const RouteCase& c : cases) {
    // The rows are grouped by mode, so the fixture is rebuilt just once, where the table turns to
    // alone-trade. Mixing the rows would still work but restart the engine more often.
    if (!m_browser || openedAlone != c.alone) {
      if (m_browser) TearDown(), SetUp();
      Open(c.alone);
      openedAlone = c.alone;
    }
    for (const auto& [pageParam, hostParam] : params) {
      SCOPED_TRACE(testing::Message()
                   << (c.alone ? "alone " : "normal ") << c.name << " '" << hostParam << "'");
      m_mainWnd.Clear();
      // The recorded commands are cleared for each query, but the parent's messages pile up, so
      // new ones are found by comparing with this count.
      const size_t before = ParentMessages().size();
      const std::string request = pageParam.empty() ? c.name : std::string(c.name) + "&" + pageParam;
      const int64_t id = m_engine.PageQuery(m_eb, request);
      const std::vector<ParentMessage> parent = ParentMessages();
      const std::vector<HostCommand> commands = m_mainWnd.Commands();
      std::string queryId;
      switch (c.route) {
        case 'C': {
          ASSERT_EQ(commands.size(), 1u);
          EXPECT_EQ(commands[0].module, "Ostrand");
          EXPECT_EQ(commands[0].function, c.name);
          std::vector<std::string> parts = Split(commands[0].text);
          EXPECT_EQ(parts[0], std::to_string(m_handlerId));
          queryId = parts[1];
          // The whole text is compared because splitting would break a parameter such as "a&b".
          // With handler 3 and query 5 it reads "3&5&a&b", and without a parameter "3&5" with no
          // trailing "&".
          const std::string expected =
              std::to_string(m_handlerId) + "&" + queryId + (hostParam.empty() ? "" : "&" + hostParam);
          EXPECT_EQ(commands[0].text, expected);
          EXPECT_EQ(parent.size(), before);
          break;
        }
        case 'T':
          ASSERT_EQ(parent.size(), before + 1);
          EXPECT_EQ(parent.back().message, static_cast<UINT>(WM_PLEXOR_TRADE_TICKET));
          EXPECT_EQ(parent.back().wParam, static_cast<WPARAM>(m_handlerId));
          // The ticket message has no text: the handler id travels in wParam and the query id as a
          // number in lParam.
          queryId = std::to_string(parent.back().lParam);
          EXPECT_TRUE(commands.empty());
          break;
        case 'A':
          ASSERT_EQ(parent.size(), before + 1);
          EXPECT_EQ(parent.back().message, static_cast<UINT>(WM_PLEXOR_ALONE_QUERY));
          EXPECT_EQ(parent.back().wParam, static_cast<WPARAM>(m_handlerId));
          // The text is the code and the query id, such as "165&12", with no third part even when
          // the page sent a parameter.
          ASSERT_EQ(Split(parent.back().lText).size(), 2u);
          EXPECT_EQ(Split(parent.back().lText)[0], std::to_string(c.code));
          queryId = Split(parent.back().lText)[1];
          EXPECT_TRUE(commands.empty());
          break;
        case 'N':
          ASSERT_EQ(parent.size(), before + 1);
          EXPECT_EQ(parent.back().message, static_cast<UINT>(WM_PLEXOR_SUIT_NOTICE));
          // The parameter travels in wParam as GBK text, while lParam holds "1026" and the query
          // id.
          EXPECT_EQ(parent.back().wText, hostParam);
          ASSERT_EQ(Split(parent.back().lText).size(), 2u);
          EXPECT_EQ(Split(parent.back().lText)[0], "1026");
          queryId = Split(parent.back().lText)[1];
          break;
        case 'F':
          EXPECT_EQ(parent.size(), before);
          EXPECT_TRUE(commands.empty());
          EXPECT_EQ(Query(id).state, FakePageQuery::State::Failed);
          EXPECT_EQ(Query(id).errorCode, -1);
          // A failed query has no query id to answer, so the steps after the switch are skipped.
          continue;
      }
      // The answer, with Chinese in it, reaches the page as UTF-8.
      EXPECT_TRUE(Answer(queryId + "&OK \xD6\xD0", c.name));
      const FakePageQuery q = Query(id);
      EXPECT_EQ(q.state, FakePageQuery::State::Succeeded);
      EXPECT_EQ(q.successes, std::vector<std::string>{"OK \xE4\xB8\xAD"});
      // One answer must close the query in both tables; an entry left in either would pile up over
      // the life of the browser.
      EXPECT_EQ(RouterPending(), 0u);
      EXPECT_EQ(HandlerPending(), 0u);
    }
  }
}

TEST_F(PageQueryTest, RepliesThatNameNoOpenQueryDoNothing) {
  Open();
  const int64_t id = m_engine.PageQuery(m_eb, "GetHardInfo&x");
  // The command text is "handler&query&parameter", so part 1 is the query id.
  const std::string q = Split(m_mainWnd.Commands().at(0).text)[1];
  struct Case {
    std::string data;
    const char* name;
    bool success;
  };
  // Each row misses in a different way, and the real query has to stay open through all of them.
  // The last row names the right query but uses the failure call, which has no effect for
  // GetHardInfo.
  const Case nothing[] = {
      {q + "&OK", "Other", true},              // a name outside both tables
      {"OK", "GetHardInfo", true},             // no "&": query 0
      {"x&y", "GetHardInfo", true},            // not a number: query 0
      {"99999999999&y", "GetHardInfo", true},  // out of range
      {q + "&no", "GetHardInfo", false},       // failures only for the trade ticket
  };
  for (const Case& c : nothing) {
    SCOPED_TRACE(c.data);
    const bool r = c.success
                       ? HandleMessageSuccess_Export(CefHandlerFromId(m_handlerId), c.data.c_str(), c.name)
                       : HandleMessageFailure_Export(CefHandlerFromId(m_handlerId), c.data.c_str(), c.name);
    // True although nothing was answered: the handler was found, and that is all the result
    // reports.
    EXPECT_TRUE(r);
    EXPECT_EQ(Query(id).state, FakePageQuery::State::Pending);
  }
  // With the id followed by "&" and nothing else, the query succeeds with an empty text, which
  // shows that the rows above left it answerable.
  EXPECT_TRUE(Answer(q + "&", "GetHardInfo"));  // an empty result is a result
  EXPECT_EQ(Query(id).successes, std::vector<std::string>{""});
}

TEST_F(PageQueryTest, TradeTicketFailureReachesThePageWithCodeMinusOne) {
  Open();
  const int64_t id = m_engine.PageQuery(m_eb, "GetTradeTicket");
  // The ticket request goes to the parent window, so its query id comes from lParam and not from a
  // host command.
  const std::string q = std::to_string(ParentMessages().back().lParam);
  EXPECT_TRUE(
      HandleMessageFailure_Export(CefHandlerFromId(m_handlerId), (q + "&cancel").c_str(), "GetTradeTicket"));
  const FakePageQuery page = Query(id);
  EXPECT_EQ(page.state, FakePageQuery::State::Failed);
  EXPECT_EQ(page.errorCode, -1);
  // Only the text after the "&" reaches the page; the code -1 is added on the way.
  EXPECT_EQ(page.errorText, "cancel");
  EXPECT_EQ(RouterPending(), 0u);
}

TEST_F(PageQueryTest, HostEventsRunTheirPageFunctions) {
  Open();
  struct Case {
    const char* name;
    std::string data;
    std::string script;
  };
  const Case cases[] = {
      {"Logout", "", "OnJYLogout();"},
      {"JYLock", "", "OnJYLock();"},
      {"JYUnlock", "", "OnJYUnLock();"},
      {"PageAppear", "", "onPageAppear();"},
      {"JYZHSwitch", "it's a\\b\n\xD6\xD0\"", "OnJYZHSwitch('it\\'s a\\\\b\\u000a\xE4\xB8\xAD\\\"');"},
      {"jylock", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = m_eb->Scripts().size();
    // Events use the same export as answers, but their data has no query id: all of it is the
    // argument of the page function.
    EXPECT_TRUE(Answer(c.data, c.name));
    const auto scripts = m_eb->Scripts();
    if (c.script.empty()) {
      EXPECT_EQ(scripts.size(), before);
      continue;
    }
    ASSERT_EQ(scripts.size(), before + 1);
    EXPECT_EQ(scripts.back().code, c.script);
    EXPECT_EQ(scripts.back().scriptUrl, "");
    EXPECT_EQ(scripts.back().startLine, 0);
  }
}

TEST_F(PageQueryTest, SensitiveQueriesAreServedOnlyToTheMainFrameOfAnAllowedOrigin) {
  struct Case {
    std::string page;  // main frame address
    int64_t frame;
    std::string frameUrl;
    bool served;
  };
  // The second row is served because host case and the default port 443 make no difference. The
  // next rows each change one thing: scheme, port, host ending, a user part before "@", or a
  // scheme without a host. The user part is refused even though the host after it is the allowed
  // one.
  const Case cases[] = {
      {kTrusted, CFakeEngine::kMainFrameId, "", true},
      {"https://TRADE.example.com:443/x", CFakeEngine::kMainFrameId, "", true},
      {"http://trade.example.com/page", CFakeEngine::kMainFrameId, "", false},
      {"https://trade.example.com:8443/", CFakeEngine::kMainFrameId, "", false},
      {"https://trade.example.com.evil.example/", CFakeEngine::kMainFrameId, "", false},
      {"https://evil.example@trade.example.com/", CFakeEngine::kMainFrameId, "", false},
      {"file:///etc/passwd", CFakeEngine::kMainFrameId, "", false},
      {kTrusted, 7, "https://trade.example.com/frame", false},  // a sub-frame, even of the same origin
      {kTrusted, 7, "https://ads.example/", false},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page + " frame " + std::to_string(c.frame));
    // The page itself navigates here, so even a file address gets through, which Navigate on the
    // browser would refuse. Moving on also cancels the queries left open by the row before.
    m_engine.PageNavigate(m_eb, c.page);
    for (const char* name :
         {"GetTradeTicket", "GetLoginInfo", "GetHardInfo", "GetIPInfo", "GetOpstationInfo"}) {
      m_mainWnd.Clear();
      const size_t before = ParentMessages().size();
      const int64_t id = m_engine.PageQuery(m_eb, name, false, c.frame, c.frameUrl);
      // The ticket goes to the parent window and the other four to the host, so both places have
      // to be checked.
      const bool reached = !m_mainWnd.Commands().empty() || ParentMessages().size() > before;
      EXPECT_EQ(reached, c.served) << name;
      // A refused query fails at once and is not left waiting; a served one stays pending because
      // nobody answers it here.
      EXPECT_EQ(Query(id).state, c.served ? FakePageQuery::State::Pending : FakePageQuery::State::Failed)
          << name;
    }
    // A notice is not sensitive: any page may send it.
    const size_t before = ParentMessages().size();
    m_engine.PageQuery(m_eb, "suitNotice&hi", false, c.frame, c.frameUrl);
    EXPECT_EQ(ParentMessages().size(), before + 1);
  }
}

TEST_F(PageQueryTest, AnswersAfterCancelNavigationOrASecondTimeHaveNoEffect) {
  Open();
  // Gives the query id of the newest host command, so it has to be called right after the query it
  // belongs to.
  auto command = [&] { return Split(m_mainWnd.Commands().back().text)[1]; };

  const int64_t twice = m_engine.PageQuery(m_eb, "GetHardInfo");
  const std::string q1 = command();
  EXPECT_TRUE(Answer(q1 + "&first", "GetHardInfo"));
  EXPECT_TRUE(Answer(q1 + "&second", "GetHardInfo"));
  EXPECT_EQ(Query(twice).successes, std::vector<std::string>{"first"});
  EXPECT_EQ(Query(twice).answersAfterEnd, 0);  // the second never left the host

  const int64_t cancelled = m_engine.PageQuery(m_eb, "GetHardInfo");
  const std::string q2 = command();
  m_engine.PageCancel(m_eb, cancelled);
  // A cancel has to empty both tables. An entry left in the handler would let the late answer
  // below find its query.
  EXPECT_EQ(RouterPending(), 0u);
  EXPECT_EQ(HandlerPending(), 0u);
  EXPECT_TRUE(Answer(q2 + "&late", "GetHardInfo"));
  // This counts answers that reached the engine for a query already over; 0 shows that the late
  // one was dropped before that.
  EXPECT_EQ(Query(cancelled).answersAfterEnd, 0);

  const int64_t navigated = m_engine.PageQuery(m_eb, "GetIPInfo");
  const std::string q3 = command();
  m_engine.PageNavigate(m_eb, "https://trade.example.com/other");
  // A main-frame navigation ends the queries of the old page, even when the new page has the same
  // origin.
  EXPECT_EQ(RouterPending(), 0u);
  EXPECT_EQ(HandlerPending(), 0u);
  EXPECT_TRUE(Answer(q3 + "&late", "GetIPInfo"));
  EXPECT_TRUE(Query(navigated).successes.empty());

  // A sub-frame's navigation cancels only that frame's queries.
  m_engine.PageQuery(m_eb, "suitNotice&a", false, 7, "https://trade.example.com/f");
  m_engine.PageQuery(m_eb, "GetIPInfo");
  EXPECT_EQ(RouterPending(), 2u);
  m_engine.PageNavigate(m_eb, "https://trade.example.com/f2", 7);
  // Of the two open queries, one from frame 7 and one from the main frame, only the first goes, in
  // both tables.
  EXPECT_EQ(RouterPending(), 1u);
  EXPECT_EQ(HandlerPending(), 1u);
}

TEST_F(PageQueryTest, ARendererKilledMidQueryCancelsItsQueries) {
  Open();
  const int64_t id = m_engine.PageQuery(m_eb, "GetLoginInfo");
  const std::string q = Split(m_mainWnd.Commands().back().text)[1];
  // The second query goes to the parent window, so both kinds of route are open when the renderer
  // dies.
  m_engine.PageQuery(m_eb, "suitNotice&x");
  EXPECT_EQ(RouterPending(), 2u);
  m_engine.KillRenderer(m_eb);
  // No cancel comes from a dead page, so the loss of the renderer itself has to clear both tables.
  EXPECT_EQ(RouterPending(), 0u);
  EXPECT_EQ(HandlerPending(), 0u);
  EXPECT_TRUE(Answer(q + "&late", "GetLoginInfo"));
  EXPECT_EQ(Query(id).answersAfterEnd, 0);
  // The page loads again and queries work.
  m_engine.PageNavigate(m_eb, kTrusted);
  const int64_t again = m_engine.PageQuery(m_eb, "GetLoginInfo");
  // The newest command belongs to the new query; the id in q is from before the loss and no longer
  // answers anything.
  EXPECT_TRUE(Answer(Split(m_mainWnd.Commands().back().text)[1] + "&ok", "GetLoginInfo"));
  EXPECT_EQ(Query(again).state, FakePageQuery::State::Succeeded);
}

TEST_F(PageQueryTest, HandlerIdsAreOpaqueAndRefusedOnceTheBrowserClosed) {
  Open();
  const int64_t id = m_engine.PageQuery(m_eb, "GetHardInfo");
  const std::string q = Split(m_mainWnd.Commands().back().text)[1];
  const std::string data = q + "&x";
  // Forged handler arguments: unknown ids, a negative one, an address.
  int local = 0;
  // The export has to look the value up as an id and may not follow it as a pointer; even the
  // address of a real variable is refused. With handler id 3, the third value stands for id 1003.
  for (ICefMessageHandler* forged :
       {CefHandlerFromId(0), CefHandlerFromId(-1), CefHandlerFromId(m_handlerId + 1000),
        reinterpret_cast<ICefMessageHandler*>(&local), static_cast<ICefMessageHandler*>(nullptr)}) {
    EXPECT_FALSE(HandleMessageSuccess_Export(forged, data.c_str(), "GetHardInfo"));
    EXPECT_FALSE(HandleMessageFailure_Export(forged, data.c_str(), "GetTradeTicket"));
  }
  // The data named a real open query, so its still being pending shows that the handler check
  // comes first.
  EXPECT_EQ(Query(id).state, FakePageQuery::State::Pending);

  // The browser's own handler object answers too.
  ICefMessageHandler* port = m_browser->GetMessageHandler();
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(port->HandleMessageSuccess(data.c_str(), "GetHardInfo"));
  EXPECT_EQ(Query(id).successes, std::vector<std::string>{"x"});

  // This query is left open on purpose, so that the answers after the close have something they
  // could wrongly reach.
  const int64_t open = m_engine.PageQuery(m_eb, "GetHardInfo");
  const std::string q2 = Split(m_mainWnd.Commands().back().text)[1];
  SendMessageA(m_browser->GetWindow(), WM_CLOSE, 0, 0);
  m_engine.Flush();
  // False, where an unknown query gave true: the id left the registry when the browser closed.
  EXPECT_FALSE(
      HandleMessageSuccess_Export(CefHandlerFromId(m_handlerId), (q2 + "&x").c_str(), "GetHardInfo"));
  // The pointer was fetched before the close; the object behind it must still take the call and
  // refuse it.
  EXPECT_FALSE(port->HandleMessageSuccess((q2 + "&x").c_str(), "GetHardInfo"));
  EXPECT_EQ(Query(open).answersAfterEnd, 0);
  EXPECT_TRUE(Query(open).successes.empty());
}

TEST_F(PageQueryTest, BadRequestsFailCleanly) {
  Open();
  // The limit applies to the whole request: the 12 bytes of "GetHardInfo&" on top of
  // kMaxRequestBytes put it over.
  const std::string huge = "GetHardInfo&" + std::string(CMessageRouter::kMaxRequestBytes, 'x');
  struct Case {
    std::string request;
    bool reachesHost;
  };
  // The lone "&" is a request with an empty name. Malformed UTF-8 in the parameter is no reason to
  // refuse, so the last row still reaches the host.
  const Case cases[] = {
      {huge, false},
      {"", false},
      {"&", false},
      {"GetHardInfo&\xFF\xFE\x80 bad utf-8", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.size());
    m_mainWnd.Clear();
    const int64_t id = m_engine.PageQuery(m_eb, c.request);
    EXPECT_EQ(!m_mainWnd.Commands().empty(), c.reachesHost);
    EXPECT_EQ(Query(id).state, c.reachesHost ? FakePageQuery::State::Pending : FakePageQuery::State::Failed);
  }
  // Only the last request is open; the refused ones must leave no entry behind.
  EXPECT_EQ(RouterPending(), 1u);
}

TEST_F(PageQueryTest, AnswersFromAnotherThreadWhileQueriesArrive) {
  Open();
  const int kQueries = 200;
  // The host answers each command on a thread of its own, as a trading
  // adapter may, while the engine keeps delivering queries.
  std::vector<std::thread> answerers;
  std::mutex lock;
  // Runs on the engine's thread for each command, while the test's thread goes on sending queries.
  // The lock guards the vector of threads, which both threads use.
  m_mainWnd.onCommand = [&](const HostCommand& c) {
    std::lock_guard<std::mutex> guard(lock);
    const std::vector<std::string> parts = Split(c.text);
    // The parts and the name are captured by value because the thread can outlive this call and
    // the command passed to it.
    answerers.emplace_back([parts, function = c.function] {
      // The text after the "&" is the query id again, so query 5 is answered with "5&5".
      HandleMessageSuccess_Export(CefHandlerFromId(std::stoi(parts[0])), (parts[1] + "&" + parts[1]).c_str(),
                                  function.c_str());
    });
  };
  std::vector<int64_t> ids;
  for (int i = 0; i < kQueries; ++i) ids.push_back(m_engine.PageQuery(m_eb, "GetHardInfo"));
  {
    std::lock_guard<std::mutex> guard(lock);
    // Joining makes sure that each answer has been handed in before Flush. The answering threads
    // do not take this lock, so it can be held meanwhile.
    for (auto& t : answerers) t.join();
    // The callback refers to local variables of this test, so it is removed before they go out of
    // scope.
    m_mainWnd.onCommand = nullptr;
  }
  m_engine.Flush();
  for (int64_t id : ids) {
    const FakePageQuery q = m_eb->Query(id);
    EXPECT_EQ(q.state, FakePageQuery::State::Succeeded);
    // Exactly one success per query: none lost and none delivered twice, in whatever order the
    // threads ran.
    EXPECT_EQ(q.successes.size(), 1u);
  }
  EXPECT_EQ(RouterPending(), 0u);
  EXPECT_EQ(HandlerPending(), 0u);
}

TEST_F(PageQueryTest, PersistentQueriesStayOpenUntilFailedOrCancelled) {
  Open();
  // The third argument makes the query persistent: an answer is delivered but does not close it.
  const int64_t id = m_engine.PageQuery(m_eb, "GetIPInfo", true);
  const std::string q = Split(m_mainWnd.Commands().back().text)[1];
  EXPECT_TRUE(Answer(q + "&a", "GetIPInfo"));
  EXPECT_TRUE(Answer(q + "&b", "GetIPInfo"));
  EXPECT_EQ(Query(id).successes, (std::vector<std::string>{"a", "b"}));
  // Still pending after two answers, so the same query id stays valid and both tables keep their
  // entry until the cancel below.
  EXPECT_EQ(Query(id).state, FakePageQuery::State::Pending);
  m_engine.PageCancel(m_eb, id);
  EXPECT_EQ(RouterPending(), 0u);
  EXPECT_EQ(HandlerPending(), 0u);
}

TEST(OriginAllowListTest, OnlyHttpsOriginsAreKeptAndMatched) {
  COriginAllowList list;
  // Set returns how many entries it kept, here the first two. The others fail on their scheme, an
  // empty host, port 0, a port above 65535 or a space in the host.
  EXPECT_EQ(list.Set({"https://a.example", "https://b.example:8443/", "http://c.example", "ftp://d",
                      "https://", "https://e.example:0", "https://f.example:99999", "https://g h"}),
            2u);
  // Only the origin is compared: host case, path, query and fragment make no difference.
  EXPECT_TRUE(list.Allows("https://A.Example/path?q#f"));
  EXPECT_TRUE(list.Allows("https://b.example:8443"));
  // This host was listed with port 8443, so the default port 443 is another origin. The same rule
  // refuses port 444 for the first host below.
  EXPECT_FALSE(list.Allows("https://b.example/"));
  EXPECT_FALSE(list.Allows("http://a.example/"));
  EXPECT_FALSE(list.Allows("https://a.example:444/"));
  EXPECT_FALSE(list.Allows("https://a.example.other/"));
  EXPECT_FALSE(list.Allows(""));
}

}  // namespace
}  // namespace qx::test
