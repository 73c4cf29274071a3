// The loopback peers themselves: the HTTP server's wire bytes and its
// misbehaviours, TLS with the made certificates, the FTP server's special
// files and the proxy.

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "libs/common/loopback_socket.h"
#include "libs/test_support/temp_folder.h"
#include "standins/servers/httpserver/http_server.h"
#include "standins/servers/httpserver/peer_process.h"
#include "standins/servers/httpserver/test_certificates.h"

namespace qx {
namespace {

constexpr int kWaitMs = 20000;

// Sends the request on a fresh connection and reads until the server closes.
std::string Exchange(uint16_t port, const std::string& request) {
  const int fd = ConnectLoopback(port, kWaitMs);
  if (fd < 0) return "";
  std::string answer;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t got;
    while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return answer;
}

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Fetched {
  CURLcode code;
  std::string body;
};

Fetched Fetch(const std::string& url, const std::string& caFile = {}, const std::string& proxy = {}) {
  CURL* easy = curl_easy_init();
  Fetched fetched{CURLE_FAILED_INIT, {}};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &fetched.body);
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(kWaitMs));
  if (!caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
  fetched.code = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  return fetched;
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = PatternByte(i);
  return bytes;
}

TEST(HttpStandinServer, RecordsTheRequestAndWritesTheReplyAsAsked) {
  HttpStandinServer server;
  ASSERT_TRUE(server.Start());
  server.Handle("/exact",
                [](const HttpStandinRequest& r) { return HttpStandinReply::Text(201, "body:" + r.body); });
  server.Handle("/chunked", [](const HttpStandinRequest&) {
    HttpStandinReply reply = HttpStandinReply::Text(200, "abcdefg", "");
    reply.chunked = true;
    reply.chunkSize = 3;
    return reply;
  });
  server.Handle("/lie", [](const HttpStandinRequest&) {
    HttpStandinReply reply = HttpStandinReply::Text(200, "abc", "");
    reply.length = HttpStandinReply::Length::kCustom;
    reply.customLength = "99";
    reply.closeAfter = 2;
    return reply;
  });
  EXPECT_EQ(Exchange(server.Port(),
                     "POST /exact?q=1 HTTP/1.1\r\nHost: h\r\nX-A:1\r\nContent-Length: 3\r\n"
                     "Connection: close\r\n\r\nxyz"),
            "HTTP/1.1 201 Status\r\nContent-Type: text/plain\r\nContent-Length: 8\r\n\r\nbody:xyz");
  EXPECT_EQ(
      Exchange(server.Port(), "GET /chunked HTTP/1.1\r\nConnection: close\r\n\r\n"),
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n3\r\ndef\r\n1\r\ng\r\n0\r\n\r\n");
  EXPECT_EQ(Exchange(server.Port(), "GET /lie HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nConnection: close\r\n\r\nab");
  EXPECT_EQ(Exchange(server.Port(), "GET http://elsewhere/none HTTP/1.1\r\nConnection: close\r\n\r\n")
                .substr(0, 22),
            "HTTP/1.1 404 Not Found");

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].Path(), "/exact");
  EXPECT_EQ(requests[0].Query(), "q=1");
  EXPECT_EQ(requests[0].head, "Host: h\r\nX-A:1\r\nContent-Length: 3\r\nConnection: close\r\n");
  EXPECT_EQ(requests[0].Header("x-a"), "1");
  EXPECT_EQ(requests[0].body, "xyz");
  EXPECT_EQ(requests[3].target, "http://elsewhere/none");
  EXPECT_EQ(requests[3].Path(), "/none");
}

TEST(HttpStandinServer, AGateHoldsTheBodyUntilOpened) {
  HttpStandinServer server;
  ASSERT_TRUE(server.Start());
  auto gate = std::make_shared<HttpStandinGate>();
  server.SetDefault([gate](const HttpStandinRequest&) {
    HttpStandinReply reply;
    reply.generatedSize = 300000;
    reply.gate = gate;
    reply.gateAfter = 100000;
    return reply;
  });
  Fetched fetched;
  std::thread client([&] { fetched = Fetch(server.BaseUrl() + "/any"); });
  ASSERT_TRUE(gate->WaitReached(kWaitMs));
  gate->Open();
  client.join();
  EXPECT_EQ(fetched.code, CURLE_OK);
  EXPECT_EQ(fetched.body, Pattern(300000));
}

TEST(HttpStandinServer, StopEndsRepliesThatWaitForever) {
  auto server = std::make_unique<HttpStandinServer>();
  ASSERT_TRUE(server->Start());
  server->SetDefault([](const HttpStandinRequest&) {
    HttpStandinReply reply;
    reply.noAnswer = true;
    return reply;
  });
  Fetched fetched;
  std::thread client([&] { fetched = Fetch(server->BaseUrl() + "/never"); });
  ASSERT_TRUE(server->WaitRequests(1, kWaitMs));
  server.reset();
  client.join();
  EXPECT_NE(fetched.code, CURLE_OK);
}

TEST(HttpStandinServer, TlsWithTheMadeCertificates) {
  qx::test::TempFolder folder;
  TestCertificates certificates;
  ASSERT_TRUE(MakeTestCertificates(folder.Path(), certificates));
  HttpStandinServer server;
  const HttpStandinServer::TlsFiles tls{certificates.serverCert, certificates.serverKey};
  ASSERT_TRUE(server.Start(&tls));
  server.SetDefault(
      [](const HttpStandinRequest& r) { return HttpStandinReply::Text(200, r.tls ? "tls" : "?"); });
  EXPECT_EQ(server.BaseUrl().substr(0, 8), "https://");
  const Fetched trusted = Fetch(server.BaseUrl() + "/", certificates.caFile);
  EXPECT_EQ(trusted.code, CURLE_OK);
  EXPECT_EQ(trusted.body, "tls");
  EXPECT_EQ(Fetch("https://localhost:" + std::to_string(server.Port()) + "/", certificates.caFile).body,
            "tls");
  EXPECT_EQ(Fetch(server.BaseUrl() + "/").code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST(FtpStandin, ServesFilesAndItsSpecialOnes) {
  qx::test::TempFolder root;
  qx::test::WriteText(root / "plain.bin", Pattern(1000));
  qx::test::WriteText(root / "cut-a.bin", Pattern(kFtpSpecialOffset + 5000));
  qx::test::WriteText(root / "hold-a.bin", Pattern(kFtpSpecialOffset + 5000));
  FtpStandin ftp;
  ASSERT_TRUE(ftp.Start(root.Path(), "u", "p"));
  EXPECT_EQ(Fetch(ftp.Url("plain.bin")).body, Pattern(1000));
  const Fetched cut = Fetch(ftp.Url("cut-a.bin"));
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(cut.body, Pattern(kFtpSpecialOffset));
  EXPECT_EQ(Fetch("ftp://u:wrong@127.0.0.1:" + std::to_string(ftp.Port()) + "/plain.bin").code,
            CURLE_LOGIN_DENIED);
  Fetched held;
  std::thread client([&] { held = Fetch(ftp.Url("hold-a.bin")); });
  ASSERT_TRUE(ftp.WaitHeld(kWaitMs));
  ftp.Release();
  client.join();
  EXPECT_EQ(held.body, Pattern(kFtpSpecialOffset + 5000));
}

TEST(TinyproxyStandin, CarriesRequests) {
  qx::test::TempFolder folder;
  TinyproxyStandin proxy;
  ASSERT_TRUE(proxy.Start(folder.Path()));
  HttpStandinServer server;
  ASSERT_TRUE(server.Start());
  server.SetDefault([](const HttpStandinRequest& r) { return HttpStandinReply::Text(200, r.Header("Via")); });
  const Fetched fetched =
      Fetch(server.BaseUrl() + "/", {}, "http://127.0.0.1:" + std::to_string(proxy.Port()));
  EXPECT_EQ(fetched.code, CURLE_OK);
  EXPECT_NE(fetched.body.find("tinyproxy"), std::string::npos);
}

}  // namespace
}  // namespace qx
