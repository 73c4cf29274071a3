// File downloads over HTTP and FTP from the test's own loopback servers:
// progress and completion, lengths, failures mid-file, stop and restart,
// several URLs and downloads at once, targets that cannot be written, and
// the engine's frame closing with a download in flight.

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"
#include "modules/network/http/download_connector.h"
#include "modules/network/http/http_engine.h"
#include "modules/network/http/tests/http_test_support.h"
#include "standins/host/host.h"
#include "standins/servers/httpserver/http_server.h"
#include "standins/servers/httpserver/peer_process.h"

namespace httptest {
namespace {

namespace fs = std::filesystem;
using qx::HttpStandinReply;
using qx::HttpStandinRequest;

constexpr int kWaitMs = 20000;

struct Report {
  int percent;
  double speed;
  int status;
};

// The callback has no context argument: one process-wide log.
class ReportLog {
 public:
  void Add(const Report& report) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_reports.push_back(report);
    }
    m_changed.notify_all();
  }
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reports;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_reports.clear();
  }
  // True once `count` reports have ended a run (status non-zero or percent 100).
  bool WaitEnds(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return Ends() >= count; });
  }
  // True once a progress report has arrived.
  bool WaitProgress(int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return !m_reports.empty(); });
  }

 private:
  size_t Ends() const {
    return std::count_if(m_reports.begin(), m_reports.end(),
                         [](const Report& r) { return r.status != 0 || r.percent == 100; });
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Report> m_reports;  // guarded by m_lock
};

ReportLog& Log() {
  static ReportLog log;
  return log;
}

void Record(int percent, double speed, int status) {
  Log().Add({percent, speed, status});
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = qx::PatternByte(i);
  return bytes;
}

// Names in the folder (temporary files included).
std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Checks a finished run: progress reports (status 0, percent below 100,
// never falling) and then exactly one (100, speed, 0).
void ExpectCompletedRun(const std::vector<Report>& reports, bool lengthKnown) {
  ASSERT_FALSE(reports.empty());
  for (size_t i = 0; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].status, 0) << i;
    EXPECT_LT(reports[i].percent, 100) << i;
    if (!lengthKnown) {
      EXPECT_EQ(reports[i].percent, 0) << i;
    }
    if (i > 0) {
      EXPECT_GE(reports[i].percent, reports[i - 1].percent) << i;
    }
    EXPECT_TRUE(std::isfinite(reports[i].speed) && reports[i].speed > 0) << i;
  }
  EXPECT_EQ(reports.back().percent, 100);
  EXPECT_EQ(reports.back().status, 0);
  EXPECT_TRUE(std::isfinite(reports.back().speed));
}

class DownloadTest : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    Log().Clear();
    ASSERT_TRUE(m_server.Start());
  }
  void TearDown() override {
    m_manager.Teardown();
    HttpTest::TearDown();
  }
  std::string Target(const std::string& name = "file.bin") { return m_folder / name; }
  std::string Url(const std::string& path) { return m_server.BaseUrl() + path; }
  void Serve(const std::string& path, HttpStandinReply reply) {
    m_server.Handle(path, [reply](const HttpStandinRequest&) { return reply; });
  }
  static HttpStandinReply Sized(uint64_t size) {
    HttpStandinReply reply;
    reply.generatedSize = size;
    return reply;
  }
  // Starts a download of the URLs and waits for the end of its run.
  std::vector<Report> Download(const std::vector<std::string>& urls, const std::string& target) {
    CDownloadConnector* download = m_manager.CreateDownload();
    EXPECT_EQ(m_manager.StartDownload(download, urls, target, &Record), 1);
    EXPECT_TRUE(Log().WaitEnds(1, kWaitMs));
    // Waits for every worker of the run, so nothing is reported late.
    m_manager.ReleaseDownload(download);
    m_manager.Teardown();
    return Log().Reports();
  }

  qx::test::TempFolder m_folder;
  qx::HttpStandinServer m_server;
  CDownloadConnectorManager m_manager;
};

// A download over https follows a redirect to another https address but
// never one to plain http: that URL fails to open and nothing is written.
TEST_F(DownloadTest, AnHttpsDownloadDoesNotFollowARedirectToHttp) {
  qx::HttpStandinServer tls;
  const qx::HttpStandinServer::TlsFiles files{Certificates().serverCert, Certificates().serverKey};
  ASSERT_TRUE(tls.Start(&files));
  qx::HttpEngine::SetCaFile(Certificates().caFile);
  Serve("/plain", Sized(200000));
  const std::string plain = Url("/plain");
  tls.Handle("/down", [plain](const HttpStandinRequest&) { return HttpStandinReply::Redirect(302, plain); });
  tls.Handle("/moved", [](const HttpStandinRequest&) { return HttpStandinReply::Redirect(302, "/file"); });
  HttpStandinReply file;
  file.generatedSize = 200000;
  tls.Handle("/file", [file](const HttpStandinRequest&) { return file; });

  std::vector<Report> reports = Download({tls.BaseUrl() + "/down"}, Target("down.bin"));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().status, DOWNLOAD_STATUS_OPEN_FAILED);
  EXPECT_TRUE(m_server.Requests().empty());
  EXPECT_FALSE(std::filesystem::exists(Target("down.bin")));

  Log().Clear();
  reports = Download({tls.BaseUrl() + "/moved"}, Target("moved.bin"));
  ExpectCompletedRun(reports, true);
  EXPECT_EQ(std::filesystem::file_size(Target("moved.bin")), 200000u);
}

TEST_F(DownloadTest, HttpProgressThenCompletionAndTheFile) {
  Serve("/file", Sized(300000));
  const std::vector<Report> reports = Download({Url("/file")}, Target());
  ExpectCompletedRun(reports, true);
  EXPECT_GT(reports.size(), 2u);
  EXPECT_EQ(qx::test::ReadText(Target()), Pattern(300000));
  EXPECT_EQ(Files(m_folder.Path()), std::vector<std::string>{"file.bin"});
  ASSERT_EQ(m_server.Requests().size(), 1u);
  const HttpStandinRequest request = m_server.Requests()[0];
  EXPECT_EQ(request.Header("Accept"), "*/*");
  EXPECT_EQ(request.Header("Pragma"), "no-cache");
  EXPECT_EQ(request.Header("User-Agent").substr(0, 5), "Agent");
}

TEST_F(DownloadTest, UrlsWithSpacesAndGbkGoOutEscaped) {
  m_server.SetDefault([](const HttpStandinRequest&) { return Sized(200000); });
  ExpectCompletedRun(Download({Url("/a b/中.bin")}, Target()), true);
  ASSERT_EQ(m_server.Requests().size(), 1u);
  EXPECT_EQ(m_server.Requests()[0].target, "/a%20b/%D6%D0.bin");
}

TEST_F(DownloadTest, LengthsThatAreRefusedOrAccepted) {
  HttpStandinReply chunked = Sized(150000);
  chunked.chunked = true;
  chunked.chunkSize = 10000;
  HttpStandinReply noLength = Sized(120000);
  noLength.length = HttpStandinReply::Length::kNone;
  struct Case {
    const char* name;
    HttpStandinReply reply;
    int status;           // of the last report
    const char* content;  // expected target: NULL none, "" empty, "pattern" the body
  };
  const Case cases[] = {
      {"just too small", Sized(102399), DOWNLOAD_STATUS_REFUSED, nullptr},
      {"smallest accepted", Sized(102400), 0, "pattern"},
      {"chunked", chunked, 0, "pattern"},
      {"no length", noLength, 0, "pattern"},
      {"empty", HttpStandinReply::Text(200, "", ""), 0, ""},
  };
  for (const Case& c : cases) {
    Log().Clear();
    Serve("/len", c.reply);
    const std::string target = Target(std::string("len-") + std::to_string(&c - cases));
    const std::vector<Report> reports = Download({Url("/len")}, target);
    ASSERT_FALSE(reports.empty()) << c.name;
    EXPECT_EQ(reports.back().status, c.status) << c.name;
    if (c.status == 0) {
      ExpectCompletedRun(reports, c.reply.length == HttpStandinReply::Length::kExact && !c.reply.chunked);
    }
    if (!c.content) {
      EXPECT_FALSE(qx::test::Exists(target)) << c.name;
    } else {
      const uint64_t size = c.reply.generatedSize;
      EXPECT_EQ(qx::test::ReadText(target), *c.content ? Pattern(size) : std::string()) << c.name;
    }
  }
  EXPECT_EQ(Files(m_folder.Path()).size(), 4u);  // no temporary file left
}

TEST_F(DownloadTest, FailuresLeaveNoFileAndKeepAnOldOne) {
  HttpStandinReply cut = Sized(400000);
  cut.closeAfter = 200000;
  HttpStandinReply lying = Sized(200000);
  lying.length = HttpStandinReply::Length::kCustom;
  lying.customLength = "400000";
  lying.close = true;
  struct Case {
    const char* name;
    HttpStandinReply reply;
    int status;
  };
  const Case cases[] = {
      {"not found", HttpStandinReply::Text(404, "missing"), DOWNLOAD_STATUS_OPEN_FAILED},
      {"server error", HttpStandinReply::Text(500, "broken"), DOWNLOAD_STATUS_OPEN_FAILED},
      {"closed mid-file", cut, DOWNLOAD_STATUS_READ_FAILED},
      {"length longer than the body", lying, DOWNLOAD_STATUS_READ_FAILED},
  };
  for (const Case& c : cases) {
    Log().Clear();
    Serve("/bad", c.reply);
    qx::test::WriteText(Target(), "old");
    const std::vector<Report> reports = Download({Url("/bad")}, Target());
    ASSERT_FALSE(reports.empty()) << c.name;
    EXPECT_EQ(reports.back().status, c.status) << c.name;
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](const Report& r) { return r.status != 0; }), 1)
        << c.name;
    EXPECT_EQ(qx::test::ReadText(Target()), "old") << c.name;
    EXPECT_EQ(Files(m_folder.Path()), std::vector<std::string>{"file.bin"}) << c.name;
  }
  // A server that is not there.
  Log().Clear();
  const std::vector<Report> refused = Download({"http://127.0.0.1:1/x"}, Target("none"));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].status, DOWNLOAD_STATUS_OPEN_FAILED);
  EXPECT_FALSE(qx::test::Exists(Target("none")));
}

TEST_F(DownloadTest, ATargetThatCannotBeWrittenIsRefused) {
  Serve("/file", Sized(200000));
  qx::test::WriteText(Target("plain"), "a file, not a folder");
  for (const std::string& target : {Target("missing/file.bin"), Target("plain/file.bin")}) {
    Log().Clear();
    const std::vector<Report> reports = Download({Url("/file")}, target);
    ASSERT_EQ(reports.size(), 1u) << target;
    EXPECT_EQ(reports[0].status, DOWNLOAD_STATUS_REFUSED) << target;
  }
  EXPECT_EQ(Files(m_folder.Path()), std::vector<std::string>{"plain"});
}

TEST_F(DownloadTest, AFullDiskLeavesNoFile) {
  Serve("/file", Sized(300000));
  // Files of this process may not grow past 100000 bytes for a while.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldSignal = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::vector<Report> reports = Download({Url("/file")}, Target());
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldSignal);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().status, DOWNLOAD_STATUS_REFUSED);
  EXPECT_TRUE(Files(m_folder.Path()).empty());
}

TEST_F(DownloadTest, StopEndsTheRunWithoutAReportOrAFile) {
  auto gate = std::make_shared<qx::HttpStandinGate>();
  HttpStandinReply slow = Sized(400000);
  slow.gate = gate;
  slow.gateAfter = 150000;
  Serve("/slow", slow);
  CDownloadConnector* download = m_manager.CreateDownload();
  ASSERT_EQ(m_manager.StartDownload(download, {Url("/slow")}, Target(), &Record), 1);
  ASSERT_TRUE(gate->WaitReached(kWaitMs));
  ASSERT_TRUE(Log().WaitProgress(kWaitMs));
  ASSERT_EQ(m_manager.StopDownload(download), 1);
  download->StopWorkers(false);
  gate->Open();
  m_manager.Teardown();
  for (const Report& report : Log().Reports()) {
    EXPECT_EQ(report.status, 0);
    EXPECT_LT(report.percent, 100);
  }
  EXPECT_TRUE(Files(m_folder.Path()).empty());

  // Started again, the download fetches the whole file.
  Log().Clear();
  Serve("/slow", Sized(400000));
  ASSERT_EQ(m_manager.StartDownload(download, {Url("/slow")}, Target(), &Record), 1);
  ASSERT_TRUE(Log().WaitEnds(1, kWaitMs));
  ExpectCompletedRun(Log().Reports(), true);
  EXPECT_EQ(qx::test::ReadText(Target()), Pattern(400000));
}

TEST_F(DownloadTest, ANewRunSupersedesTheOldOneWithoutHarmingItsFile) {
  auto gate = std::make_shared<qx::HttpStandinGate>();
  HttpStandinReply slow = Sized(400000);
  slow.gate = gate;
  slow.gateAfter = 150000;
  Serve("/slow", slow);
  Serve("/fast", Sized(250000));
  CDownloadConnector* download = m_manager.CreateDownload();
  ASSERT_EQ(m_manager.StartDownload(download, {Url("/slow")}, Target(), &Record), 1);
  ASSERT_TRUE(gate->WaitReached(kWaitMs));
  ASSERT_TRUE(Log().WaitProgress(kWaitMs));
  ASSERT_EQ(m_manager.StartDownload(download, {Url("/fast")}, Target(), &Record), 1);
  ASSERT_TRUE(Log().WaitEnds(1, kWaitMs));
  EXPECT_EQ(qx::test::ReadText(Target()), Pattern(250000));
  // Whatever the old worker still does, it removes only its own file.
  gate->Open();
  m_manager.Teardown();
  EXPECT_EQ(qx::test::ReadText(Target()), Pattern(250000));
  EXPECT_EQ(Files(m_folder.Path()), std::vector<std::string>{"file.bin"});
  const std::vector<Report> reports = Log().Reports();
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](const Report& r) { return r.percent == 100; }),
            1);
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](const Report& r) { return r.status != 0; }), 0);
}

TEST_F(DownloadTest, OfSeveralUrlsTheFirstThatOpensWins) {
  auto gate = std::make_shared<qx::HttpStandinGate>();
  HttpStandinReply held;
  held.noAnswer = true;
  held.gate = gate;
  Serve("/held", held);
  Serve("/good", Sized(200000));
  Serve("/missing", HttpStandinReply::Text(404, "missing"));

  // A URL that fails first does not hide the one that works.
  std::vector<Report> reports =
      Download({"http://127.0.0.1:1/dead", Url("/missing"), Url("/good")}, Target("a"));
  ExpectCompletedRun(reports, true);
  EXPECT_EQ(qx::test::ReadText(Target("a")), Pattern(200000));

  // A URL that never answers loses to one that does, and gives up.
  Log().Clear();
  reports = Download({Url("/held"), Url("/good")}, Target("b"));
  ExpectCompletedRun(reports, true);
  EXPECT_EQ(qx::test::ReadText(Target("b")), Pattern(200000));

  // When every URL fails, the failure is told once.
  Log().Clear();
  reports = Download({"http://127.0.0.1:1/dead", Url("/missing")}, Target("c"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status, DOWNLOAD_STATUS_OPEN_FAILED);
  gate->Open();
  EXPECT_EQ(Files(m_folder.Path()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(DownloadTest, EmptyUrlsEndWithoutAReport) {
  CDownloadConnector* download = m_manager.CreateDownload();
  ASSERT_EQ(m_manager.StartDownload(download, {"", ""}, Target(), &Record), 1);
  download->StopWorkers(true);
  ASSERT_EQ(m_manager.StartDownload(download, {}, Target(), &Record), 1);
  m_manager.Teardown();
  EXPECT_TRUE(Log().Reports().empty());
  EXPECT_TRUE(Files(m_folder.Path()).empty());
}

TEST_F(DownloadTest, SeveralDownloadsAtOnce) {
  for (int i = 0; i < 4; ++i) Serve("/f" + std::to_string(i), Sized(150000 + 10000 * i));
  for (int i = 0; i < 4; ++i) {
    CDownloadConnector* download = m_manager.CreateDownload();
    ASSERT_EQ(m_manager.StartDownload(download, {Url("/f" + std::to_string(i))}, Target(std::to_string(i)),
                                      &Record),
              1);
  }
  ASSERT_TRUE(Log().WaitEnds(4, kWaitMs));
  m_manager.Teardown();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(qx::test::ReadText(Target(std::to_string(i))), Pattern(150000 + 10000 * i));
  const std::vector<Report> reports = Log().Reports();
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](const Report& r) { return r.percent == 100; }),
            4);
  EXPECT_EQ(Files(m_folder.Path()).size(), 4u);
}

TEST_F(DownloadTest, AReleasedDownloadReportsNoMore) {
  auto gate = std::make_shared<qx::HttpStandinGate>();
  HttpStandinReply slow = Sized(400000);
  slow.gate = gate;
  slow.gateAfter = 150000;
  Serve("/slow", slow);
  CDownloadConnector* download = m_manager.CreateDownload();
  ASSERT_EQ(m_manager.StartDownload(download, {Url("/slow")}, Target(), &Record), 1);
  ASSERT_TRUE(gate->WaitReached(kWaitMs));
  EXPECT_EQ(m_manager.ReleaseDownload(download), 1);
  const size_t before = Log().Reports().size();
  gate->Open();
  m_manager.Teardown();
  EXPECT_EQ(Log().Reports().size(), before);
  // A released download is no longer the caller's.
  EXPECT_EQ(m_manager.ReleaseDownload(download), 0);
  EXPECT_EQ(m_manager.StartDownload(download, {Url("/slow")}, Target(), &Record), 0);
  EXPECT_EQ(m_manager.StopDownload(download), 0);
  EXPECT_TRUE(Files(m_folder.Path()).empty());
}

// FTP: one pyftpdlib server for the whole suite.
class FtpDownloadTest : public DownloadTest {
 protected:
  static void SetUpTestSuite() {
    s_root = new qx::test::TempFolder();
    std::ofstream(*s_root / "file.bin", std::ios::binary) << Pattern(300000);
    std::ofstream(*s_root / "empty.bin", std::ios::binary);
    std::ofstream(*s_root / "cut-file.bin", std::ios::binary) << Pattern(600000);
    std::ofstream(*s_root / "hold-file.bin", std::ios::binary) << Pattern(600000);
    std::ofstream(*s_root / "small.bin", std::ios::binary) << "tiny";
    s_ftp = new qx::FtpStandin();
    s_started = s_ftp->Start(s_root->Path(), "user", "secret");
  }
  static void TearDownTestSuite() {
    delete s_ftp;
    delete s_root;
  }
  void SetUp() override {
    DownloadTest::SetUp();
    ASSERT_TRUE(s_started);
  }
  static qx::test::TempFolder* s_root;
  static qx::FtpStandin* s_ftp;
  static bool s_started;
};
qx::test::TempFolder* FtpDownloadTest::s_root = nullptr;
qx::FtpStandin* FtpDownloadTest::s_ftp = nullptr;
bool FtpDownloadTest::s_started = false;

TEST_F(FtpDownloadTest, ProgressThenCompletionAndTheFile) {
  const std::vector<Report> reports = Download({s_ftp->Url("file.bin")}, Target());
  ExpectCompletedRun(reports, true);
  EXPECT_GT(reports.size(), 2u);
  EXPECT_EQ(qx::test::ReadText(Target()), Pattern(300000));
  // FTP takes small files too.
  Log().Clear();
  ExpectCompletedRun(Download({s_ftp->Url("small.bin")}, Target("small")), true);
  EXPECT_EQ(qx::test::ReadText(Target("small")), "tiny");
  EXPECT_EQ(Files(m_folder.Path()), (std::vector<std::string>{"file.bin", "small"}));
}

TEST_F(FtpDownloadTest, FailuresLeaveNoFile) {
  struct Case {
    std::string url;
    int status;
  };
  const Case cases[] = {
      {s_ftp->Url("empty.bin"), DOWNLOAD_STATUS_OPEN_FAILED},
      {s_ftp->Url("missing.bin"), DOWNLOAD_STATUS_OPEN_FAILED},
      {"ftp://user:wrong@127.0.0.1:" + std::to_string(s_ftp->Port()) + "/file.bin",
       DOWNLOAD_STATUS_OPEN_FAILED},
      {s_ftp->Url("cut-file.bin"), DOWNLOAD_STATUS_READ_FAILED},
  };
  for (const Case& c : cases) {
    Log().Clear();
    const std::vector<Report> reports = Download({c.url}, Target());
    ASSERT_FALSE(reports.empty()) << c.url;
    EXPECT_EQ(reports.back().status, c.status) << c.url;
    EXPECT_TRUE(Files(m_folder.Path()).empty()) << c.url;
  }
}

TEST_F(FtpDownloadTest, StopAndStartAgain) {
  CDownloadConnector* download = m_manager.CreateDownload();
  ASSERT_EQ(m_manager.StartDownload(download, {s_ftp->Url("hold-file.bin")}, Target(), &Record), 1);
  ASSERT_TRUE(s_ftp->WaitHeld(kWaitMs));
  ASSERT_TRUE(Log().WaitProgress(kWaitMs));
  ASSERT_EQ(m_manager.StopDownload(download), 1);
  download->StopWorkers(true);
  for (const Report& report : Log().Reports()) EXPECT_EQ(report.status, 0);
  EXPECT_TRUE(Files(m_folder.Path()).empty());

  Log().Clear();
  s_ftp->Release();
  ASSERT_EQ(m_manager.StartDownload(download, {s_ftp->Url("hold-file.bin")}, Target(), &Record), 1);
  ASSERT_TRUE(Log().WaitEnds(1, kWaitMs));
  ExpectCompletedRun(Log().Reports(), true);
  EXPECT_EQ(qx::test::ReadText(Target()), Pattern(600000));
}

// The engine module in a test host: "HttpManager" offered, and the frame's
// closing stops a download in flight.
class DownloadModuleTest : public DownloadTest {
 protected:
  void TearDown() override {
    qx::Host::Instance().UnloadAll();
    qx::Host::Instance().SetOutput(nullptr);
    DownloadTest::TearDown();
  }
};

TEST_F(DownloadModuleTest, FrameClosingStopsADownloadInFlight) {
  qx::Host::Instance().SetOutput([](const std::string&) {});
  qx::HostPlugin* plugin = qx::Host::Instance().LoadPlugin(std::string(QX_INSTALL_DIR) + "/Corvel.dll");
  ASSERT_NE(plugin, nullptr) << qx::LastLoadError();
  auto* service = static_cast<IDownloadConnector*>(plugin->getServiceObject("HttpManager", 0));
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(plugin->getServiceObject("HttpManager", 0), service);
  EXPECT_EQ(plugin->getServiceObject("httpmanager", 0), nullptr);

  auto gate = std::make_shared<qx::HttpStandinGate>();
  HttpStandinReply slow = Sized(400000);
  slow.gate = gate;
  slow.gateAfter = 150000;
  Serve("/slow", slow);
  CDownloadConnector* download = service->CreateDownload();
  ASSERT_EQ(service->StartDownload(download, {Url("/slow")}, Target(), &Record), 1);
  ASSERT_TRUE(gate->WaitReached(kWaitMs));
  qx::Host::Instance().NotifyFrame(FRAME_NOTIFY_CLOSING);
  // The worker is gone: nothing reaches the target, even with the gate open.
  gate->Open();
  for (const Report& report : Log().Reports()) EXPECT_EQ(report.status, 0);
  EXPECT_TRUE(Files(m_folder.Path()).empty());
  qx::Host::Instance().UnloadAll();
  EXPECT_TRUE(Files(m_folder.Path()).empty());
}

}  // namespace
}  // namespace httptest
