// The connection manager: site choice and fall-over, the rules by group,
// mode and class, random starts, site lists that change during a connect,
// the live list, the session-token check and best-server connects.

#include <future>
#include <thread>

#include "standins/host/host.h"

#include "modules/network/tests/manager_fixture.h"

namespace nettest {
namespace {

using Names = std::vector<std::string>;

// The sites here are real loopback ports: a closed one, a listener that stalls and a server that
// answers. A connect by name tries that site alone, while a connect without a name starts at the
// current site and goes down the list, wrapping at its end, until one answers.
TEST_F(ManagerTest, FallOverAcrossRefusingSilentAndAnsweringSites) {
  qx::QuoteServer server;
  ASSERT_TRUE(server.Start());
  qx::StalledListener silent;
  ASSERT_TRUE(silent.Start());
  const uint16_t refused = qx::ClosedLoopbackPort();
  UseRecordingQuoteConnectors();

  struct Case {
    const char* what;
    std::string current;
    std::string name;  // asked for by name; empty: from the current site
    Names opened;
    std::string connected;  // empty: no connection
  };
  const std::vector<Case> cases = {
      {"from the first site", "refuses", "", {"refuses", "silent", "answers"}, "answers"},
      {"wrapping from the last site",
       "refuses-too",
       "",
       {"refuses-too", "refuses", "silent", "answers"},
       "answers"},
      {"the current site answers", "answers", "", {"answers"}, "answers"},
      {"a named site that refuses", "answers", "refuses", {"refuses"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SiteRow> sites = {{1, "refuses", refused},
                                  {1, "silent", silent.port()},
                                  {1, "answers", server.port()},
                                  {1, "refuses-too", refused}};
    // Exactly one row becomes current, and its position is where the unnamed connect starts. With
    // "refuses-too" current, at index 3, the order is 3, 0, 1, 2, so the answering site at index 2
    // is reached last.
    for (SiteRow& site : sites) site.current = site.name == c.current;
    ASSERT_EQ(Load(sites), 0);
    // Both records run on from case to case, so they are cleared after the load and before the
    // connect; the lists and counts below then belong to this case alone.
    script_.opened.clear();
    Logger().Clear();
    CConnector* connector = manager_->CreateConnector(1, c.name, 0, FALSE);
    EXPECT_EQ(script_.Opened(), c.opened);
    // Each opened site logs one failure except the one that answered. The first case opens three
    // and connects one, so two lines are due; the named case opens one and connects none, so one
    // line is due.
    EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "连接服务器失败 连接类型: 1,站点名称: "),
              static_cast<int>(c.opened.size()) - (c.connected.empty() ? 0 : 1));
    if (c.connected.empty()) {
      EXPECT_EQ(connector, nullptr);
      continue;
    }
    ASSERT_NE(connector, nullptr);
    EXPECT_TRUE(manager_->IsLiveConnector(connector));
    EXPECT_EQ(SiteNameOf(connector), c.connected);
    EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "连接服务器成功 连接类型: 1,站点名称: answers，地址：127.0.0.1"),
              1);
    // The pointer must leave the live list with the destroy; after that it serves here only as a
    // value to look up.
    EXPECT_EQ(manager_->DestroyConnect(connector), 0);
    EXPECT_FALSE(manager_->IsLiveConnector(connector));
  }
}

// With "b" current at index 1 the round is b, c, a and stops before it would reach "b" again. The
// summary line is logged once for the round, not once for each site.
TEST_F(ManagerTest, EverySiteFailingEndsAfterOneRound) {
  const uint16_t refused = qx::ClosedLoopbackPort();
  UseRecordingQuoteConnectors();
  ASSERT_EQ(Load({{1, "a", refused}, {1, "b", refused, 0, true}, {1, "c", refused}}), 0);
  EXPECT_EQ(manager_->CreateConnector(1, "", 0, FALSE), nullptr);
  EXPECT_EQ(script_.Opened(), (Names{"b", "c", "a"}));
  EXPECT_EQ(Logger().Count(LOG_LEVEL_DEBUG, "已连接类型1所有服务器 全部失败 "), 1);
  // A type without sites fails at once.
  EXPECT_EQ(manager_->CreateConnector(77, "", 0, FALSE), nullptr);
  // The summary line is logged even when the round had nothing to open.
  EXPECT_EQ(Logger().Count(LOG_LEVEL_DEBUG, "已连接类型77所有服务器 全部失败 "), 1);
}

// Scripted connectors succeed or fail by site name, so no socket is involved and each case can
// isolate one rule for passing a site over or for ending the fall-over.
TEST_F(ManagerTest, RulesByGroupModeAndClass) {
  UseScriptedConnectors();
  struct Case {
    const char* what;
    int type;
    int mode;
    std::vector<SiteRow> sites;
    // These sites would accept a connection. In the first case "a" is listed although it must not
    // be opened, which shows that the rule passes it over and not a failed attempt.
    std::set<std::string> answering;
    std::string name;
    Names opened;
    std::string connected;
  };
  // The two test-site cases have the same shape: the second row is current and only the first
  // would answer. "inner_trade_test" is not among the rows loaded, yet it comes up between the
  // last row and the wrap to the first. Type 1000 stops there and returns null with "t1" untried;
  // type 10000 carries on to "m1" and connects.
  const std::vector<Case> cases = {
      {"a group-1 site is passed over outside mode 1",
       1,
       0,
       {{1, "a", 1, 1, true}, {1, "b"}},
       {"a", "b"},
       "",
       {"b"},
       "b"},
      {"a named group-1 site outside mode 1 is not tried",
       1,
       0,
       {{1, "a", 1, 1}, {1, "b"}},
       {"a", "b"},
       "a",
       {},
       ""},
      {"mode 1 uses group-1 sites", 1, 1, {{1, "a", 1, 1, true}, {1, "b"}}, {"a", "b"}, "", {"a"}, "a"},
      {"type 6 passes group 0 over in mode 3",
       6,
       3,
       {{6, "a", 1, 0, true}, {6, "b", 1, 3}},
       {"a", "b"},
       "",
       {"b"},
       "b"},
      {"type 6 passes group 3 over in mode 0",
       6,
       0,
       {{6, "a", 1, 3, true}, {6, "b", 1, 0}},
       {"a", "b"},
       "",
       {"b"},
       "b"},
      {"another type keeps group 3 in mode 0",
       5,
       0,
       {{5, "a", 1, 3, true}, {5, "b"}},
       {"a", "b"},
       "",
       {"a"},
       "a"},
      {"a trade fall-over ends at the test site",
       1000,
       0,
       {{1000, "t1"}, {1000, "t2", 1, 0, true}},
       {"t1"},
       "",
       {"t2", "inner_trade_test"},
       ""},
      {"a middleware fall-over goes on past the test site",
       10000,
       0,
       {{10000, "m1"}, {10000, "m2", 1, 0, true}},
       {"m1"},
       "",
       {"m2", "inner_trade_test", "m1"},
       "m1"},
      {"a named site that fails is the only one tried",
       1,
       0,
       {{1, "a"}, {1, "b", 1, 0, true}},
       {"b"},
       "a",
       {"a"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Load(c.sites), 0);
    // One manager serves all the cases and keeps its mode between them, so every case sets the
    // mode again, even when it is 0.
    manager_->SetSpeedTestMode("", c.mode);
    {
      // The scripted connectors read the same script, so its list of opened sites and its set of
      // answering names are replaced together under its lock.
      std::lock_guard<std::mutex> guard(script_.lock);
      script_.opened.clear();
      script_.answering = c.answering;
    }
    CConnector* connector = manager_->CreateConnector(c.type, c.name, 0, FALSE);
    EXPECT_EQ(script_.Opened(), c.opened);
    if (c.connected.empty()) {
      EXPECT_EQ(connector, nullptr);
    } else {
      ASSERT_NE(connector, nullptr);
      EXPECT_EQ(SiteNameOf(connector), c.connected);
      // Without this the connection would still be on the live list when the next case loads its
      // own sites.
      manager_->DestroyConnect(connector);
    }
  }
}

// The name kept for a type is empty until a connect succeeds. In mode 1 the current group-1 site
// "a" may be used, and connecting to it is what stores "a" for type 7.
TEST_F(ManagerTest, QuoteConnectToAGroupOneSiteIsRemembered) {
  UseScriptedConnectors();
  script_.answering = {"a", "b"};
  ASSERT_EQ(Load({{3, "t", 1}, {7, "a", 1, 1, true}, {7, "b"}}), 0);
  manager_->SetSpeedTestMode("", 1);
  std::string name;
  EXPECT_EQ(manager_->GetTypeSiteName(name, 7), "");
  CConnector* quote = manager_->CreateConnector(7, "", 0, FALSE);
  ASSERT_NE(quote, nullptr);
  EXPECT_EQ(manager_->GetTypeSiteName(name, 7), "a");
  manager_->DestroyConnect(quote);
}

// No site answers, so the random start has to work through the whole list. Fixed seeds make the
// picks repeatable, and several of them vary the starting point and the order.
TEST_F(ManagerTest, RandomStartTriesEachFailingSiteOnce) {
  UseScriptedConnectors();
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    manager_->SetRandomSeed(seed);
    ASSERT_EQ(Load({{1, "a"}, {1, "b"}, {1, "c", 1, 0, true}, {1, "d"}}), 0);
    script_.opened.clear();
    EXPECT_EQ(manager_->CreateConnector(1, "", 0, TRUE), nullptr);
    Names opened = script_.Opened();
    EXPECT_EQ(opened.size(), 4u);
    // The order depends on the seed, so only the content is compared. The set alone would hide a
    // site opened twice; together with the size of 4 it proves one attempt for each site.
    EXPECT_EQ(std::set<std::string>(opened.begin(), opened.end()),
              (std::set<std::string>{"a", "b", "c", "d"}));
  }
}

// Every row is loaded with its tried mark already set, which leaves a random pick without an
// untried site. The connect must drop the marks and choose again instead of reporting failure.
TEST_F(ManagerTest, RandomStartWithEverySiteTriedStartsAfresh) {
  UseScriptedConnectors();
  script_.answering = {"a", "b", "c"};
  ASSERT_EQ(Load({{1, "a", 1, 0, false, true}, {1, "b", 1, 0, false, true}, {1, "c", 1, 0, false, true}}), 0);
  CConnector* connector = manager_->CreateConnector(1, "", 0, TRUE);
  ASSERT_NE(connector, nullptr);
  // All three sites answer, so whichever one is picked ends the connect at its first attempt.
  EXPECT_EQ(script_.Opened().size(), 1u);
  std::vector<ConnectInfo> sites;
  ASSERT_EQ(manager_->GetSites(1, sites), 3);
  for (const ConnectInfo& site : sites) EXPECT_EQ(site.bTried, 0) << site.szSiteName;
  manager_->DestroyConnect(connector);

  // A failed random attempt marks its site; a success clears the marks.
  script_.answering = {"c"};
  script_.opened.clear();
  connector = manager_->CreateConnector(1, "", 0, TRUE);
  ASSERT_NE(connector, nullptr);
  // Only "c" answers, but the random order decides how many sites fail before it. The last opened
  // site is therefore the only one that can be stated for certain.
  EXPECT_EQ(script_.Opened().back(), "c");
  sites.clear();
  manager_->GetSites(1, sites);
  for (const ConnectInfo& site : sites) EXPECT_EQ(site.bTried, 0) << site.szSiteName;
  manager_->DestroyConnect(connector);
}

TEST_F(ManagerTest, SiteListChangingDuringAConnect) {
  UseScriptedConnectors();
  // The list shrinks below the attempts made so far: the fall-over ends.
  ASSERT_EQ(Load({{1, "a", 1, 0, true}, {1, "b"}, {1, "c"}, {1, "d"}}), 0);
  // The hook reloads the site list while CreateConnector is still running, so the fall-over cannot
  // depend on positions or on a site count taken at its start.
  script_.onOpen = [this](const std::string& site) {
    // By now a, b and c have been opened, three attempts, and the new list holds two sites. Three
    // is past two, so the round ends as a failure and "d" is never opened.
    if (site == "c") {
      ASSERT_EQ(Load({{1, "c"}, {1, "a"}}), 0);
    }
  };
  EXPECT_EQ(manager_->CreateConnector(1, "", 0, FALSE), nullptr);
  EXPECT_EQ(script_.Opened(), (Names{"a", "b", "c"}));
  EXPECT_EQ(Logger().Count(LOG_LEVEL_DEBUG, "已连接类型1所有服务器 全部失败 "), 1);

  // The next site is removed: the fall-over follows the new list.
  script_.opened.clear();
  script_.answering = {"c"};
  ASSERT_EQ(Load({{1, "a", 1, 0, true}, {1, "b"}, {1, "c"}}), 0);
  script_.onOpen = [this](const std::string& site) {
    // "b" leaves the list while "a" is being opened. The site after "a" is looked up in the new
    // list, which gives "c", so "b" is never attempted.
    if (site == "a") {
      ASSERT_EQ(Load({{1, "a", 1, 0, true}, {1, "c"}}), 0);
    }
  };
  CConnector* connector = manager_->CreateConnector(1, "", 0, FALSE);
  ASSERT_NE(connector, nullptr);
  EXPECT_EQ(script_.Opened(), (Names{"a", "c"}));
  EXPECT_EQ(SiteNameOf(connector), "c");

  // The site of a live connection goes away: the connection is dropped.
  script_.onOpen = nullptr;
  // The reload alone ends this connection, without a DestroyConnect. A caller that keeps a
  // connector across a load must therefore ask IsLiveConnector before using it again.
  ASSERT_EQ(Load({{1, "a", 1, 0, true}}), 0);
  EXPECT_FALSE(manager_->IsLiveConnector(connector));
}

TEST_F(ManagerTest, LiveListQueriesAndDestroy) {
  UseScriptedConnectors();
  script_.answering = {"a", "b"};
  ASSERT_EQ(Load({{1, "a", 1, 0, true}, {1, "b"}, {4, "t"}}), 0);
  CConnector* a = manager_->CreateConnector(1, "a", 0, FALSE);
  CConnector* b = manager_->CreateConnector(1, "b", 0, FALSE);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);

  std::vector<ConnectionRow> rows;
  // The two live ones, then the types without a connection: 4, 1000 and 10000 (test sites).
  ASSERT_EQ(manager_->GetConnections(rows), 5);
  EXPECT_EQ(rows[0].pConnector, a);
  // Kind 1 is a row for a live connection and carries the name and port of its site.
  EXPECT_EQ(rows[0].nKind, 1);
  EXPECT_STREQ(rows[0].szSiteName, "a");
  EXPECT_EQ(rows[0].nPort, 1);
  EXPECT_EQ(rows[1].pConnector, b);
  // Kind 2 is a row for a type that has sites but no connection: only the type is filled in, the
  // port is 0 and the connector null. Type 1 gets no such row because it has live connections.
  EXPECT_EQ(rows[2].nKind, 2);
  EXPECT_EQ(rows[2].nServerType, 4);
  EXPECT_EQ(rows[2].nPort, 0);
  EXPECT_EQ(rows[2].pConnector, nullptr);
  EXPECT_EQ(rows[4].nServerType, 10000);

  std::string text;
  EXPECT_EQ(manager_->GetConnectorSiteName(text, b), "b");
  EXPECT_EQ(manager_->DestroyConnect(b), 0);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_DEBUG, "删除链接！handle="), 1);
  // Not live any more: nothing is asked of it, nothing deleted twice.
  EXPECT_EQ(manager_->GetConnectorSiteName(text, b), "");
  EXPECT_EQ(manager_->GetConnectorLocalMac(text, b), "");
  EXPECT_EQ(manager_->GetConnectorLoginInfo(text, b), "");
  // The result is 0 for a live connector, for one already gone and for null alike, so it does not
  // tell whether anything was deleted. The log count staying at 1 does.
  EXPECT_EQ(manager_->DestroyConnect(b), 0);
  EXPECT_EQ(manager_->DestroyConnect(nullptr), 0);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_DEBUG, "删除链接！handle="), 1);
  EXPECT_TRUE(manager_->IsLiveConnector(a));
}

// Having a site is not enough for type 18: the create and the direct K8Connect must both return
// null here and not a half-made connector.
TEST_F(ManagerTest, ClassesNotAvailableYetFailTheirCreate) {
  // Without the quote SDK's key and secret there is no type-18 session.
  ASSERT_EQ(Load({{18, "k8", 1}}), 0);
  EXPECT_EQ(manager_->CreateConnector(18, "", 0, FALSE), nullptr);
  EXPECT_EQ(manager_->K8Connect(18, "user", "password", nullptr), nullptr);
  // A speed test needs sites of its type.
  int tag = 0;
  EXPECT_EQ(manager_->StartSpeedTest(55, nullptr, &tag), -1);
  // A refused start leaves the caller's value behind the pointer as it was.
  EXPECT_EQ(tag, 0);
}

// The table takes both sides of each change of class: 2 and 3, 4 and 5, 17 to 19 around the single
// type 18, 999 and 1000, 9001 and 9002, 9999 and 10000. Type 20000 shows that the last class does
// not end at its first number.
TEST_F(ManagerTest, ConnectorClassByServerType) {
  const std::vector<std::pair<int, ConnectorClass>> table = {
      {0, ConnectorClass::Quote},          {2, ConnectorClass::Quote},
      {3, ConnectorClass::Trade},          {4, ConnectorClass::Trade},
      {5, ConnectorClass::Quote},          {17, ConnectorClass::Quote},
      {18, ConnectorClass::QuoteSdk},      {19, ConnectorClass::Quote},
      {999, ConnectorClass::Quote},        {1000, ConnectorClass::Trade},
      {9001, ConnectorClass::Trade},       {9002, ConnectorClass::Quote},
      {9999, ConnectorClass::Quote},       {10000, ConnectorClass::Middleware},
      {20000, ConnectorClass::Middleware},
  };
  for (const auto& [type, cls] : table) EXPECT_EQ(ConnectorClassOf(type), cls) << type;
}

// A host configuration that asks for the session-token check.
class CheckingNetConfig : public FakeNetConfig {
 public:
  // Only this answer is replaced; the other settings come from the base fake.
  BOOL IsCheckSessionAfterConnect() override { return TRUE; }
};
class CheckingQuoteConfig : public IQuoteConfig {
 public:
  // Both getters lend pointers to members of this object, so what they return is valid only as
  // long as the object lives.
  INetConfig* GetNetConfig() override { return &net; }
  ITextTable* GetTextTable() override { return &texts; }
  CheckingNetConfig net;
  FakeTextTable texts;
};

TEST_F(ManagerTest, SessionCheckFailureEndsTheConnect) {
  CheckingQuoteConfig config;
  // The new manager has to be created while the checking configuration is registered, because that
  // is when it takes its configuration up. The fixture's own one is registered again right after,
  // before any connect, and the check still applies.
  qx::Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&config));
  manager_->Shutdown();
  manager_ = CConnectorManagerImp::Create();
  qx::Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&Config()));
  UseScriptedConnectors();
  script_.answering = {"a", "b"};
  ASSERT_EQ(Load({{1, "a", 1, 0, true}, {1, "b"}, {2, "q2", 1}}), 0);
  script_.answering.insert("q2");

  // No check available: the connection is not trusted, and no other site is tried.
  EXPECT_EQ(manager_->CreateConnector(1, "", 0, FALSE), nullptr);
  // Both sites would answer, so opening only "a" shows the difference from a refused connection: a
  // failed check ends the whole connect and does not lead on to "b".
  EXPECT_EQ(script_.Opened(), (Names{"a"}));
  EXPECT_EQ(Logger().Count(LOG_LEVEL_DEBUG, "动态密码校验失败!"), 1);

  std::vector<ConnectorClass> checked;
  // The check runs inside CreateConnector, so its record is complete as soon as the connector is
  // returned.
  manager_->SetSessionCheck([&](CConnector*, ConnectorClass cls) {
    checked.push_back(cls);
    return true;
  });
  CConnector* checkedConnector = manager_->CreateConnector(1, "", 0, FALSE);
  ASSERT_NE(checkedConnector, nullptr);
  EXPECT_EQ(checked.size(), 1u);
  // Quote type 2 is never checked.
  CConnector* unchecked = manager_->CreateConnector(2, "", 0, FALSE);
  ASSERT_NE(unchecked, nullptr);
  EXPECT_EQ(checked.size(), 1u);
}

// The connect runs on a second thread because its check blocks; this thread then stops the manager
// and expects the connect to end with null.
TEST_F(ManagerTest, ASessionCheckWaitingOnTheManagersEventsEndsOnSetStopEvent) {
  CheckingQuoteConfig config;
  qx::Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&config));
  manager_->Shutdown();
  manager_ = CConnectorManagerImp::Create();
  qx::Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&Config()));
  UseScriptedConnectors();
  script_.answering = {"a"};
  ASSERT_EQ(Load({{1, "a", 1, 0, true}}), 0);
  // A check that waits for what never comes (a token) until the manager stops.
  HANDLE waiting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  manager_->SetSessionCheck([&](CConnector*, ConnectorClass) {
    HANDLE events[2] = {manager_->StopEvent(), manager_->AbortEvent()};
    // Signalled from inside the check, so the stop below cannot come before the connect has
    // reached its wait.
    SetEvent(waiting);
    // Either event ends the wait. The 60-second limit is longer than the 30 seconds allowed below,
    // so a stop that signals nothing fails the test there and is not hidden by this wait running
    // out.
    WaitForMultipleObjects(2, events, FALSE, 60000);
    return false;
  });
  auto connect =
      std::async(std::launch::async, [this] { return manager_->CreateConnector(1, "", 0, FALSE); });
  ASSERT_EQ(WaitForSingleObject(waiting, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(manager_->SetStopEvent(), 0);
  // The state is tested before get(), which would block for as long as the connect does.
  ASSERT_EQ(connect.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(connect.get(), nullptr);
  CloseHandle(waiting);
}

// A connector can be deleted by a destroy, by a reload that drops its site or by the shut-down.
// Each way must report it once, just as each creation does.
TEST_F(ManagerTest, ConnectionHooksSeeEveryConnectionFromHandOutToDeletion) {
  UseScriptedConnectors();
  script_.answering = {"a", "b", "c"};
  ASSERT_EQ(Load({{1, "a", 1, 0, true}, {1, "b"}, {1, "c"}}), 0);
  std::vector<std::pair<char, CConnector*>> calls;
  manager_->SetConnectionHooks({[&](CConnector* c) {
                                  // Not handed out yet.
                                  EXPECT_FALSE(manager_->IsLiveConnector(c));
                                  calls.emplace_back('+', c);
                                },
                                [&](CConnector* c) { calls.emplace_back('-', c); }});
  CConnector* a = manager_->CreateConnector(1, "a", 0, FALSE);
  CConnector* b = manager_->CreateConnector(1, "b", 0, FALSE);
  CConnector* c = manager_->CreateConnector(1, "c", 0, FALSE);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(manager_->DestroyConnect(b), 0);
  // A connection whose site is gone is deleted with the reload.
  ASSERT_EQ(Load({{1, "a", 1, 0, true}, {1, "b"}}), 0);
  manager_->Shutdown();
  using Calls = std::vector<std::pair<char, CConnector*>>;
  // The deletions come in the order of their causes: "b" by DestroyConnect, "c" by the reload
  // without its site, and "a", still live at the end, by Shutdown.
  EXPECT_EQ(calls, (Calls{{'+', a}, {'+', b}, {'+', c}, {'-', b}, {'-', c}, {'-', a}}));
}

TEST_F(ManagerTest, AManagedConnectorFactoryGetsTheManager) {
  std::vector<CConnectorManagerImp*> given;
  manager_->SetConnectorFactory(
      [&](ConnectorClass, PFN_NotifyCallback notice, CConnectorManagerImp& manager) -> CConnector* {
        given.push_back(&manager);
        return new ScriptedConnector(notice, &script_);
      });
  script_.answering = {"a"};
  ASSERT_EQ(Load({{1, "a", 1, 0, true}}), 0);
  EXPECT_NE(manager_->CreateConnector(1, "", 0, FALSE), nullptr);
  // Addresses are compared, so the factory must be handed this very manager, and once for the
  // single connector made.
  EXPECT_EQ(given, std::vector<CConnectorManagerImp*>{manager_.get()});
}

// The reads ahead of the setters fix the starting state: an empty text and the value 0.
TEST_F(ManagerTest, SpeedTestTextAndValueAreReadable) {
  EXPECT_EQ(manager_->GetSpeedTestText(), "");
  EXPECT_EQ(manager_->GetSpeedTestValue(), 0);
  manager_->SetSpeedTestText("测速");
  const int value = 42;
  manager_->SetSpeedTestValue(&value);
  manager_->SetSpeedTestValue(nullptr);  // keeps the value
  EXPECT_EQ(manager_->GetSpeedTestText(), "测速");
  EXPECT_EQ(manager_->GetSpeedTestValue(), 42);
}

// Windows lets only the thread that created a window destroy it. A shut-down called from here
// therefore has to get the owner thread to close the window, which works only while that thread
// handles messages.
TEST_F(ManagerTest, ShutdownOnAnotherThreadClosesTheSyncWindowOnItsOwn) {
  // A manager made on a thread of its own, which handles its messages.
  std::promise<std::shared_ptr<CConnectorManagerImp>> made;
  std::atomic<DWORD> ownerThread{0};
  std::thread owner([&] {
    // Stored before the promise is fulfilled, so the id is already valid once get() returns below
    // and can be used for the quit message.
    ownerThread.store(GetCurrentThreadId());
    made.set_value(CConnectorManagerImp::Create());
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  });
  std::shared_ptr<CConnectorManagerImp> manager = made.get_future().get();
  const HWND window = manager->GetSyncWindow();
  ASSERT_TRUE(IsWindow(window));
  manager->Shutdown();
  // Checked directly after Shutdown returns, so the window must be gone by then and not merely
  // asked to close.
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(manager->GetSyncWindow(), nullptr);
  // WM_QUIT makes GetMessageA return 0, which ends the owner's loop; without it the join would
  // never return.
  PostThreadMessageA(ownerThread.load(), WM_QUIT, 0, 0);
  owner.join();
}

// A best-server connect tests one group of sites at a time, in an order set by mode and type, and
// connects to the first best site found. The injected test records which sites each run was given
// and plays back a prepared result.
TEST_F(ManagerTest, BestServerConnects) {
  UseScriptedConnectors();
  struct Case {
    const char* what;
    int type;
    int mode;
    std::vector<SiteRow> sites;
    std::map<int, std::string> best;  // group -> best site ("" none); a group missing: the run fails
    std::vector<Names> tested;        // the sites each test got, in order
    std::string connected;
  };
  // In the mode 4 case group 2 is tested first with {"b"} and finds nothing, then group 4 with
  // {"a"} gives the site. The two cases named "no best site" have the same rows and the same empty
  // result: mode 0 falls back on the current site "b", mode 4 returns null.
  const std::vector<Case> cases = {
      {"group 2 first",
       1,
       0,
       {{1, "a", 1, 0, true}, {1, "b", 1, 2}, {1, "c", 1, 2}},
       {{2, "c"}},
       {{"b", "c"}},
       "c"},
      {"then group 0", 1, 0, {{1, "a", 1, 0, true}, {1, "b", 1, 0}}, {{0, "b"}}, {{"a", "b"}}, "b"},
      {"mode 1 tries group 1 first",
       1,
       1,
       {{1, "a", 1, 1}, {1, "b", 1, 2}, {1, "c"}},
       {{1, "a"}},
       {{"a"}},
       "a"},
      {"group 1 only for the main quote types",
       5,
       1,
       {{5, "a", 1, 1}, {5, "b", 1, 2}},
       {{2, "b"}},
       {{"b"}},
       "b"},
      {"mode 4 tries group 4 after group 2",
       0,
       4,
       {{0, "a", 1, 4}, {0, "b", 1, 2}, {0, "c"}},
       {{2, ""}, {4, "a"}},
       {{"b"}, {"a"}},
       "a"},
      {"type 6 in mode 3 ends with group 3",
       6,
       3,
       {{6, "a", 1, 3}, {6, "b", 1, 0, true}},
       {{3, "a"}},
       {{"a"}},
       "a"},
      {"no best site in mode 0 takes the current site",
       1,
       0,
       {{1, "a"}, {1, "b", 1, 0, true}},
       {{0, ""}},
       {{"a", "b"}},
       "b"},
      {"no best site in another mode is not found",
       1,
       4,
       {{1, "a"}, {1, "b", 1, 0, true}},
       {{0, ""}},
       {{"a", "b"}},
       ""},
      {"failed runs find nothing", 1, 0, {{1, "a", 1, 2}, {1, "b"}}, {}, {{"a"}, {"b"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Load(c.sites), 0);
    manager_->SetSpeedTestMode("", c.mode);
    // Every site would accept, so a null result comes from the choice of site and never from a
    // failed connect.
    script_.answering = {"a", "b", "c"};
    std::vector<Names> tested;
    manager_->SetBestSiteTest([&](std::shared_ptr<const SiteInfo> sites, const ProxyInfo*, intptr_t value,
                                  HANDLE abort, int, int penalty, ConnectInfo& best) {
      // The two numbers given to ConnectBestServer must reach the test unchanged.
      EXPECT_EQ(value, 42);
      EXPECT_EQ(penalty, 500);
      Names names;
      for (const ConnectInfo& site : sites->sites) names.push_back(site.szSiteName);
      tested.push_back(names);
      // A run holds sites of a single group, so the first site is enough to tell which group is
      // being tested.
      const int group = sites->sites.front().nGroup;
      auto it = c.best.find(group);
      if (it == c.best.end()) return false;
      // An empty name with a true result means that the run finished without a best site, which
      // differs from the false above for a run that failed.
      best = Site(it->second.c_str(), "127.0.0.1", 1);
      return true;
    });
    CConnector* connector = manager_->ConnectBestServer(c.type, 42, 500);
    EXPECT_EQ(tested, c.tested);
    if (c.connected.empty()) {
      EXPECT_EQ(connector, nullptr);
      continue;
    }
    ASSERT_NE(connector, nullptr);
    EXPECT_EQ(SiteNameOf(connector), c.connected);
    manager_->DestroyConnect(connector);
  }

  // No sites, and one site (connected without a test).
  int tests = 0;
  manager_->SetBestSiteTest([&](auto, auto, auto, auto, auto, auto, ConnectInfo&) { return ++tests > 0; });
  EXPECT_EQ(manager_->ConnectBestServer(66, 0, 0), nullptr);
  // The test is skipped when the type as a whole has one site. A group with one site in a larger
  // list is still tested, as the runs with {"a"} or {"b"} alone show.
  ASSERT_EQ(Load({{1, "a"}}), 0);
  CConnector* only = manager_->ConnectBestServer(1, 0, 0);
  ASSERT_NE(only, nullptr);
  // The counter spans both calls, so neither the type without sites nor the single site started a
  // test.
  EXPECT_EQ(tests, 0);
}

TEST_F(ManagerTest, BestSiteIsRememberedAndShutdownWaitsForARunningTest) {
  UseScriptedConnectors();
  script_.answering = {"a", "b"};
  ASSERT_EQ(Load({{1, "a"}, {1, "b", 1, 2}}), 0);
  manager_->SetBestSiteTest([](auto, auto, auto, HANDLE, auto, auto, ConnectInfo& best) {
    best = Site("b", "127.0.0.1", 1);
    return true;
  });
  CConnector* connector = manager_->ConnectBestServer(1, 0, 0);
  ASSERT_NE(connector, nullptr);
  std::string name;
  // The site chosen by the test is kept as the name for the type, just as a quote connect to a
  // group-1 site is.
  EXPECT_EQ(manager_->GetTypeSiteName(name, 1), "b");

  // A test that runs until it is aborted: the shut-down aborts it and waits for its end.
  HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> testEnded{false};
  manager_->SetBestSiteTest([&](auto, auto, auto, HANDLE abort, auto, auto, ConnectInfo&) {
    SetEvent(started);
    // The abort handle is what should end this wait; the time limit only keeps a lost signal from
    // blocking for good.
    WaitForSingleObject(abort, 10000);
    std::this_thread::yield();
    testEnded.store(true);
    return false;
  });
  auto running = std::async(std::launch::async, [this] { return manager_->ConnectBestServer(1, 0, 0); });
  ASSERT_EQ(WaitForSingleObject(started, 5000), WAIT_OBJECT_0);
  manager_->Shutdown();
  // The flag is set only after the aborted test has resumed, so finding it true here, before
  // running.get(), proves that Shutdown waited for the test and did not just signal it.
  EXPECT_TRUE(testEnded.load());
  EXPECT_EQ(running.get(), nullptr);
  // The shut-down also ends the connection made earlier and forgets the site name kept for its
  // type.
  EXPECT_FALSE(manager_->IsLiveConnector(connector));
  EXPECT_EQ(manager_->GetTypeSiteName(name, 1), "");
  // Closed last, after running.get() has shown that the test using the handle is over.
  CloseHandle(started);
}

TEST_F(ManagerTest, SettingsAndRanges) {
  manager_->SetUserValue(17);
  EXPECT_EQ(manager_->GetUserValue(), 17);
  manager_->SetSpeedTestValue(nullptr);  // ignored
  const RangeItem load[] = {{0.0f, 0.5f, 1.0f}};
  const RangeItem time[] = {{0.0f, 100.0f, 2.0f}, {100.0f, 200.0f, 4.0f}};
  manager_->AddLoadRanges(1, load, 1);
  manager_->AddTimeRanges(1, time, 2);
  // A null list adds nothing, whatever count comes with it.
  manager_->AddTimeRanges(1, nullptr, 3);
  std::vector<RangeItem> loadList, timeList;
  ASSERT_TRUE(manager_->GetRangeLists(1, loadList, timeList));
  EXPECT_EQ(loadList.size(), 1u);
  // 150 lies in the second range, 100 to 200, so its weight 4 is returned and not the 2 of the
  // range from 0 to 100.
  EXPECT_EQ(LookupRangeWeight(timeList, 150.0f), 4.0f);
  // Ranges are kept by type, and a type that was given none reports false.
  EXPECT_FALSE(manager_->GetRangeLists(2, loadList, timeList));
  EXPECT_EQ(manager_->TestConnect(nullptr), -1);
  ProxyInfo proxy{};
  EXPECT_EQ(manager_->TestConnect(&proxy), -1);  // use-proxy flag 0
  // A null site array with a count of 3 is refused with -1 before anything is read from it.
  EXPECT_EQ(manager_->LoadSites(nullptr, 3, nullptr, 0, 0), -1);
}

}  // namespace
}  // namespace nettest
