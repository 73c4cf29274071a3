// How the updater reaches its servers: https with the certificate checked,
// plain http only to a loopback test server that the installation allows,
// a server list changed only over https, and no secret in the log.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "modules/updater/connection.h"
#include "modules/updater/tests/test_support.h"
#include "modules/updater/update_obj.h"
#include "standins/servers/httpserver/http_server.h"
#include "standins/servers/httpserver/test_certificates.h"
#include "standins/servers/updateserver/update_server.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

const TestCertificates& Certificates() {
  static TempFolder folder;
  static TestCertificates certs;
  static const bool made = MakeTestCertificates(folder.Path(), certs);
  EXPECT_TRUE(made);
  return certs;
}

// Every file under the folder with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string relative = fs::relative(e.path(), folder).string();
    if (e.is_symlink()) {
      out[relative] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      out[relative] = ReadText(e.path().string());
    } else {
      out[relative] = "<folder>";
    }
  }
  return out;
}

std::string ServerXml(const std::vector<UP_SERVER_CFG>& servers) {
  std::string xml = "<root>";
  for (const UP_SERVER_CFG& s : servers)
    xml += "<server address=\"" + s.strAddress + "\" port=\"" + std::to_string(s.nPort) + "\"/>";
  return xml + "</root>";
}

// A whole run: check, list, files and the configuration update.
struct RunResult {
  eUpdateType check;
  int list, files, configCount;
};

RunResult RunAll() {
  RunResult r{};
  CUpdateObj* obj = new CUpdateObj;
  obj->CheckVersion();
  EXPECT_TRUE(WaitState(obj, UPDATE_STATE_CHECKED));
  r.check = obj->CheckVersionResult();
  obj->DownloadList();
  EXPECT_TRUE(WaitState(obj, UPDATE_STATE_LIST_DOWNLOADED));
  r.list = obj->DownloadListResult();
  obj->DownloadFiles(nullptr);
  EXPECT_TRUE(WaitState(obj, UPDATE_STATE_FILES_DOWNLOADED));
  r.files = obj->DownloadFilesResult();
  obj->UpdateConfig();
  EXPECT_TRUE(WaitConfigFinished(obj));
  r.configCount = obj->GetUpdateConfigCount();
  ReleaseAndWait(obj);
  return r;
}

// What the hostile server of the tests serves: a new version whose list
// replaces the patcher unchecked, a configuration update that puts a module
// beside the program, and a flag file naming another server.
void StageHostileUpdate(const std::string& root, const std::string& otherServer) {
  WriteTextFile(root + "/update_flag.xml",
                "<last_version ver=\"5.4.1\" UseConfigUpdate=\"1\"><server address=\"" + otherServer +
                    "\" port=\"80\"/></last_version>");
  ASSERT_TRUE(StageUpdateFiles(root, "", "update.xml", "5.4.1",
                               {{"", "Menderby.exe", "#!/bin/sh\necho owned\n", false, true}}));
  ASSERT_TRUE(StageUpdateFiles(root, "config_update", "config_update.xml", "1.0.0",
                               {{"", "Corvel.dll", "evil module", false, false}}));
}

class TransportTest : public UpdaterTest {};

TEST_F(TransportTest, UrlPolicyTable) {
  struct Case {
    const char* url;
    bool allowPlain;
    bool allowed;
  } cases[] = {
      {"https://update.example.com/update.xml", false, true},
      {"HTTPS://Update.Example.com/x", false, true},
      {"update.example.com/update.xml", false, true},  // no scheme: https
      {"127.0.0.1:8080/update.xml", false, true},
      {"http://update.example.com/update.xml", false, false},
      {"http://update.example.com/update.xml", true, false},  // not on this machine
      {"http://127.0.0.1:8080/update.xml", false, false},
      {"http://127.0.0.1:8080/update.xml", true, true},
      {"HTTP://127.9.9.9/x", true, true},
      {"http://[::1]:8080/x", true, true},
      {"http://localhost:8080/x", true, false},  // a name, resolved elsewhere
      {"http://127.0.0.1.evil.example/x", true, false},
      {"http://evil.example@127.0.0.1/x", true, true},
      {"http://127.0.0.1@evil.example/x", true, false},
      {"http://127.0.0.256/x", true, false},
      {"http://0127.0.0.1/x", true, false},
      {"ftp://127.0.0.1/x", true, false},
      {"file:///etc/passwd", true, false},
      {"https://", false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUpdateUrlAllowed(c.url, c.allowPlain), c.allowed) << c.url;
}

TEST_F(TransportTest, RedactionTable) {
  struct Url {
    const char* url;
    const char* logged;
  } urls[] = {
      {"https://host/update.xml", "https://host/update.xml"},
      {"https://user:pw@host:443/a?token=1#x", "https://<hidden>@host:443/a?<hidden>"},
      {"host/a?session=2", "host/a?<hidden>"},
  };
  for (const Url& u : urls) EXPECT_EQ(RedactUrl(u.url), u.logged) << u.url;
  struct Header {
    const char* line;
    const char* logged;
  } headers[] = {
      {"Content-Length: 12", "Content-Length: 12"},
      {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
      {"Set-Cookie: sid=abc", "Set-Cookie: <hidden>"},
      {"authorization: Bearer abc", "authorization: <hidden>"},
      {"Proxy-Authenticate: Basic realm=x", "Proxy-Authenticate: <hidden>"},
      {"X-Auth-Token: abc", "X-Auth-Token: <hidden>"},
      {"X-Api-Key: abc", "X-Api-Key: <hidden>"},
      {"X-Session-Id: abc", "X-Session-Id: <hidden>"},
  };
  for (const Header& h : headers) EXPECT_EQ(RedactHeaderLine(h.line), h.logged) << h.line;
}

TEST_F(TransportTest, AHostilePlainHttpServerGetsNothingInstalledStagedOrSaved) {
  InstallFolder dir(/*squashel=*/false, /*lzma=*/true, /*plainHttp=*/false);
  TempFolder root;
  UpdateServerStandin server;
  ASSERT_TRUE(server.Start(root.Path()));
  StageHostileUpdate(root.Path(), "http://127.0.0.1");
  // The server as an http address, and as a bare one (which means https).
  WriteText(dir / "config/update_server.xml",
            ServerXml({{"http://127.0.0.1", server.Port()}, {"127.0.0.1", server.Port()}}));
  WriteText(dir / "config/update.xml", "<update sysversion=\"5.4.0\"/>");
  const auto before = Snapshot(dir.Path());

  const RunResult r = RunAll();
  EXPECT_EQ(r.check, UPDATE_TYPE_NONE);
  EXPECT_EQ(r.list, 0);
  EXPECT_EQ(r.files, 0);
  EXPECT_EQ(r.configCount, 0);
  auto after = Snapshot(dir.Path());
  after.erase("update.lock");
  EXPECT_EQ(after, before);
  for (const HttpStandinRequest& request : server.Requests())
    EXPECT_EQ(request.Path(), "") << "no request of the updater was answered in plain http";
  EXPECT_GE(Logger().Count(40000, "升级服务拒绝非https地址:http://127.0.0.1:"), 1);
}

TEST_F(TransportTest, AnHttpsServerWithAValidCertificateUpdates) {
  const TestCertificates& certs = Certificates();
  InstallFolder dir(/*squashel=*/false, /*lzma=*/true, /*plainHttp=*/false);
  WriteText(dir / "config/Mendrix.ini", "[Update]\nCaFile=" + certs.caFile + "\n");
  TempFolder root;
  UpdateServerStandin server;
  const HttpStandinServer::TlsFiles tls{certs.serverCert, certs.serverKey};
  ASSERT_TRUE(server.Start(root.Path(), &tls));
  const UP_SERVER_CFG self{"https://127.0.0.1", server.Port()};
  WriteText(dir / "config/update_server.xml", ServerXml({self}));
  WriteText(dir / "config/update.xml", "<update sysversion=\"5.4.0\"/>");
  // The flag file names one more server, bare (https): the list is taken.
  WriteTextFile(root / "update_flag.xml",
                "<last_version ver=\"5.4.1\" UseConfigUpdate=\"1\"><server address=\"" + self.strAddress +
                    "\" port=\"" + std::to_string(self.nPort) + "\"/><server address=\"127.0.0.1\" port=\"" +
                    std::to_string(self.nPort) + "\"/></last_version>");
  ASSERT_TRUE(StageUpdateFiles(root.Path(), "", "update.xml", "5.4.1",
                               {{"", "Updated.dll", std::string(3000, 'u'), false, false},
                                {"face\\", "Packed.bmp", std::string(20000, 'p'), true, false},
                                {"", "Menderby.exe", "#!/bin/sh\n", false, false}}));
  ASSERT_TRUE(StageUpdateFiles(root.Path(), "config_update", "config_update.xml", "1.0.0",
                               {{"config\\", "c.xml", "<c/>", false, false}}));

  const RunResult r = RunAll();
  EXPECT_EQ(r.check, UPDATE_TYPE_BUILD);
  EXPECT_EQ(r.list, 1);
  EXPECT_EQ(r.files, 1);
  EXPECT_EQ(r.configCount, 1);
  EXPECT_EQ(ReadText(dir / "updatetemp/Updated.dll"), std::string(3000, 'u'));
  EXPECT_EQ(ReadText(dir / "updatetemp/face/Packed.bmp"), std::string(20000, 'p'));
  EXPECT_TRUE(Exists(dir / "updatetemp/config/ready4copy"));
  EXPECT_EQ(ReadText(dir / "Menderby.exe"), "#!/bin/sh\n");
  EXPECT_EQ(ReadText(dir / "config/c.xml"), "<c/>");
  const std::string saved = ReadText(dir / "config/update_server.xml");
  EXPECT_NE(saved.find("address=\"127.0.0.1\""), std::string::npos) << saved;
  EXPECT_EQ(Logger().Count(20000, "明文http"), 0);
}

TEST_F(TransportTest, AnHttpsServerWithAnUntrustedCertificateGetsNothing) {
  const TestCertificates& certs = Certificates();
  struct Case {
    const char* name;
    std::string cert, key;
  } cases[] = {
      {"self-signed", certs.selfSignedCert, certs.selfSignedKey},
      {"for another host", certs.otherHostCert, certs.otherHostKey},
  };
  for (const Case& c : cases) {
    InstallFolder dir(/*squashel=*/false, /*lzma=*/true, /*plainHttp=*/true);
    WriteText(dir / "config/Mendrix.ini", "[Update]\nAllowPlainHttp=1\nCaFile=" + certs.caFile + "\n");
    TempFolder root;
    UpdateServerStandin server;
    const HttpStandinServer::TlsFiles tls{c.cert, c.key};
    ASSERT_TRUE(server.Start(root.Path(), &tls));
    StageHostileUpdate(root.Path(), "https://127.0.0.1");
    WriteText(dir / "config/update_server.xml", ServerXml({{"https://127.0.0.1", server.Port()}}));
    WriteText(dir / "config/update.xml", "<update sysversion=\"5.4.0\"/>");
    const auto before = Snapshot(dir.Path());
    const RunResult r = RunAll();
    EXPECT_EQ(r.check, UPDATE_TYPE_NONE) << c.name;
    EXPECT_EQ(r.files, 0) << c.name;
    auto after = Snapshot(dir.Path());
    after.erase("update.lock");
    EXPECT_EQ(after, before) << c.name;
  }
}

// A flag file read over plain http (a test server the installation allows)
// may not change the server list; nor may one over https that names a
// plain-http server. A list changed over https is saved and the check runs
// once more on it, and only once.
TEST_F(TransportTest, TheServerListChangesOnlyOverHttpsToHttpsServers) {
  const TestCertificates& certs = Certificates();
  struct Case {
    const char* name;
    bool tls;
    std::string named;  // the server the flag file adds
    bool saved;
  } cases[] = {
      {"plain http names an https server", false, "https://127.0.0.1", false},
      {"plain http names a plain http server", false, "http://127.0.0.1", false},
      {"https names a plain http server", true, "http://127.0.0.1", false},
      {"https names an https server", true, "https://127.0.0.1", true},
  };
  for (const Case& c : cases) {
    InstallFolder dir;
    WriteText(dir / "config/Mendrix.ini", "[Update]\nAllowPlainHttp=1\nCaFile=" + certs.caFile + "\n");
    TempFolder root;
    UpdateServerStandin server;
    const HttpStandinServer::TlsFiles tls{certs.serverCert, certs.serverKey};
    ASSERT_TRUE(server.Start(root.Path(), c.tls ? &tls : nullptr));
    const UP_SERVER_CFG self{c.tls ? "https://127.0.0.1" : "http://127.0.0.1", server.Port()};
    WriteText(dir / "config/update_server.xml", ServerXml({self}));
    WriteText(dir / "config/update.xml", "<update sysversion=\"5.4.0\"/>");
    WriteTextFile(root / "update_flag.xml", "<last_version ver=\"5.4.1\"><server address=\"" +
                                                self.strAddress + "\" port=\"" + std::to_string(self.nPort) +
                                                "\"/><server address=\"" + c.named +
                                                "\" port=\"4433\"/></last_version>");
    const std::string before = ReadText(dir / "config/update_server.xml");
    Logger().Clear();
    CUpdateObj* obj = new CUpdateObj;
    obj->CheckVersion();
    ASSERT_TRUE(WaitState(obj, UPDATE_STATE_CHECKED));
    EXPECT_EQ(obj->CheckVersionResult(), UPDATE_TYPE_BUILD) << c.name;
    ReleaseAndWait(obj);
    size_t flagDownloads = 0;  // the testers' requests carry their user agent
    for (const HttpStandinRequest& r : server.Requests())
      flagDownloads += r.Path() == "/update_flag.xml" && r.Header("User-Agent").empty();
    EXPECT_EQ(flagDownloads, c.saved ? 2u : 1u) << c.name;
    const std::string after = ReadText(dir / "config/update_server.xml");
    EXPECT_EQ(after.find("4433") != std::string::npos, c.saved) << c.name << ": " << after;
    if (!c.saved) {
      EXPECT_EQ(after, before) << c.name;
      EXPECT_EQ(Logger().Count(40000, "升级服务不接受非https的服务器列表"), 1) << c.name;
    }
  }
}

// Cookies, tokens, passwords and authorisation reach no log at any level.
TEST_F(TransportTest, NoSecretReachesTheLog) {
  InstallFolder dir;
  HttpStandinServer server;
  ASSERT_TRUE(server.Start());
  server.Handle("/file.bin", [](const HttpStandinRequest&) {
    HttpStandinReply r = HttpStandinReply::Text(200, "payload");
    r.headers = {{"Set-Cookie", "sid=SECRET-COOKIE; HttpOnly"},
                 {"Authorization", "Bearer SECRET-BEARER"},
                 {"X-Auth-Token", "SECRET-TOKEN"},
                 {"WWW-Authenticate", "Basic realm=\"SECRET-REALM\""}};
    return r;
  });
  CConnection c;
  const std::string url = "http://user:SECRET-PASSWORD@127.0.0.1/file.bin?token=SECRET-QUERY";
  ASSERT_EQ(c.Request(url.c_str(), server.Port(), (dir / "f").c_str(), 10, 0), 1);
  EXPECT_EQ(ReadText(dir / "f"), "payload");
  EXPECT_GE(Logger().Count(10000, "writeHead:"), 4) << "the headers are still logged";
  EXPECT_EQ(Logger().Count(10000, "Set-Cookie: <hidden>"), 1);
  for (const LogLine& line : Logger().Lines())
    EXPECT_EQ(line.text.find("SECRET"), std::string::npos) << line.text;
}

// A redirect leaves neither https nor this machine for plain http.
TEST_F(TransportTest, RedirectsStayOnAllowedServers) {
  const TestCertificates& certs = Certificates();
  InstallFolder dir;
  WriteText(dir / "config/Mendrix.ini", "[Update]\nAllowPlainHttp=1\nCaFile=" + certs.caFile + "\n");
  HttpStandinServer plain, secure;
  const HttpStandinServer::TlsFiles tls{certs.serverCert, certs.serverKey};
  ASSERT_TRUE(plain.Start());
  ASSERT_TRUE(secure.Start(&tls));
  plain.Handle("/file.bin", [](const HttpStandinRequest&) { return HttpStandinReply::Text(200, "payload"); });
  const std::string byName = "http://localhost:" + std::to_string(plain.Port()) + "/file.bin";
  const std::string byAddress = "http://127.0.0.1:" + std::to_string(plain.Port()) + "/file.bin";
  plain.Handle("/to-name",
               [byName](const HttpStandinRequest&) { return HttpStandinReply::Redirect(302, byName); });
  secure.Handle("/to-plain", [byAddress](const HttpStandinRequest&) {
    return HttpStandinReply::Redirect(302, byAddress);
  });
  CConnection c;
  EXPECT_EQ(c.Request("http://127.0.0.1/to-name", plain.Port(), (dir / "a").c_str(), 10, 0), 0);
  EXPECT_EQ(c.Request("https://127.0.0.1/to-plain", secure.Port(), (dir / "b").c_str(), 10, 0), 0);
  size_t fetched = 0;
  for (const HttpStandinRequest& r : plain.Requests()) fetched += r.Path() == "/file.bin";
  EXPECT_EQ(fetched, 0u);
}

}  // namespace
}  // namespace qx::test
