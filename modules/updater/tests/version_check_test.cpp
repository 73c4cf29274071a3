// The version check: version arithmetic, the silent update time, the server
// and proxy files, both server testers, and whole checks against the
// loopback update server.

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "libs/platform/thread.h"
#include "libs/platform/time.h"
#include "modules/updater/encrypt_xml_doc.h"
#include "modules/updater/server_tester.h"
#include "modules/updater/tests/test_support.h"
#include "modules/updater/update_obj.h"
#include "standins/servers/httpserver/http_server.h"
#include "standins/servers/updateserver/update_server.h"

namespace qx::test {
namespace {

// An update object with its protected operations open to the tests, a fixed
// random delay and a fixed "now".
class TestUpdateObj : public CUpdateObj {
 public:
  using CUpdateObj::CheckVersionImpl;
  using CUpdateObj::IsServerListUpdated;
  using CUpdateObj::LoadProxyInfo;
  using CUpdateObj::LoadServerConfig;
  using CUpdateObj::m_proxy;
  using CUpdateObj::m_vecServers;
  using CUpdateObj::SaveServerConfig;

  // Replaces the random choice with a known one and records the limit asked for. With m_nDelay 7,
  // a limit of 30 gives 7, while a limit of 0 or 1 gives 0.
  int RandomDelay(int delayTime) override {
    m_nAskedDelayTime = delayTime;
    return delayTime < 2 ? 0 : m_nDelay;
  }
  time_t Now() override { return m_tNow; }

  int m_nDelay = 0;
  // Stays at -1 until a delay is asked for, so a test can tell "never asked" from a limit of 0.
  int m_nAskedDelayTime = -1;
  time_t m_tNow = time(nullptr);
};

// No null check is needed, since unique_ptr calls its deleter only for a non-null pointer.
struct ReleaseObj {
  void operator()(CUpdateObj* obj) const { ReleaseAndWait(obj); }
};
using TestObjPtr = std::unique_ptr<TestUpdateObj, ReleaseObj>;

// Local time of today at hh:mm:ss.
time_t Today(int hour, int minute, int second = 0, int dayOffset = 0) {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // The day may run past the end of the month. mktime normalises it, so the 31st plus one becomes
  // the 1st of the next month.
  local.tm_mday += dayOffset;
  // Lets mktime work out daylight saving for the resulting day, which may differ from today's when
  // dayOffset crosses a change.
  local.tm_isdst = -1;
  return mktime(&local);
}

class VersionCheckTest : public UpdaterTest {};

TEST_F(VersionCheckTest, UpdateTypeTable) {
  // The first part that differs decides. From 5.3.9 to 5.4.0 the middle part rises, so the update
  // is minor although the last part falls. A lower first difference means no update, as from 6.0.0
  // to 5.9.9.
  struct Case {
    int installed[3];
    int offered[3];
    eUpdateType type;
  } cases[] = {
      {{5, 3, 9}, {5, 4, 0}, UPDATE_TYPE_MINOR},     {{5, 4, 0}, {5, 4, 1}, UPDATE_TYPE_BUILD},
      {{4, 9, 9}, {5, 0, 0}, UPDATE_TYPE_MANDATORY}, {{6, 0, 0}, {5, 9, 9}, UPDATE_TYPE_NONE},
      {{5, 4, 1}, {5, 4, 1}, UPDATE_TYPE_NONE},      {{5, 5, 0}, {5, 4, 9}, UPDATE_TYPE_NONE},
      {{5, 4, 2}, {5, 4, 1}, UPDATE_TYPE_NONE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareUpdateVersions(c.installed, c.offered), c.type) << c.offered[2];
}

TEST_F(VersionCheckTest, SilentUpdateTimeTable) {
  // The delay is in minutes, and the seconds of the start time are kept. 23:50:30 plus 20 gives
  // 00:10:30 the next day. 10:00 plus 7 gives 10:07, which lies inside 09:00 to 11:30, so the time
  // moves to the window's end and the delay is added again: 11:37. Values far out of range end at
  // midnight 366 days ahead.
  struct Case {
    int hour, minute;
    int delay;
    std::vector<SilentWindow> windows;
    time_t expected;
  } cases[] = {
      {23, 50, 20, {}, Today(0, 10, 30, 1)},
      {10, 0, 7, {{"09:00", "11:30"}}, Today(11, 37, 30)},
      {10, 0, 0, {}, Today(10, 0, 30)},
      // The second window moves m into the first, which is not checked again.
      {10, 0, 0, {{"10:30", "11:00"}, {"09:00", "10:15"}}, Today(10, 15, 30)},
      // A malformed window is ignored.
      {10, 0, 0, {{"9", "11:00"}, {"09:00", ""}}, Today(10, 0, 30)},
      // A window across midnight never matches.
      {23, 30, 0, {{"23:00", "01:00"}}, Today(23, 30, 30)},
      // Numbers beyond any clock: no overflow, and no time past a year ahead.
      {10, 0, 0, {{"0:0", "99999999:99999999"}}, Today(0, 0, 30, 366)},
      {10, 0, 2147483000, {}, Today(0, 0, 30, 366)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeSilentUpdateTime(Today(c.hour, c.minute, 30), c.delay, c.windows), c.expected)
        << c.hour << ":" << c.minute << " + " << c.delay;
  }
}

TEST_F(VersionCheckTest, ServerListUpdatedTable) {
  auto list = [](std::initializer_list<UP_SERVER_CFG> l) { return std::vector<UP_SERVER_CFG>(l); };
  const UP_SERVER_CFG a{"a.example", 80}, b{"b.example", 80}, a81{"a.example", 81}, A{"A.example", 80};
  // Order does not count, but repeats do: {a, a} against {a} is a change. Addresses are compared
  // with case, and the port is part of the entry. An empty received list is never a change, so it
  // cannot displace the servers already known.
  struct Case {
    std::vector<UP_SERVER_CFG> current, received;
    int updated;
  } cases[] = {
      {list({a, b}), list({b, a}), 0}, {list({a}), list({a, b}), 1},    {list({a, b}), list({}), 0},
      {list({a}), list({A}), 1},       {list({a}), list({a81}), 1},     {list({a, a}), list({a}), 1},
      {list({a}), list({a, a}), 1},    {list({a, a}), list({a, a}), 0}, {list({}), list({a}), 1},
  };
  // The folder is declared before the object, so it is destroyed after it and the object never
  // outlives its installation.
  InstallFolder dir;
  TestObjPtr obj(new TestUpdateObj);
  for (Case& c : cases) EXPECT_EQ(obj->IsServerListUpdated(c.current, c.received), c.updated);
}

TEST_F(VersionCheckTest, ProxyInfoTable) {
  struct Case {
    const char* file;
    UP_PROXY_CFG expected;
  } cases[] = {
      {"<u><Proxy enable=\"1\"><addr type=\"0\" IP=\"10.0.0.1\" port=\"1080\" username=\"u\" "
       "userpwd=\"p\"/></Proxy></u>",
       {UP_PROXY_SOCKS4, "10.0.0.1", 1080, "u", "p"}},
      {"<u><Proxy enable=\"1\"><addr type=\"2\" IP=\"10.0.0.1\" port=\"1080\"/></Proxy></u>",
       {UP_PROXY_SOCKS5, "10.0.0.1", 1080, "", ""}},
      {"<u><Proxy enable=\"1\"><addr type=\"1\" IP=\"10.0.0.1\" port=\"8080\"/></Proxy></u>",
       {UP_PROXY_HTTP, "10.0.0.1", 8080, "", ""}},
      {"<u><Proxy enable=\"1\"><addr IP=\"10.0.0.1\" port=\"8080\"/></Proxy></u>",
       {UP_PROXY_HTTP, "10.0.0.1", 8080, "", ""}},
      {"<u><Proxy enable=\"1\"><addr type=\"2\" IP=\"0.0.0.0\" port=\"1080\" username=\"u\"/></Proxy></u>",
       {}},
      {"<u><Proxy enable=\"0\"><addr type=\"2\" IP=\"10.0.0.1\" port=\"1080\"/></Proxy></u>", {}},
      {"<u><Proxy><addr type=\"2\" IP=\"10.0.0.1\" port=\"1080\"/></Proxy></u>", {}},
      {"<u><Proxy enable=\"1\"/></u>", {}},
      {"not xml", {}},
  };
  for (const Case& c : cases) {
    // A new folder and a new object for each case, so a proxy read in one row cannot hide a
    // failure in the next.
    InstallFolder dir;
    WriteText(dir / "config/ServerUser.xml", c.file);
    TestObjPtr obj(new TestUpdateObj);
    obj->LoadProxyInfo();
    EXPECT_EQ(obj->m_proxy, c.expected) << c.file;
  }
}

TEST_F(VersionCheckTest, ServerListIsSavedPlainOrEnciphered) {
  const std::vector<UP_SERVER_CFG> servers = {{"http://a.example", 80}, {"b.example/upd", 8080}};
  {
    // The folder's flag selects the form of the saved file: readable XML here, enciphered in the
    // second block. Both forms must load back to the same servers.
    InstallFolder dir(/*squashel=*/false);
    TestObjPtr obj(new TestUpdateObj);
    std::vector<UP_SERVER_CFG> list = servers;
    ASSERT_EQ(obj->SaveServerConfig(list), 1);
    // The exact text is compared. Addresses are written as given, with or without a scheme.
    EXPECT_EQ(ReadText(dir / "config/update_server.xml"),
              "<root>\n"
              "    <server type=\"http\" address=\"http://a.example\" port=\"80\" />\n"
              "    <server type=\"http\" address=\"b.example/upd\" port=\"8080\" />\n"
              "</root>\n");
    obj->LoadServerConfig();
    EXPECT_EQ(obj->m_vecServers, servers);
  }
  {
    InstallFolder dir(/*squashel=*/true);
    TestObjPtr obj(new TestUpdateObj);
    std::vector<UP_SERVER_CFG> list = servers;
    ASSERT_EQ(obj->SaveServerConfig(list), 1);
    // Searching backwards from position 0 looks at the first character only, so npos means that
    // the file does not begin as XML.
    EXPECT_EQ(ReadText(dir / "config/update_server.xml").rfind("<", 0), std::string::npos);
    obj->LoadServerConfig();
    obj->LoadServerConfig();  // appends
    // Two loads of two entries each give four, and the last is again the second server.
    ASSERT_EQ(obj->m_vecServers.size(), 4u);
    EXPECT_EQ(obj->m_vecServers[3], servers[1]);
  }
}

// The platform's clock, moved only by the tests' servers.
std::atomic<uint64_t> g_ticks{1000};
// A plain function, so its address can be given to SetTickSource. The counter is atomic because
// server handlers advance it while other threads read it.
uint64_t FakeTicks() {
  return g_ticks.load();
}

// Installs the fake ticks for as long as the object lives and hands the clock back at the end,
// even if the test fails. The count is not reset between tests, so only differences in time mean
// anything.
class FakeClock {
 public:
  FakeClock() { SetTickSource(&FakeTicks); }
  ~FakeClock() { SetTickSource(nullptr); }
  static void Advance(uint64_t ms) {
    g_ticks += ms;
    // Called after the addition, so that whoever reads the ticks on this notice sees the new time.
    TickSourceAdvanced();
  }
};

// One loopback server answering the flag file under several prefixes
// ("/a/update_flag.xml", ...), each after a delay on the fake clock.
class PrefixServer {
 public:
  PrefixServer() { EXPECT_TRUE(m_server.Start()); }
  // The delay costs no real time: the handler moves the fake clock before it answers. It has an
  // effect only while a FakeClock is alive.
  void Add(const std::string& prefix, uint64_t delayMs, HttpStandinReply reply) {
    // Delay and reply are captured by value, because the handler runs long after this call has
    // returned.
    m_server.Handle(prefix + "/update_flag.xml", [delayMs, reply](const HttpStandinRequest&) {
      FakeClock::Advance(delayMs);
      return reply;
    });
  }
  // All prefixes share one port. The prefix is part of the address, so the testers see them as
  // different servers.
  UP_SERVER_CFG Server(const std::string& prefix) { return {"http://127.0.0.1" + prefix, m_server.Port()}; }
  size_t Count(const std::string& path) {
    size_t n = 0;
    for (const HttpStandinRequest& r : m_server.Requests()) n += r.Path() == path;
    return n;
  }
  HttpStandinServer& Http() { return m_server; }

 private:
  HttpStandinServer m_server;
};

HttpStandinReply Flag() {
  return HttpStandinReply::Text(200, "<last_version ver=\"5.4.1\"/>", "text/xml");
}

// The request arrives and is recorded, but the client gets nothing back and must rely on its own
// time limit.
HttpStandinReply Silent() {
  HttpStandinReply r;
  r.noAnswer = true;
  return r;
}

TEST_F(VersionCheckTest, CurlTesterTakesTheFastestSuccessfulServer) {
  InstallFolder dir;  // its setting allows the plain-http test servers
  FakeClock clock;
  PrefixServer server;
  // The replies cost 300, 50 and 150 ms on the fake clock. The 404 is the quickest and wins, since
  // for this tester any completed answer counts.
  server.Add("/slow", 300, Flag());
  server.Add("/fast", 50, HttpStandinReply::Text(404, "not found"));  // content is not looked at
  server.Add("/middle", 150, Flag());
  CServerTester tester;
  tester.SetServers({server.Server("/slow"), server.Server("/fast"), server.Server("/middle")});
  tester.TestServers(5);
  EXPECT_EQ(tester.GetBestServer(), server.Server("/fast"));
  EXPECT_EQ(server.Count("/middle/update_flag.xml"), 1u);
}

// No FakeClock here, so the limit passed to TestServers runs on the real clock. The silent server
// comes first to show that it does not keep the live one from being found. When it is alone, the
// best server stays a default entry.
TEST_F(VersionCheckTest, CurlTesterBoundsAServerThatNeverAnswers) {
  InstallFolder dir;  // its setting allows the plain-http test servers
  PrefixServer server;
  server.Add("/dead", 0, Silent());
  server.Add("/live", 0, Flag());
  CServerTester tester;
  tester.SetServers({server.Server("/dead"), server.Server("/live")});
  tester.TestServers(1);
  EXPECT_EQ(tester.GetBestServer(), server.Server("/live"));

  CServerTester none;
  none.SetServers({server.Server("/dead")});
  none.TestServers(1);
  EXPECT_EQ(none.GetBestServer(), UP_SERVER_CFG());
}

TEST_F(VersionCheckTest, FlagReplyAndTesterUrlTables) {
  // The text has to begin with the last_version element. A line break in front of it or after its
  // name is accepted, but a leading blank, an XML declaration or a name cut short is not.
  struct Reply {
    const char* text;
    bool accepted;
  } replies[] = {
      {"<last_version ver=\"5.4.1\"/>", true},
      {"<last_version\r\n ver=\"5.4.1\"/>", true},
      {"\r\n<last_version/>", true},
      {" <last_version/>", false},
      {"<?xml version=\"1.0\"?><last_version/>", false},
      {"<html><body>404 Not Found</body></html>", false},
      {"<last_versio", false},
      {"", false},
  };
  for (const Reply& r : replies) EXPECT_EQ(IsFlagReply(r.text), r.accepted) << r.text;

  struct Url {
    const char* address;
    int port;
    const char* url;
  } urls[] = {
      {"Update.Example.com", 80, "https://update.example.com:80/update_flag.xml"},
      {"127.0.0.1:8080/Upd", 81, "https://127.0.0.1:8080/Upd/update_flag.xml"},
      {"127.0.0.1/Upd", 8080, "https://127.0.0.1:8080/Upd/update_flag.xml"},
      {"HTTP://Host/x", 80, "http://host:80/x/update_flag.xml"},
      {"https://host", 443, "https://host:443/update_flag.xml"},
  };
  for (const Url& u : urls) EXPECT_EQ(TesterUrl(u.address, u.port), u.url) << u.address;
}

TEST_F(VersionCheckTest, HttpTesterTakesTheFirstFlagReplyAndPassesADeadFirstServer) {
  InstallFolder dir;  // its setting allows the plain-http test servers
  PrefixServer server;
  server.Add("/dead", 0, Silent());
  server.Add("/Upd", 0, Flag());
  CWinINetSvrTester tester;
  tester.SetServers({server.Server("/dead"), server.Server("/Upd")});
  tester.TestServers(30);
  EXPECT_EQ(tester.GetBestServer(), server.Server("/Upd"));
  // Without this flag the header checks would pass unnoticed if the expected request had never
  // been made.
  bool seen = false;
  for (const HttpStandinRequest& r : server.Http().Requests()) {
    if (r.Path() != "/Upd/update_flag.xml") continue;
    seen = true;
    EXPECT_EQ(r.Header("User-Agent"), "SeavoUpdate");
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(Logger().Count(20000, "升级服务最优站点测试线程返回:0"), 1);
  // This is the line that the time-out test below expects, so its absence shows that the tester
  // ended on a reply and not on its limit.
  EXPECT_EQ(Logger().Count(40000, "升级服务测试最优站点超时"), 0);
}

TEST_F(VersionCheckTest, HttpTesterRejectsOtherRepliesAndTestsTenServersAtMost) {
  InstallFolder dir;  // its setting allows the plain-http test servers
  PrefixServer server;
  server.Add("/decl", 0, HttpStandinReply::Text(200, "<?xml version=\"1.0\"?><last_version/>"));
  server.Add("/page", 0, HttpStandinReply::Text(404, "<html>404</html>"));
  CWinINetSvrTester rejecting;
  // The first reply has status 200 but begins with an XML declaration, the second is an error
  // page, and no handler was added for the third. None of them is a flag file, so no server is
  // chosen.
  rejecting.SetServers({server.Server("/decl"), server.Server("/page"), server.Server("/missing")});
  rejecting.TestServers(30);
  EXPECT_EQ(rejecting.GetBestServer(), UP_SERVER_CFG());
  EXPECT_EQ(Logger().Count(40000, "升级服务测试最优站点超时"), 0) << "all workers ended: no time-out";

  std::vector<UP_SERVER_CFG> eleven;
  // The servers are numbered 0 to 10, so with a limit of ten the last one, /s10, must not be
  // asked.
  for (int i = 0; i < 11; ++i) {
    server.Add("/s" + std::to_string(i), 0, Flag());
    eleven.push_back(server.Server("/s" + std::to_string(i)));
  }
  // Drops the requests of the rejecting tester, so that the wait for ten below counts only those
  // of the second one.
  server.Http().ClearRequests();
  CWinINetSvrTester tester;
  tester.SetServers(eleven);
  tester.TestServers(30);
  EXPECT_NE(tester.GetBestServer(), UP_SERVER_CFG());
  // The tester may settle on the first good reply while other requests are still on their way. All
  // ten have to arrive before the count for /s10 means anything.
  ASSERT_TRUE(server.Http().WaitRequests(10, 30000));
  EXPECT_EQ(server.Count("/s10/update_flag.xml"), 0u);
}

TEST_F(VersionCheckTest, HttpTesterTimeOutLeavesNoBestServer) {
  InstallFolder dir;  // its setting allows the plain-http test servers
  FakeClock clock;
  PrefixServer server;
  server.Add("/dead", 0, Silent());
  CWinINetSvrTester tester;
  tester.SetServers({server.Server("/dead")});
  // Holds the id of the testing thread. Zero means that it has not started yet, and the loop below
  // waits for that to change.
  std::atomic<DWORD> waiter{0};
  // TestServers blocks until the fake clock moves, and only this thread moves it, so the call
  // needs a thread of its own.
  std::thread test([&] {
    waiter = GetCurrentThreadId();
    tester.TestServers(5);
  });
  while (waiter.load() == 0) std::this_thread::yield();
  ASSERT_TRUE(server.Http().WaitRequests(1, 30000));
  // The clock may move only once the tester is in its timed wait. If it jumped earlier, the limit
  // would be counted from the later time and would never be reached.
  ASSERT_TRUE(AwaitTimedWait(waiter.load(), 30000));
  // The limit of 5 is in seconds, so 5000 ms reaches it exactly.
  FakeClock::Advance(5000);
  test.join();
  EXPECT_EQ(tester.GetBestServer(), UP_SERVER_CFG());
  EXPECT_EQ(Logger().Count(40000, "升级服务测试最优站点超时:258"), 1);
  EXPECT_EQ(Logger().Count(40000, "升级服务关闭最优站点测试线程"), 1);
  // The time-out ended the test but not the request, which the silent server still holds.
  server.Http().Stop();  // the worker still waiting gives up
}

// An installation and an update server for whole checks.
class CheckFixture {
 public:
  explicit CheckFixture(const InstallFolder& dir) : m_dir(dir) {
    // The server starts first, because Self() needs its port for the server list.
    EXPECT_TRUE(server.Start(root.Path()));
    WriteServers({Self()});
    WriteText(dir / "config/update.xml", "<update sysversion=\"5.4.0\"/>");
  }
  UP_SERVER_CFG Self() const { return {"http://127.0.0.1", server.Port()}; }
  void WriteServers(const std::vector<UP_SERVER_CFG>& servers) {
    std::string xml = "<root>";
    for (const UP_SERVER_CFG& s : servers)
      xml += "<server address=\"" + s.strAddress + "\" port=\"" + std::to_string(s.nPort) + "\"/>";
    WriteText(m_dir / "config/update_server.xml", xml + "</root>");
  }
  void Flag(const std::string& xml) { root.Write("update_flag.xml", xml); }
  // Flag-file downloads (the testers' requests carry their user agent).
  size_t FlagDownloads() {
    size_t n = 0;
    for (const HttpStandinRequest& r : server.Requests())
      n += r.Path() == "/update_flag.xml" && r.Header("User-Agent").empty();
    return n;
  }
  // Runs a whole check through the public call and waits for its worker. The wait is an EXPECT, so
  // after a time-out the failure is recorded and the present result is still returned.
  eUpdateType Check(TestUpdateObj* obj) {
    obj->CheckVersion();
    EXPECT_TRUE(WaitState(obj, UPDATE_STATE_CHECKED));
    return obj->CheckVersionResult();
  }

  // The folder is declared before the server that reads from it, so it is removed only after the
  // server is gone.
  TempFolder root;
  UpdateServerStandin server;

 private:
  // A reference, so the InstallFolder has to outlive the fixture. The tests declare it first.
  const InstallFolder& m_dir;
};

TEST_F(VersionCheckTest, BuildUpdateWithSilentTimeAndConfigFlag) {
  InstallFolder dir;
  CheckFixture fx(dir);
  fx.Flag(
      "<last_version ver=\"5.4.1\" UseConfigUpdate=\"1\" DelayTime=\"30\">"
      "<forbidden_time start=\"09:00\" end=\"11:30\"/></last_version>");
  TestObjPtr obj(new TestUpdateObj);
  // The expected time follows from these two values. 10:00:12 plus 7 minutes is 10:07:12, inside
  // the forbidden window, so it moves to 11:30 plus 7 minutes and keeps the 12 seconds: 11:37:12.
  obj->m_tNow = Today(10, 0, 12);
  obj->m_nDelay = 7;
  EXPECT_EQ(fx.Check(obj.get()), UPDATE_TYPE_BUILD);
  // The DelayTime of the flag file reaches RandomDelay unchanged as the limit, although the delay
  // used is 7.
  EXPECT_EQ(obj->m_nAskedDelayTime, 30);
  EXPECT_EQ(obj->GetSilentUpdateTime(), Today(11, 37, 12));
  EXPECT_EQ(obj->IsUseConfigUpdate(), 1);
  int installed[3], offered[3];
  obj->GetVersions(installed, offered);
  EXPECT_EQ(std::vector<int>(installed, installed + 3), std::vector<int>({5, 4, 0}));
  EXPECT_EQ(std::vector<int>(offered, offered + 3), std::vector<int>({5, 4, 1}));
  EXPECT_FALSE(Exists(dir / "temp_update_flag.xml"));
  // The tester's own request for the same path is not counted, so this shows that the check
  // fetched the flag file once more for itself.
  EXPECT_EQ(fx.FlagDownloads(), 1u);
  EXPECT_EQ(Logger().Count(20000, "GetBestServer：http://127.0.0.1"), 1);
}

TEST_F(VersionCheckTest, CheckResultTable) {
  // Without an installed list, 5.4.1 is offered as a minor update. A list that exists but has no
  // root, or only a two-part version, gives none. Of the flag files without a usable version, only
  // the two with an expected log line report an error.
  struct Case {
    const char* flag;
    const char* installed;  // NULL: no installed list
    eUpdateType type;
    const char* log;  // an error line expected, or NULL
  } cases[] = {
      // flag file as downloaded (the tester is answered "<last_version/>")
      {"<last_version ver=\"6.0.0\"/>", "<update sysversion=\"5.4.0\"/>", UPDATE_TYPE_MANDATORY, nullptr},
      {"<last_version ver=\"5.5.0\"/>", "<update sysversion=\"5.4.0\"/>", UPDATE_TYPE_MINOR, nullptr},
      {"<last_version ver=\"5.4.0\"/>", "<update sysversion=\"5.4.0\"/>", UPDATE_TYPE_NONE, nullptr},
      {"<last_version ver=\"5.2\"/>", "<update sysversion=\"5.4.0\"/>", UPDATE_TYPE_NONE, nullptr},
      {"<last_version ver=\"5.4.1\"/>", nullptr, UPDATE_TYPE_MINOR, nullptr},
      {"<last_version ver=\"5.4.1\"/>", "<update sysversion=\"5.4\"/>", UPDATE_TYPE_NONE, nullptr},
      {"<last_version ver=\"5.4.1\"/>", "<!-- no root -->", UPDATE_TYPE_NONE, nullptr},
      // The tester takes the reply; the download that follows is no flag file.
      {"<!-- no root -->", "<update sysversion=\"5.4.0\"/>", UPDATE_TYPE_NONE, "旗标文件错误"},
      {"<last_version ver=\"5.4.1\">", "<update sysversion=\"5.4.0\"/>", UPDATE_TYPE_NONE,
       "升级服务未获得到旗标文件"},
      // An error page reads as a flag file without a version.
      {"<html><body>404</body></html>", "<update sysversion=\"5.4.0\"/>", UPDATE_TYPE_NONE, nullptr},
  };
  for (const Case& c : cases) {
    InstallFolder dir;
    CheckFixture fx(dir);
    const std::string flag = c.flag;
    // One path gives two answers, told apart by the user agent. The tester gets an acceptable flag
    // and chooses this server, so the row's text reaches only the download that follows.
    fx.server.Http().Handle("/update_flag.xml", [flag](const HttpStandinRequest& r) {
      const bool tester = r.Header("User-Agent") == "SeavoUpdate";
      return HttpStandinReply::Text(200, tester ? "<last_version/>" : flag);
    });
    if (c.installed) {
      WriteText(dir / "config/update.xml", c.installed);
    } else {
      // The fixture has already written an installed list, so the row without one has to remove
      // it.
      std::filesystem::remove(dir / "config/update.xml");
    }
    // The log counts below are exact, so lines from earlier rows must go first.
    Logger().Clear();
    TestObjPtr obj(new TestUpdateObj);
    // Read before the check, because results of none and mandatory must leave this time as it was.
    const time_t constructed = obj->GetSilentUpdateTime();
    obj->m_tNow = Today(3, 0);
    EXPECT_EQ(fx.Check(obj.get()), c.type) << c.flag;
    const bool silent = c.type == UPDATE_TYPE_MINOR || c.type == UPDATE_TYPE_BUILD;
    // The flag files set no delay and no forbidden window, so a minor or build update gives the
    // fixed time itself, 03:00.
    EXPECT_EQ(obj->GetSilentUpdateTime(), silent ? Today(3, 0) : constructed) << c.flag;
    if (c.log) {
      EXPECT_EQ(Logger().Count(40000, c.log), 1) << c.log;
    }
    EXPECT_FALSE(Exists(dir / "temp_update_flag.xml"));
  }
}

TEST_F(VersionCheckTest, ADeadFirstServerIsPassedOver) {
  InstallFolder dir;
  CheckFixture fx(dir);
  HttpStandinServer dead;
  ASSERT_TRUE(dead.Start());
  // Every path stays unanswered, so the tester meets silence whatever it asks for.
  dead.SetDefault([](const HttpStandinRequest&) { return Silent(); });
  fx.WriteServers({{"http://127.0.0.1", dead.Port()}, fx.Self()});
  fx.Flag("<last_version ver=\"5.4.1\"/>");
  TestObjPtr obj(new TestUpdateObj);
  EXPECT_EQ(fx.Check(obj.get()), UPDATE_TYPE_BUILD);
  // Stopped by hand before the scope ends. The object is destroyed before this server, and its
  // release should not have to wait for a request still held here.
  dead.Stop();
}

}  // namespace
}  // namespace qx::test
