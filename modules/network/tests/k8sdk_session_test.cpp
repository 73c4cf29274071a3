// The quote-SDK session manager against the SDK stand-in and its server:
// loading, initialising, the proxy, the connect and login state machine with
// one completion per attempt, bounded waits, request ids, and the release of
// everything at the end.

#include <climits>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "libs/test_support/build_paths.h"
#include "modules/network/tests/k8sdk_fixture.h"
#include "modules/network/tests/proxy_peers.h"

namespace nettest {
namespace {

using Pairs = std::vector<std::pair<int, int>>;

// The part of a growing text added after its length was noted. A text that has become shorter
// gives an empty string, where substr alone would throw.
std::string Since(const std::string& text, size_t from) {
  return from <= text.size() ? text.substr(from) : std::string();
}

// ---- loading and initialising ----

TEST_F(K8Test, LoadsFromItsFolderAndRetriesAfterAFailure) {
  LoadSites();
  struct Row {
    std::string folder;
    bool initialized;
  };
  const Row rows[] = {
      {"/nonexistent/", false},                                  // no library
      {std::string(QX_TESTMOD_DIR) + "/k8sdk_partial/", false},  // lacks SetProxyOptions
      {K8StandinFolder(), true},
  };
  for (const Row& row : rows) {
    // A new manager for each row, so that no row profits from a library loaded by the row before.
    CK8SDKManager manager;
    manager.SetSdkFolder(row.folder);
    EXPECT_EQ(manager.Initialize(registry), row.initialized) << row.folder;
    EXPECT_EQ(manager.IsInitialized(), row.initialized) << row.folder;
    // Also runs after a failed Initialize, so it has to cope with a manager that loaded nothing.
    manager.Uninitialize();
  }
  // A failed load is tried again by the next call.
  CK8SDKManager manager;
  // The same object fails first and then succeeds, which shows that a failure is not remembered.
  manager.SetSdkFolder("/nonexistent/");
  EXPECT_FALSE(manager.Initialize(registry));
  EXPECT_FALSE(manager.IsLoaded());
  manager.SetSdkFolder(K8StandinFolder());
  EXPECT_TRUE(manager.Initialize(registry));
  EXPECT_TRUE(manager.IsLoaded());
  manager.Uninitialize();
  EXPECT_FALSE(manager.IsLoaded());
}

// A missing key or secret makes Initialize fail. A registry without a site of the SDK's type is a
// success without a session, which shows only in CreateConnectItem returning 0.
TEST_F(K8Test, InitializeNeedsKeySecretAndSites) {
  struct Row {
    const char* key;
    const char* secret;
    int sites;
    bool result;
    bool session;
  };
  const Row rows[] = {
      {"", kK8Secret, 1, false, false},
      {kK8Key, "", 1, false, false},
      {kK8Key, kK8Secret, 0, true, false},
      {kK8Key, kK8Secret, 2, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + "/" + row.secret + "/" + std::to_string(row.sites));
    {
      std::lock_guard<std::mutex> guard(K8Config().net.lock);
      K8Config().net.key = row.key;
      K8Config().net.secret = row.secret;
    }
    CSiteRegistry sites;
    std::vector<LoadSiteRecord> records;
    for (int i = 0; i < row.sites; ++i) {
      LoadSiteRecord record{};
      record.nServerType = K8_SERVER_TYPE;
      // Ports 9000 and 9001 make the pairing visible in the option calls: site 0 must give
      // SetServerPort(9000,0) and site 1 SetServerPort(9001,1). Nothing has to listen there, as
      // this test never connects.
      record.info = Site(("s" + std::to_string(i)).c_str(), "127.0.0.1", static_cast<uint16_t>(9000 + i));
      records.push_back(record);
    }
    // Another type, so that the registry is never empty.
    LoadSiteRecord other{};
    other.nServerType = 1;
    other.info = Site("q", "127.0.0.1", 1);
    records.push_back(other);
    sites.LoadSites(records.data(), static_cast<int>(records.size()), nullptr, 0, 0);
    // The library's list of calls carries on from earlier rows, so its length is noted here and
    // only what follows is compared.
    const size_t callsBefore = K8Text("QxK8SdkCalls").size();
    Logger().Clear();
    CK8SDKManager manager;
    manager.SetSdkFolder(K8StandinFolder());
    EXPECT_EQ(manager.Initialize(sites), row.result);
    EXPECT_EQ(manager.CreateConnectItem(K8_SERVER_TYPE, &sink) != 0, row.session);
    const std::string calls = Since(K8Text("QxK8SdkCalls"), callsBefore);
    if (row.session) {
      // The order is part of the expectation: the options exist before the session, and the
      // callback is set before the sessions start.
      EXPECT_EQ(calls, "CreateSessionOptions\nCreateSession\nStartSetCallback\nStartAllSessions\n");
      EXPECT_EQ(K8Text("QxK8SdkOptionCalls"),
                "SetConnectAttempts(3)\nSetAutoReconnect(0)\n"
                "SetServerAddress(127.0.0.1,0)\nSetServerPort(9000,0)\n"
                "SetServerAddress(127.0.0.1,1)\nSetServerPort(9001,1)\n");
    } else {
      EXPECT_EQ(calls, "");
    }
    if (row.result && !row.session) {
      EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "不需要创建K8SDK相关的会话对象"), 1);
    }
    manager.Uninitialize();
  }
}

// A success is final, unlike a failure. The first call finds only a type 1 site and makes no
// session; the second is given a fitting site but returns true without calling the SDK, so no
// record can be created.
TEST_F(K8Test, OnlyTheFirstSuccessfulInitializeMakesSessions) {
  CSiteRegistry sites;
  LoadSiteRecord other{};
  other.nServerType = 1;
  other.info = Site("q", "127.0.0.1", 1);
  sites.LoadSites(&other, 1, nullptr, 0, 0);
  EXPECT_TRUE(sdk.Initialize(sites));
  LoadSites();
  const size_t callsBefore = K8Text("QxK8SdkCalls").size();
  EXPECT_TRUE(sdk.Initialize(registry));
  EXPECT_EQ(Since(K8Text("QxK8SdkCalls"), callsBefore), "");
  EXPECT_EQ(sdk.CreateConnectItem(K8_SERVER_TYPE, &sink), 0);
}

// The expected text is the SDK's own type number, host and port, user and password. The SDK
// numbers the kinds differently from the host, so each mapped kind has its row; an unmapped kind,
// or a proxy switched off, must lead to no SetProxyOptions call at all.
TEST_F(K8Test, ProxyKindsMapToTheSdksTypesAndNoSecretIsLogged) {
  struct Row {
    int kind;
    int use;
    const char* expected;  // empty: no proxy call
  };
  const Row rows[] = {
      {PROXY_KIND_SOCKS4, 1, "2 10.0.0.1:1080 puser PROXYPASS-55"},
      {PROXY_KIND_HTTP, 1, "1 10.0.0.1:1080 puser PROXYPASS-55"},
      {PROXY_KIND_SOCKS5, 1, "3 10.0.0.1:1080 puser PROXYPASS-55"},
      {3, 1, ""},
      {PROXY_KIND_SOCKS5, 0, ""},
  };
  LoadSites();
  for (const Row& row : rows) {
    // Kind and switch in one number: kind 3 switched on is traced as 31.
    SCOPED_TRACE(row.kind * 10 + row.use);
    {
      std::lock_guard<std::mutex> guard(K8Config().net.lock);
      ProxyInfo& proxy = K8Config().net.proxy;
      // Clears what the previous row wrote before the new values go in.
      proxy = ProxyInfo{};
      snprintf(proxy.szProxyHost, sizeof proxy.szProxyHost, "10.0.0.1");
      snprintf(proxy.szUserName, sizeof proxy.szUserName, "puser");
      snprintf(proxy.szPassword, sizeof proxy.szPassword, "%s", kK8ProxyPassword);
      proxy.nProxyPort = 1080;
      proxy.nProxyKind = row.kind;
      proxy.bUseProxy = row.use;
      K8Config().net.hasProxy = true;
    }
    const size_t callsBefore = K8Text("QxK8SdkCalls").size();
    CK8SDKManager manager;
    manager.SetSdkFolder(K8StandinFolder());
    ASSERT_TRUE(manager.Initialize(registry));
    const bool called =
        Since(K8Text("QxK8SdkCalls"), callsBefore).find("SetProxyOptions") != std::string::npos;
    EXPECT_EQ(called, *row.expected != '\0');
    if (called) {
      EXPECT_EQ(K8Text("QxK8SdkLastProxy"), row.expected);
    }
    manager.Uninitialize();
  }
  // A whole login as well, then not one line may carry a secret.
  const int id = Ready();
  // The last row left the proxy in the configuration but switched off, so this login goes straight
  // to the loopback server and not to 10.0.0.1.
  ASSERT_TRUE(sdk.SetLoginAccount(id, kK8Account, kK8Password));
  ASSERT_TRUE(sdk.AsyncConnect(id, &connect));
  ASSERT_TRUE(connect.WaitResults(1, 10000));
  EXPECT_EQ(connect.Results(), std::vector<int>{K8_CONNECT_OK});
  // Makes sure that the proxy was logged at all; without such a line the search below would prove
  // little.
  ASSERT_GT(Logger().Count(LOG_LEVEL_INFO, "K8SDK代理信息"), 0);
  for (const auto& line : Logger().Lines()) {
    for (const char* secret : {kK8Key, kK8Secret, kK8ProxyPassword, kK8Password}) {
      EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
    }
  }
}

// ---- connect and login ----

// A manager with its own server, sink and callback, for one row.
struct Rig {
  // Each row gets a server of its own because rows stop it or change its application and accounts,
  // which must not reach the next row.
  Rig() {
    EXPECT_TRUE(server.Start());
    server.SetApp(kK8Key, kK8Secret);
    server.AddAccount(kK8Account, kK8Password);
    LoadSiteRecord record{};
    record.nServerType = K8_SERVER_TYPE;
    record.info = Site("k8", "127.0.0.1", server.port());
    registry.LoadSites(&record, 1, nullptr, 0, 0);
    manager.SetSdkFolder(K8StandinFolder());
    EXPECT_TRUE(manager.Initialize(registry));
    id = manager.CreateConnectItem(K8_SERVER_TYPE, &sink);
  }
  // Members are destroyed in reverse order, so the manager goes first, while the registry, the
  // server and both recorders it may still use exist.
  ManagerSinkRecorder sink;
  ConnectRecorder recorder;
  qx::K8Server server;
  CSiteRegistry registry;
  CK8SDKManager manager;
  int id = 0;
};

// Checks the callback's progress and result, the sink's events and the final status for each way
// an attempt can end. When AsyncConnect returns false, that is the only answer and no result
// follows. Once it has returned true, exactly one result must come, even if the login could not be
// started.
TEST_F(K8Test, EachAttemptEndsWithOneCompletion) {
  struct Row {
    const char* name;
    // Runs after Initialize and before AsyncConnect, so it changes what the attempt meets and not
    // how the session was made.
    std::function<void(Rig&)> prepare;
    bool started;
    Pairs progress;
    std::vector<int> results;
    // What the connector's sink hears: 1 after a login, 2 when the connection fails or is lost. A
    // refused login gives neither.
    std::vector<int> events;
    int status;
  };
  // Scripts are not cleared between rows, so each must be used up by its own row. After "connect
  // not started" has scripted Connect to -5, the next row already expects progress {2, 0} again.
  const Row rows[] = {
      {"logged in", [](Rig&) {}, true, {{2, 0}, {4, 0}}, {K8_CONNECT_OK}, {1}, K8_STATUS_LOGGED_IN},
      {"refused",
       [](Rig& r) { r.server.AddAccount(kK8Account, "other"); },
       true,
       {{2, 0}, {4, -1}},
       {K8_CONNECT_FAILED},
       {},
       K8_STATUS_LOGGING_IN},
      {"no login result",
       [](Rig&) { K8Script("LoginAccount", 0, 0); },
       true,
       {{2, 0}, {3, -2}},
       {K8_CONNECT_NO_LOGIN_RESULT},
       {},
       K8_STATUS_LOGGING_IN},
      {"connect not started",
       [](Rig&) { K8Script("Connect", 0, -5); },
       false,
       {{2, -2}},
       {},
       {},
       K8_STATUS_FAILED},
      {"login not started",
       [](Rig&) { K8Script("Login", 0, -5); },
       true,
       {{2, 0}, {3, -4}},
       {K8_CONNECT_FAILED},
       {},
       K8_STATUS_FAILED},
      {"application refused",
       [](Rig& r) { r.server.SetApp("other", "other"); },
       true,
       {{2, 0}, {4, -100}},
       {K8_CONNECT_FAILED},
       {2},
       K8_STATUS_FAILED},
      {"server gone",
       [](Rig& r) { r.server.Stop(); },
       true,
       {{4, -100}},
       {K8_CONNECT_FAILED},
       {2},
       K8_STATUS_FAILED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    ASSERT_NE(rig.id, 0);
    row.prepare(rig);
    ASSERT_TRUE(rig.manager.SetLoginAccount(rig.id, kK8Account, kK8Password));
    EXPECT_EQ(rig.manager.AsyncConnect(rig.id, &rig.recorder), row.started);
    // A row without results has nothing to wait for; its attempt ended when AsyncConnect returned
    // false.
    if (!row.results.empty()) {
      ASSERT_TRUE(rig.recorder.WaitResults(row.results.size(), 20000));
    }
    // Read while the manager still runs; the recorded lists are compared only after its end, so
    // that a late second result would be caught too.
    EXPECT_EQ(rig.manager.GetStatus(rig.id), row.status);
    // Once the SDK has stopped, nothing more can come.
    rig.manager.Uninitialize();
    EXPECT_EQ(rig.recorder.Progress(), row.progress);
    EXPECT_EQ(rig.recorder.Results(), row.results);
    EXPECT_EQ(rig.sink.Events(), row.events);
  }
}

// The server closes the connection of an account it has refused. The attempt has already been
// reported as failed, so neither a loss event nor a second result may follow.
TEST_F(K8Test, TheCloseAfterARefusedLoginIsNoLoss) {
  server.AddAccount(kK8Account, "other");
  const int id = Ready();
  ASSERT_TRUE(sdk.SetLoginAccount(id, kK8Account, kK8Password));
  ASSERT_TRUE(sdk.AsyncConnect(id, &connect));
  ASSERT_TRUE(connect.WaitResults(1, 10000));
  server.DropAll();
  // No event is expected that could be waited for, so the log line shows that the close has been
  // noticed. Without this wait the sink might be found empty merely because the close had not
  // arrived yet.
  ASSERT_TRUE(Logger().WaitCount(LOG_LEVEL_INFO, "与K8SDK服务器断开", 1, 10000));
  sdk.Uninitialize();
  EXPECT_TRUE(sink.Events().empty());
  EXPECT_EQ(connect.Results(), std::vector<int>{K8_CONNECT_FAILED});
}

// A loss after a login goes to the sink as event 2. The connect callback keeps its single
// K8_CONNECT_OK, because its attempt was already complete.
TEST_F(K8Test, ALossAfterLoginIsReportedOnce) {
  const int id = Ready();
  ASSERT_TRUE(sdk.SetLoginAccount(id, kK8Account, kK8Password));
  ASSERT_TRUE(sdk.AsyncConnect(id, &connect));
  ASSERT_TRUE(connect.WaitResults(1, 10000));
  server.DropAll();
  // Two events are needed, as the login itself has already produced event 1.
  ASSERT_TRUE(sink.WaitEvents(2, 10000));
  sdk.Uninitialize();
  EXPECT_EQ(sink.Events(), (std::vector<int>{1, 2}));
  EXPECT_EQ(connect.Results(), std::vector<int>{K8_CONNECT_OK});
}

// The record leaves the connecting state while its connect is still held at the server. When the
// connect then succeeds, it must not revive the record, yet the caller still has to get its one
// result, here a failure with progress {2, -3}.
TEST_F(K8Test, AConnectThatEndsWhileNotConnectingStillCompletes) {
  server.SetGreeting(false);
  const int id = Ready();
  ASSERT_TRUE(sdk.SetLoginAccount(id, kK8Account, kK8Password));
  ASSERT_TRUE(sdk.AsyncConnect(id, &connect));
  // The server has the session by now, so the login below surely falls inside the unfinished
  // attempt.
  ASSERT_TRUE(server.frames().WaitSession(0, 10000));
  // A login meanwhile finds no connection and leaves the record failed.
  EXPECT_EQ(sdk.Login(id, kK8Account, kK8Password), -2);
  server.GreetWaiting();
  ASSERT_TRUE(connect.WaitResults(1, 10000));
  EXPECT_EQ(connect.Progress(), (Pairs{{2, -3}}));
  sdk.Uninitialize();
  EXPECT_EQ(connect.Results(), std::vector<int>{K8_CONNECT_FAILED});
}

TEST_F(K8Test, TheEnginesOwnCloseIsNoLossEvenWhenReportedLate) {
  const int id = Ready();
  ASSERT_TRUE(sdk.SetLoginAccount(id, kK8Account, kK8Password));
  ASSERT_TRUE(sdk.AsyncConnect(id, &connect));
  ASSERT_TRUE(connect.WaitResults(1, 10000));
  // Connecting again closes the connection first; the SDK reports that close
  // only when its connect starts, long after AsyncConnect's close returned.
  K8Control<void (*)(int)>("QxK8SdkLazyClose")(1);
  ASSERT_TRUE(sdk.AsyncConnect(id, &connect2));
  // Kept in a variable so that the late reporting is switched off before the assertion, which
  // would leave the test on failure.
  const bool ended = connect2.WaitResults(1, 10000);
  K8Control<void (*)(int)>("QxK8SdkLazyClose")(0);
  ASSERT_TRUE(ended);
  sdk.Uninitialize();
  EXPECT_EQ(connect2.Results(), std::vector<int>{K8_CONNECT_OK});
  // Two logins and no 2 between them: the late report of the old connection's close was not taken
  // for a loss of the new one.
  EXPECT_EQ(sink.Events(), (std::vector<int>{1, 1}));
}

// The second attempt follows without a new SetLoginAccount, so it shows what the manager still
// remembers after the refusal.
TEST_F(K8Test, ARefusedAccountForgetsItsPassword) {
  server.AddAccount(kK8Account, "other");
  const int id = Ready();
  ASSERT_TRUE(sdk.SetLoginAccount(id, kK8Account, kK8Password));
  ASSERT_TRUE(sdk.AsyncConnect(id, &connect));
  ASSERT_TRUE(connect.WaitResults(1, 10000));
  ASSERT_TRUE(sdk.AsyncConnect(id, &connect2));
  ASSERT_TRUE(connect2.WaitResults(1, 10000));
  const std::vector<std::string> logins = server.AccountLogins();
  ASSERT_EQ(logins.size(), 2u);
  // The server notes the account and only the length of the password: "1 acc 10" for the ten
  // characters of kK8Password. The second entry has an empty account and length 0.
  EXPECT_EQ(logins[0], "1 acc " + std::to_string(strlen(kK8Password)));
  EXPECT_EQ(logins[1], "1  0");
}

// A wrong password costs only that login: the next one succeeds on the same connection without
// another Connect. Login returns -2 for a login that failed and -1 when there is no such record.
TEST_F(K8Test, SynchronousConnectAndLogin) {
  const int id = Ready();
  EXPECT_TRUE(sdk.Connect(id));
  EXPECT_EQ(sdk.GetStatus(id), K8_STATUS_CONNECTED);
  EXPECT_EQ(sdk.Login(id, kK8Account, "wrong"), -2);
  EXPECT_EQ(sdk.Login(id, kK8Account, kK8Password), 0);
  EXPECT_EQ(sdk.GetStatus(id), K8_STATUS_LOGGED_IN);
  // Without a record.
  EXPECT_FALSE(sdk.Connect(id + 100));
  // The id is 100 above the only one handed out, so it belongs to no record.
  EXPECT_FALSE(sdk.AsyncConnect(id + 100, &connect));
  EXPECT_EQ(sdk.Login(id + 100, kK8Account, kK8Password), -1);
  EXPECT_FALSE(sdk.SetLoginAccount(id + 100, kK8Account, kK8Password));
  // One record per server type.
  EXPECT_EQ(sdk.CreateConnectItem(K8_SERVER_TYPE, &sink), 0);
}

// The proxy the engine hands over carries the SDK's connects (microsocks
// lets in only the user and password given), and CallSync reaches the
// session with its three values unchanged.
TEST_F(K8Test, ConnectsThroughTheProxyGivenAndCallSyncPassesItsValues) {
  const uint16_t port = FreeLoopbackPort();
  Daemon microsocks;
  ASSERT_TRUE(microsocks.Start(
      {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "qxuser", "-P", "qxpass"},
      port, 15000));
  {
    // Has to be set before Ready, because Initialize is what passes the proxy on to the SDK.
    std::lock_guard<std::mutex> guard(K8Config().net.lock);
    ProxyInfo& proxy = K8Config().net.proxy;
    proxy = ProxyInfo{};
    snprintf(proxy.szProxyHost, sizeof proxy.szProxyHost, "127.0.0.1");
    snprintf(proxy.szUserName, sizeof proxy.szUserName, "qxuser");
    snprintf(proxy.szPassword, sizeof proxy.szPassword, "qxpass");
    proxy.nProxyPort = port;
    proxy.nProxyKind = PROXY_KIND_SOCKS5;
    proxy.bUseProxy = 1;
    K8Config().net.hasProxy = true;
  }
  const int id = Ready();
  EXPECT_EQ(K8Text("QxK8SdkLastProxy"), "3 127.0.0.1:" + std::to_string(port) + " qxuser qxpass");
  EXPECT_EQ(sdk.CallSync(id, 5, 6, 7), -1);  // no connection yet
  ASSERT_TRUE(sdk.Connect(id));
  // The first value comes back as the result; the negative second value shows that nothing is
  // clipped on the way.
  EXPECT_EQ(sdk.CallSync(id, 11, -2, 3000), 11);
  EXPECT_EQ(K8Text("QxK8SdkLastCallSync"), "11 -2 3000");
  // Without the proxy the next connect finds no way to the server, which
  // still listens.
  microsocks.Stop();
  EXPECT_FALSE(sdk.Connect(id));
}

// Signals left over from the first attempt must not count for this login, or it would return
// before the server had answered it.
TEST_F(K8Test, ALoginAfterAnAsynchronousAttemptWaitsForItsOwnAnswer) {
  const int id = Ready();
  ASSERT_TRUE(sdk.SetLoginAccount(id, kK8Account, kK8Password));
  ASSERT_TRUE(sdk.AsyncConnect(id, &connect));
  ASSERT_TRUE(connect.WaitResults(1, 10000));
  // The connect and the login of that attempt both signalled; neither may
  // end this wait.
  EXPECT_EQ(sdk.Login(id, kK8Account, kK8Password), 0);
}

TEST_F(K8Test, AConnectToAServerThatNeverGreetsEndsAtItsBound) {
  // Short bounds in place of the fixture's 10000, so that the missing greeting ends the wait soon.
  sdk.SetWaitBounds(300, 300);
  server.SetGreeting(false);
  const int id = Ready();
  EXPECT_FALSE(sdk.Connect(id));
  EXPECT_EQ(sdk.GetStatus(id), K8_STATUS_FAILED);
}

TEST_F(K8Test, ALoginThatIsNeverAnsweredEndsAtItsBound) {
  const int id = Ready();
  ASSERT_TRUE(sdk.Connect(id));
  server.SetAnswerAccounts(false);
  // Only the second bound, the one for the login, is shortened, and only after the connect, which
  // has already had its full time.
  sdk.SetWaitBounds(10000, 300);
  EXPECT_EQ(sdk.Login(id, kK8Account, kK8Password), -2);
}

TEST_F(K8Test, ALoginThatDoesNotStartDoesNotWait) {
  // Bounds far above the 20 seconds allowed below, so that a Login which waited for an answer
  // would be noticed as not ready.
  sdk.SetWaitBounds(600000, 600000);
  const int id = Ready();
  // Not connected: the SDK refuses to start the login.
  auto login = std::async(std::launch::async, [&] { return sdk.Login(id, kK8Account, kK8Password); });
  ASSERT_EQ(login.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(login.get(), -2);
}

// Closing the record has to wake a Connect that waits on another thread and make it return false.
// The second close finds no record and returns false as well.
TEST_F(K8Test, ClosingARecordEndsTheWaitInConnect) {
  sdk.SetWaitBounds(600000, 600000);
  server.SetGreeting(false);
  const int id = Ready();
  auto waiting = std::async(std::launch::async, [&] { return sdk.Connect(id); });
  // Makes sure that Connect is under way at the server; a close before that would not test the
  // wait.
  ASSERT_TRUE(server.frames().WaitSession(0, 10000));
  EXPECT_TRUE(sdk.CloseConnector(id, K8_SERVER_TYPE));
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(sdk.CloseConnector(id, K8_SERVER_TYPE));
}

// An asynchronous attempt and a blocked Connect are both held on one record when the manager ends.
// Both must finish, the callback with a single failure, and a second Uninitialize must add
// nothing.
TEST_F(K8Test, UninitializeEndsHeldAttemptsAndReleasesEverything) {
  server.SetGreeting(false);
  const int id = Ready();
  ASSERT_TRUE(sdk.SetLoginAccount(id, kK8Account, kK8Password));
  ASSERT_TRUE(sdk.AsyncConnect(id, &connect));
  auto waiting = std::async(std::launch::async, [&] { return sdk.Connect(id); });
  ASSERT_TRUE(server.frames().WaitSession(0, 10000));
  const size_t callsBefore = K8Text("QxK8SdkCalls").size();
  sdk.Uninitialize();
  // StopAllSessions is the only call in the SDK's list for the shutdown.
  EXPECT_EQ(Since(K8Text("QxK8SdkCalls"), callsBefore), "StopAllSessions\n");
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(connect.Results(), std::vector<int>{K8_CONNECT_FAILED});
  EXPECT_FALSE(sdk.IsLoaded());
  sdk.Uninitialize();
  EXPECT_EQ(connect.Results(), std::vector<int>{K8_CONNECT_FAILED});
}

TEST_F(K8Test, TheManagersEndLogsNothing) {
  // Held by pointer so that the destructor runs at a chosen moment, without Uninitialize being
  // called first. TearDown's object count then shows that it released everything too.
  auto manager = std::make_unique<CK8SDKManager>();
  manager->SetSdkFolder(K8StandinFolder());
  LoadSites();
  ASSERT_TRUE(manager->Initialize(registry));
  Logger().Clear();
  manager.reset();
  EXPECT_TRUE(Logger().Empty());
}

TEST_F(K8Test, TheCallbackObjectOffersNoOtherInterface) {
  CK8SDKSession session(&sdk, K8_SERVER_TYPE, nullptr, nullptr);
  // Starts as a non-null pointer, so the null found afterwards proves that QueryInterface cleared
  // it.
  void* object = &session;
  EXPECT_EQ(session.QueryInterface("anything", &object), K8_E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
}

// ---- requests ----

TEST_F(K8Test, RequestIdsStartAtTwoAndNeverReachZero) {
  const int id = Ready();
  ASSERT_TRUE(sdk.Connect(id));
  // The counter holds the last id given, so 1 makes the next id 2.
  sdk.SetRequestCounter(1);
  IK8Message* request = sdk.CreateRequest(id, 5000);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(sdk.RequestData(id, request, nullptr), 2);
  EXPECT_EQ(sdk.RequestData(id, request, nullptr), 3);
  // The next id is INT32_MAX and the one after it is 1. Zero is left out because RequestData
  // returns it when no record is found, and negative ids never appear.
  sdk.SetRequestCounter(INT32_MAX - 1);
  EXPECT_EQ(sdk.RequestData(id, request, nullptr), INT32_MAX);
  EXPECT_EQ(sdk.RequestData(id, request, nullptr), 1);
  ASSERT_TRUE(server.WaitRequests(4, 10000));
  EXPECT_EQ(server.Requests()[3].requestId, 1);
  EXPECT_EQ(sdk.RequestData(id + 100, request, nullptr), 0);
  // RequestData does not take over the message: the same one was sent four times and is still the
  // test's to release.
  request->Release();
  // The echoed answers reach the record's connector.
  ASSERT_TRUE(sink.WaitData(4, 10000));
}

TEST_F(K8Test, RequestIdsStayPositiveAndDistinctAcrossTheWrapFromManyThreads) {
  // Four threads draw 400 ids each, 1600 together. The first 500 run up to INT32_MAX and the other
  // 1100 are 1 to 1100, so the wrap happens while the threads compete and no value may come twice.
  sdk.SetRequestCounter(INT32_MAX - 500);
  std::vector<int> ids[4];
  std::vector<std::thread> threads;
  for (auto& list : ids) {
    // Each thread fills only its own list, so the lists need no lock; they are read after the
    // join.
    threads.emplace_back([&] {
      for (int i = 0; i < 400; ++i) list.push_back(sdk.NextRequestId());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<int> seen;
  for (const auto& list : ids) {
    for (int id : list) {
      EXPECT_GT(id, 0);
      seen.insert(id);
    }
  }
  EXPECT_EQ(seen.size(), 1600u);
}

}  // namespace
}  // namespace nettest
