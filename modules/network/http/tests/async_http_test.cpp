// HTTP messages executed against the test's own loopback servers: what goes
// out, how answers are read and converted, the limits, time-outs, redirects,
// https, proxies, and where completions run.

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "libs/common/codepage_utils.h"
#include "libs/platform/codepage.h"
#include "libs/platform/locale.h"
#include "libs/platform/unique_handle.h"
#include "libs/platform/window.h"
#include "modules/network/http/http_message.h"
#include "modules/network/http/tests/http_test_support.h"
#include "modules/network/http/win_http_manager.h"
#include "modules/network/http/win_http_ractivor.h"
#include "standins/servers/httpserver/http_server.h"
#include "standins/servers/httpserver/peer_process.h"

namespace httptest {
namespace {

using qx::HttpStandinReply;
using qx::HttpStandinRequest;

// Upper bound for a wait that should end much sooner; its length costs time only when a test
// fails.
constexpr int kWaitMs = 20000;

// The defaults of -1 are values that no finished request gives, so a request that never completed
// cannot be taken for one that failed with result 0.
struct Outcome {
  bool executed = false;
  bool completed = false;
  int result = -1;
  std::string response;
  DWORD lastError = 0;   // the message's: why Execute could not start
  DWORD asyncError = 0;  // the executor's: why the request failed
  int status = -1;       // the message's HTTP status of the answer
};

// Runs each test against a loopback server started for it alone, so the server's request list
// holds only what that test sent.
class HttpRequestTest : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    ASSERT_TRUE(m_server.Start());
  }

  // Gives the tests the executor, status and result, which they read from the implementation
  // class.
  static CHttpMessage* Impl(IHttpMessage* message) { return static_cast<CHttpMessage*>(message); }

  // A message for the path of `base` (the plain server by default), without
  // a configured server. The connect time-out is generous: reading the
  // system's CA store under the sanitizers on a loaded machine takes a while.
  IHttpMessage* Message(const std::string& path, const std::string& base = std::string()) {
    // The tests that use this helper configure no servers, so URL and path come only from the
    // setters below. The 1 is the request kind that a sink later receives.
    IHttpMessage* message = m_manager.CreateMessage(1, 42);
    Impl(message)->Executor()->SetTimeout(kWaitMs / 2);
    message->SetUrl(base.empty() ? m_server.BaseUrl() : base);
    message->SetPath(path);
    return message;
  }

  // Executes with a sink and waits for the completion (bounded).
  Outcome Run(IHttpMessage* message, int type = HTTP_REQUEST_GET) {
    // The sink lives on this stack frame, so each way out of the function must leave the message
    // without a pointer to it.
    RecordingSink sink;
    message->SetSink(&sink);
    Outcome outcome;
    outcome.executed = m_manager.Execute(message, type);
    // Tells why Execute refused to start; the reason for a failure during the request is read from
    // the executor further down.
    outcome.lastError = message->GetLastError();
    if (outcome.executed) {
      outcome.completed = sink.WaitCount(1, kWaitMs);
      if (outcome.completed) {
        const Completion completion = sink.Completions()[0];
        outcome.result = completion.result;
        outcome.response = completion.response;
        // Can still be read here because this sink does not release the message on completion.
        outcome.asyncError = Impl(message)->Executor()->LastError();
        outcome.status = Impl(message)->StatusCode();
      }
    }
    // A request still running is cancelled before its sink goes.
    if (outcome.executed && !outcome.completed) message->Reset();
    // The sink ends with this function; a pointer left in the message would dangle in a later
    // execution.
    message->SetSink(nullptr);
    return outcome;
  }

  // Releases the message before returning, which is possible because the outcome holds copies of
  // everything.
  Outcome Fetch(const std::string& path, const std::string& base = std::string()) {
    IHttpMessage* message = Message(path, base);
    Outcome outcome = Run(message);
    message->Release();
    return outcome;
  }

  // Declared before the manager and so destroyed after it: requests still running are given up
  // while their server exists.
  qx::HttpStandinServer m_server;
  CWinHttpManager m_manager;
};

// A GET carries the parameters in its query, the server's before the message's, with "a b" written
// as "a+b" and "x/y" as "x%2Fy". Header lines of the server and of the message are accepted but
// not sent.
TEST_F(HttpRequestTest, GetSendsUrlAndParametersButNoHeaders) {
  HttpServerInfo info;
  info.nId = kDefaultHttpServerId;
  info.strBaseUrl = m_server.BaseUrl();
  // Stored under kind 4, the kind the message below is made for; this is where its path comes
  // from.
  info.mapPaths[4] = "/quote";
  info.mapHeaders = {{"X-Token", "abc"}};
  info.mapParams = {{"s", "1"}};
  m_manager.SetServers({info}, kDefaultHttpServerId);
  m_server.Handle("/quote", [](const HttpStandinRequest&) { return HttpStandinReply::Text(200, "fine"); });

  IHttpMessage* message = m_manager.CreateMessage(4, 0);
  message->AddParam("a b", "x/y");
  message->AddHeader("X-Msg", "m");
  const Outcome outcome = Run(message);
  message->Release();
  EXPECT_TRUE(outcome.executed);
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.response, "fine");

  ASSERT_EQ(m_server.Requests().size(), 1u);
  const HttpStandinRequest request = m_server.Requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/quote?s=1&a+b=x%2Fy");
  EXPECT_EQ(request.version, "HTTP/1.1");
  EXPECT_EQ(request.Header("User-Agent"), "Asynchronous WinHTTP/1.0");
  EXPECT_FALSE(request.HasHeader("X-Token"));
  EXPECT_FALSE(request.HasHeader("X-Msg"));
  // libcurl adds an Accept line of its own unless told otherwise, so its absence has to be
  // checked.
  EXPECT_FALSE(request.HasHeader("Accept"));
  EXPECT_FALSE(request.HasHeader("Accept-Encoding"));
}

// Checks the other half of the rule: a POST sends the parameters as its body and does carry both
// sets of headers.
TEST_F(HttpRequestTest, PostSendsTheFormBodyWithTheServerAndMessageHeaders) {
  HttpServerInfo info;
  info.nId = 3;
  info.strBaseUrl = m_server.BaseUrl();
  info.mapPaths[1] = "/form";
  info.mapHeaders = {{"X-Token", "abc"}};
  m_manager.SetServers({info}, kDefaultHttpServerId);
  m_server.Handle("/form",
                  [](const HttpStandinRequest& r) { return HttpStandinReply::Text(200, "got " + r.body); });

  IHttpMessage* message = m_manager.CreateMessage(1, 3);
  message->AddParam("a", "1");
  message->AddParam("b", "2");
  // The two names differ only in case and count as one header: a single line goes out under the
  // first spelling, with the value "1; 2".
  message->AddHeader("X-Dup", "1");
  message->AddHeader("x-dup", "2");
  const Outcome outcome = Run(message, HTTP_REQUEST_POST);
  message->Release();
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.response, "got a=1&b=2");

  ASSERT_EQ(m_server.Requests().size(), 1u);
  const HttpStandinRequest request = m_server.Requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/form");
  EXPECT_EQ(request.body, "a=1&b=2");
  // The raw head is searched so that the spelling of the names and the missing space after the
  // colon are checked as well. The length 7 is that of "a=1&b=2".
  EXPECT_NE(request.head.find("\r\nContent-Length:7\r\n"), std::string::npos) << request.head;
  EXPECT_NE(request.head.find("\r\nContent-Type:application/x-www-form-urlencoded;charset=UTF-8\r\n"),
            std::string::npos)
      << request.head;
  EXPECT_NE(request.head.find("\r\nX-Token:abc\r\n"), std::string::npos) << request.head;
  EXPECT_NE(request.head.find("\r\nX-Dup:1; 2\r\n"), std::string::npos) << request.head;
  EXPECT_FALSE(request.HasHeader("Expect"));
}

// What a POST becomes depends on where its data is. Without parameters the query "q=1" moves from
// the URL into the body; with neither, the request goes out as a GET and drops its headers; with
// both, the parameters are the body and the query stays in the URL.
TEST_F(HttpRequestTest, PostBodiesComeFromTheParametersOrTheQuery) {
  m_server.SetDefault([](const HttpStandinRequest& r) { return HttpStandinReply::Text(200, r.method); });
  IHttpMessage* withQuery = Message("/p?q=1");
  withQuery->AddHeader("X-Msg", "m");
  EXPECT_EQ(Run(withQuery, HTTP_REQUEST_POST).response, "POST");
  withQuery->Release();
  IHttpMessage* plain = Message("/p");
  plain->AddHeader("X-Msg", "m");
  EXPECT_EQ(Run(plain, HTTP_REQUEST_POST).response, "GET");
  plain->Release();
  // With parameters, they are the body and a query of the URL stays in it.
  IHttpMessage* both = Message("/p?q=1");
  both->AddParam("a", "2");
  EXPECT_EQ(Run(both, HTTP_REQUEST_POST).response, "POST");
  both->Release();

  const auto requests = m_server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The index is the order of sending: 0 has only a query, 1 has neither and 2 has both.
  EXPECT_EQ(requests[2].target, "/p?q=1");
  EXPECT_EQ(requests[2].body, "a=2");
  EXPECT_EQ(requests[0].target, "/p");
  EXPECT_EQ(requests[0].body, "q=1");
  EXPECT_EQ(requests[0].Header("X-Msg"), "m");
  EXPECT_EQ(requests[1].target, "/p");
  EXPECT_FALSE(requests[1].HasHeader("X-Msg"));
}

// The caller gets GBK whatever the server declares: UTF-8 E4 B8 AD E6 96 87 arrives as D6 D0 CE
// C4. A wrong or unknown charset must not lose text, a character without a GBK form becomes '?',
// and a NUL inside the body does not end it.
TEST_F(HttpRequestTest, TheAnswerIsConvertedFromItsCharsetToGbk) {
  struct Case {
    const char* contentType;  // NULL: none
    std::string body;
    std::string expected;
  };
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // two characters in UTF-8
  // Has to be the GBK bytes D6 D0 CE C4 in the compiled test, since it serves as a GBK body and as
  // the expected answer.
  const std::string gbk = "中文";
  const Case cases[] = {
      {"text/plain; charset=utf-8", utf8, gbk},
      {"text/plain; charset=UTF-8", utf8, gbk},
      {"text/plain;charset=Utf-8", utf8, gbk},
      {"text/plain; charset=gb2312", gbk, gbk},
      {"text/plain", gbk, gbk},
      {nullptr, gbk, gbk},
      {"text/plain; charset=utf-8", gbk, gbk},  // not UTF-8 after all: read as GBK
      {"text/plain; charset=no-such-set", gbk, gbk},
      {"text/plain; charset=\"utf-8\"", gbk, gbk},
      {"text/plain; charset=utf-8", "a\xF0\x9F\x98\x80z", "a?z"},  // no GBK form
      {"text/plain; charset=utf-8", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    m_server.Handle("/text", [c](const HttpStandinRequest&) {
      // The empty content type makes the reply go without a charset, which is the NULL case of the
      // table.
      return HttpStandinReply::Text(200, c.body, c.contentType ? c.contentType : "");
    });
    const Outcome outcome = Fetch("/text");
    EXPECT_EQ(outcome.result, 1) << (c.contentType ? c.contentType : "none");
    EXPECT_EQ(outcome.response, c.expected) << (c.contentType ? c.contentType : "none");
  }
}

// A page without a charset is read with the ANSI code page: a Big5 page
// under an installation that chose Big5 (as a Hong Kong system has) comes
// back as its text, in Big5 again under the Hong Kong language; with the
// default GBK it would not.
TEST_F(HttpRequestTest, ABig5PageWithoutACharsetFollowsTheAnsiCodePage) {
  const std::string big5 = "\xAD\xBB\xB4\xE4";  // two characters in Big5
  const std::string gbk = "\xCF\xE3\xB8\xDB";   // the same in GBK
  m_server.Handle("/page", [&](const HttpStandinRequest&) { return HttpStandinReply::Text(200, big5, ""); });
  // With the default code page the Big5 bytes are read as GBK and give other characters, so this
  // request shows that the next one succeeds because of the setting.
  EXPECT_NE(Fetch("/page").response, gbk);
  qx::SetAnsiCodePage(CP_BIG5);
  EXPECT_EQ(Fetch("/page").response, gbk);
  qx::SetDefaultLangId(3076);
  // Reset after each change of the language, so that the Hong Kong test is made again with the new
  // one.
  qx::ResetHongKongLocaleFlag();
  EXPECT_EQ(Fetch("/page").response, big5);
  // Language and code page hold for the whole process and are put back for the tests that follow.
  qx::SetDefaultLangId(0);
  qx::ResetHongKongLocaleFlag();
  qx::SetAnsiCodePage(0);
}

// The two directions convert differently. The parameter A4 A4 is taken as Big5 and sent as GBK,
// "%D6%D0"; the UTF-8 answer is handed back in Big5, as A4 A4 B0 EA.
TEST_F(HttpRequestTest, HongKongSystemsGetBig5AnswersAndSendGbkParameters) {
  qx::SetDefaultLangId(3076);
  qx::ResetHongKongLocaleFlag();
  m_server.SetDefault([](const HttpStandinRequest&) {
    return HttpStandinReply::Text(200, "\xE4\xB8\xAD\xE5\x9B\xBD", "text/plain; charset=utf-8");
  });
  IHttpMessage* message = Message("/hk");
  message->AddParam("n", "\xA4\xA4");  // Big5
  const Outcome outcome = Run(message);
  message->Release();
  EXPECT_EQ(outcome.response, "\xA4\xA4\xB0\xEA");
  ASSERT_EQ(m_server.Requests().size(), 1u);
  EXPECT_EQ(m_server.Requests()[0].Query(), "n=%D6%D0");
}

// A body of 1024000 bytes is accepted and one byte more is refused, whether or not a length is
// announced. An empty body fails whatever its status, while an error page with a body counts as
// result 1.
TEST_F(HttpRequestTest, BodyLengthsAndTheLimit) {
  struct Case {
    const char* name;
    HttpStandinReply reply;
    int result;
    size_t size;  // of the response when it succeeds
  };
  auto text = [](std::string body) { return HttpStandinReply::Text(200, std::move(body)); };
  // Lets the server generate the body, so that the reply needs no large string and its bytes can
  // be checked with PatternByte.
  auto sized = [](uint64_t size, HttpStandinReply::Length length) {
    HttpStandinReply reply;
    reply.generatedSize = size;
    reply.length = length;
    return reply;
  };
  // Sends the given length as it stands, true or not. Closing the connection matters where the
  // length promises more than the body holds: the client then sees the end instead of waiting for
  // the rest.
  auto custom = [&](std::string body, std::string length, bool close) {
    HttpStandinReply reply = text(std::move(body));
    reply.length = HttpStandinReply::Length::kCustom;
    reply.customLength = std::move(length);
    reply.close = close;
    return reply;
  };
  HttpStandinReply chunked = sized(300000, HttpStandinReply::Length::kNone);
  chunked.chunked = true;
  chunked.chunkSize = 7000;
  HttpStandinReply cut = sized(5000, HttpStandinReply::Length::kExact);
  // Announces 5000 bytes and closes after 1000, so the part received must not be passed off as the
  // answer.
  cut.closeAfter = 1000;
  // The length 4294967296 is 2^32, which would turn into 0 if it were kept in 32 bits; the request
  // must fail instead of looking like an empty or unlimited one.
  Case cases[] = {
      {"exact", text("hello"), 1, 5},
      {"limit without length", sized(1024000, HttpStandinReply::Length::kNone), 1, 1024000},
      {"over the limit without length", sized(1024001, HttpStandinReply::Length::kNone), 0, 0},
      {"limit with length", sized(1024000, HttpStandinReply::Length::kExact), 1, 1024000},
      {"length over the limit", sized(1024001, HttpStandinReply::Length::kExact), 0, 0},
      {"chunked", chunked, 1, 300000},
      {"length shorter than the body", custom("hello world", "5", false), 1, 5},
      {"length longer than the body", custom("short", "100", true), 0, 0},
      {"huge length", custom("short", "99999999999", true), 0, 0},
      {"length past 32 bits", custom("short", "4294967296", true), 0, 0},
      {"closed mid-body", cut, 0, 0},
      {"empty", text(""), 0, 0},
      {"no content", HttpStandinReply::Text(204, "", ""), 0, 0},
      {"error page", HttpStandinReply::Text(404, "missing"), 1, 7},
      {"server error", HttpStandinReply::Text(500, "broken"), 1, 6},
      {"error status without a body", HttpStandinReply::Text(500, ""), 0, 0},
  };
  for (const Case& c : cases) {
    m_server.Handle("/body", [reply = c.reply](const HttpStandinRequest&) { return reply; });
    const Outcome outcome = Fetch("/body");
    // Checked for failures too: a refused body must still reach the sink, or the caller would wait
    // without end.
    EXPECT_TRUE(outcome.completed) << c.name;
    EXPECT_EQ(outcome.result, c.result) << c.name;
    EXPECT_EQ(outcome.response.size(), c.size) << c.name;
    if (c.result == 1 && c.reply.generatedSize) {
      // The last byte depends on its position, so this catches a body of the right size whose
      // pieces were lost or shifted.
      EXPECT_EQ(outcome.response[c.size - 1], qx::PatternByte(c.size - 1)) << c.name;
    }
    if (c.result == 0) {
      EXPECT_NE(outcome.asyncError, 0u) << c.name;
      // The server did send a status, for example 500 without a body, but a failed request reports
      // 0.
      EXPECT_EQ(outcome.status, 0) << c.name;
    }
  }
}

// An answer with an error status hands its body and status to the caller,
// which can tell it from a success.
TEST_F(HttpRequestTest, ErrorStatusesKeepTheirBodyAndStatus) {
  // The result is 1 in all four cases, so only the status decides about failure, with the boundary
  // at 400.
  const struct {
    int status;
    std::string body;
    bool failed;
  } cases[] = {
      {200, "fine", false},
      {400, "{\"error\":\"bad request\"}", true},
      {403, "forbidden", true},
      {503, "busy, try later", true},
  };
  for (const auto& c : cases) {
    m_server.Handle("/status",
                    [&c](const HttpStandinRequest&) { return HttpStandinReply::Text(c.status, c.body); });
    IHttpMessage* message = Message("/status");
    const Outcome outcome = Run(message);
    EXPECT_EQ(outcome.result, 1) << c.status;
    EXPECT_EQ(outcome.response, c.body) << c.status;
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(Impl(message)->AnswerFailed(), c.failed) << c.status;
    std::string response;
    // The text is also kept in the message, not only passed along during the completion.
    EXPECT_EQ(message->GetResponse(response), c.body);
    message->Release();
  }
}

// Covers a redirect on the same server, one to another server, and one that leads back to itself.
TEST_F(HttpRequestTest, RedirectsAreFollowedButNotForever) {
  m_server.Handle("/from", [](const HttpStandinRequest&) { return HttpStandinReply::Redirect(302, "/to"); });
  m_server.Handle("/to", [](const HttpStandinRequest&) { return HttpStandinReply::Text(200, "arrived"); });
  m_server.Handle("/loop",
                  [](const HttpStandinRequest&) { return HttpStandinReply::Redirect(302, "/loop"); });
  EXPECT_EQ(Fetch("/from").response, "arrived");
  // To another server: the new URL, not the first one, is fetched.
  qx::HttpStandinServer other;
  ASSERT_TRUE(other.Start());
  other.Handle("/there", [](const HttpStandinRequest&) { return HttpStandinReply::Text(200, "elsewhere"); });
  const std::string there = other.BaseUrl() + "/there";
  m_server.Handle("/away",
                  [there](const HttpStandinRequest&) { return HttpStandinReply::Redirect(302, there); });
  EXPECT_EQ(Fetch("/away").response, "elsewhere");
  // This URL redirects to itself, so the request ends only because the number of redirects is
  // bounded; it then fails with an error of its own, not a time-out.
  const Outcome loop = Fetch("/loop");
  EXPECT_EQ(loop.result, 0);
  EXPECT_EQ(loop.asyncError, ERROR_WINHTTP_REDIRECT_FAILED);
}

// These errors are found before anything is sent: Execute returns false, the sink is not called
// and the reason is the message's last error. The 1300-character path and the 260-character host
// are too long for the space given to them.
TEST_F(HttpRequestTest, RequestsThatCannotStartFailAtOnceWithTheirError) {
  struct Case {
    std::string url;
    int type;
    DWORD error;
  };
  const Case cases[] = {
      {m_server.BaseUrl(), 12, ERROR_INVALID_PARAMETER},
      {"ftp://127.0.0.1/x", HTTP_REQUEST_GET, ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
      {"gopher://127.0.0.1/x", HTTP_REQUEST_GET, ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
      {"127.0.0.1/no-scheme", HTTP_REQUEST_GET, ERROR_WINHTTP_INVALID_URL},
      {"", HTTP_REQUEST_GET, ERROR_WINHTTP_INVALID_URL},
      {m_server.BaseUrl() + "/" + std::string(1300, 'p'), HTTP_REQUEST_GET, ERROR_INSUFFICIENT_BUFFER},
      {"http://" + std::string(260, 'h') + "/", HTTP_REQUEST_GET, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Case& c : cases) {
    // Made without the Message helper, which would replace the empty URL of one case with the
    // server's and so never test it.
    IHttpMessage* message = m_manager.CreateMessage(1, 42);
    message->SetUrl(c.url);
    const Outcome outcome = Run(message, c.type);
    message->Release();
    EXPECT_FALSE(outcome.executed) << c.url.substr(0, 40);
    EXPECT_EQ(outcome.lastError, c.error) << c.url.substr(0, 40);
  }
  // None of the refused requests may have reached the server, including those that name its
  // address.
  EXPECT_TRUE(m_server.Requests().empty());
}

// The path is given in GBK but sent as escaped UTF-8: the space becomes "%20" and D6 D0 becomes
// "%E4%B8%AD". The server answers with the target it received.
TEST_F(HttpRequestTest, PathsWithSpacesAndGbkAreEscaped) {
  m_server.SetDefault([](const HttpStandinRequest& r) { return HttpStandinReply::Text(200, r.target); });
  const Outcome outcome = Fetch("/a b/中");
  EXPECT_EQ(outcome.response, "/a%20b/%E4%B8%AD");
}

// An executed message is used up: a second Execute is refused until Reset. The third run needs no
// new URL or path, because Reset keeps both.
TEST_F(HttpRequestTest, AMessageRunsOnceUntilReset) {
  m_server.SetDefault([](const HttpStandinRequest&) { return HttpStandinReply::Text(200, "again"); });
  IHttpMessage* message = Message("/again");
  EXPECT_EQ(Run(message).result, 1);
  const Outcome second = Run(message);
  EXPECT_FALSE(second.executed);
  EXPECT_EQ(second.lastError, ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  message->Reset();
  EXPECT_EQ(Run(message).response, "again");
  message->Release();
  // The refused run in the middle sent nothing, so there are two requests and not three.
  EXPECT_EQ(m_server.Requests().size(), 2u);
}

TEST_F(HttpRequestTest, AStalledAnswerFailsAfterTheReceiveTimeOut) {
  m_server.SetDefault([](const HttpStandinRequest&) {
    HttpStandinReply reply;
    reply.noAnswer = true;
    return reply;
  });
  IHttpMessage* message = Message("/stall");
  // Well below kWaitMs, so the request's own time-out must end it before Run gives up waiting.
  Impl(message)->Executor()->SetReceiveTimeout(1000);
  const Outcome outcome = Run(message);
  message->Release();
  EXPECT_TRUE(outcome.completed);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.asyncError, ERROR_WINHTTP_TIMEOUT);
}

TEST_F(HttpRequestTest, AConnectThatNeverCompletesFailsAfterTheServersTimeOut) {
  // A TLS server that accepts and never answers the handshake.
  qx::HttpStandinServer silent;
  const qx::HttpStandinServer::TlsFiles tls{Certificates().serverCert, Certificates().serverKey};
  // The second argument makes the server silent: the TCP connection succeeds, and only the TLS
  // handshake stays open.
  ASSERT_TRUE(silent.Start(&tls, true));
  HttpServerInfo info;
  info.nId = 2;
  info.nTimeout = 300;
  info.strBaseUrl = silent.BaseUrl();
  m_manager.SetServers({info}, kDefaultHttpServerId);
  // Made without the Message helper, which would overwrite the server's time-out of 300 ms with
  // its own of 10 seconds.
  IHttpMessage* message = m_manager.CreateMessage(1, 2);
  // The receive time-out is far longer than the wait, so only the connect
  // time-out can end the request in time.
  Impl(message)->Executor()->SetReceiveTimeout(10 * kWaitMs);
  const Outcome outcome = Run(message);
  message->Release();
  EXPECT_TRUE(outcome.completed);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.asyncError, ERROR_WINHTTP_TIMEOUT);
}

// Adds a TLS server beside the plain one of the base class; its answer tells whether the request
// really came over TLS. Each test picks the certificate it presents.
class HttpsTest : public HttpRequestTest {
 protected:
  void StartTls(const std::string& cert, const std::string& key) {
    const qx::HttpStandinServer::TlsFiles tls{cert, key};
    ASSERT_TRUE(m_tls.Start(&tls));
    m_tls.SetDefault(
        [](const HttpStandinRequest& r) { return HttpStandinReply::Text(200, r.tls ? "tls" : "plain"); });
  }
  qx::HttpStandinServer m_tls;
};

TEST_F(HttpsTest, TheServerIsTrustedThroughTheCaFile) {
  StartTls(Certificates().serverCert, Certificates().serverKey);
  qx::HttpEngine::SetCaFile(Certificates().caFile);
  EXPECT_EQ(Fetch("/", m_tls.BaseUrl()).response, "tls");
  // The same certificate must also hold for the name localhost, not just for the host in the
  // server's base URL.
  EXPECT_EQ(Fetch("/", "https://localhost:" + std::to_string(m_tls.Port())).response, "tls");
}

// The handshake fails before a request is written, so the server's list stays empty and no request
// data has left the client.
TEST_F(HttpsTest, WithoutTheCaFileTheServerIsRefused) {
  StartTls(Certificates().serverCert, Certificates().serverKey);
  const Outcome outcome = Fetch("/", m_tls.BaseUrl());
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.asyncError, ERROR_WINHTTP_SECURE_FAILURE);
  EXPECT_TRUE(m_tls.Requests().empty());
}

// A request's handle is used again by later ones: none of its settings
// may carry over, neither the CA file nor a POST's body and headers.
TEST_F(HttpsTest, ALaterRequestKeepsNoneOfAnEarlierOnesSettings) {
  StartTls(Certificates().serverCert, Certificates().serverKey);
  qx::HttpEngine::SetCaFile(Certificates().caFile);
  EXPECT_EQ(Fetch("/", m_tls.BaseUrl()).response, "tls");
  // A TLS connection left open by the first request would hide the change. The refusal, and the
  // count of one request below, show that the certificate is checked again under the new setting.
  qx::HttpEngine::SetCaFile("");
  const Outcome refused = Fetch("/", m_tls.BaseUrl());
  EXPECT_EQ(refused.result, 0);
  EXPECT_EQ(refused.asyncError, ERROR_WINHTTP_SECURE_FAILURE);
  EXPECT_EQ(m_tls.Requests().size(), 1u);

  m_server.SetDefault([](const HttpStandinRequest&) { return HttpStandinReply::Text(200, "ok"); });
  IHttpMessage* post = Message("/post");
  post->AddHeader("X-Mark", "1");
  post->AddParam("a", "b");
  EXPECT_EQ(Run(post, HTTP_REQUEST_POST).response, "ok");
  post->Release();
  // Sent right after the POST so that it is likely to use the same handle; a body, mark or content
  // type left over would show in the second request.
  EXPECT_EQ(Fetch("/get").response, "ok");
  const std::vector<HttpStandinRequest> requests = m_server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_FALSE(requests[1].HasHeader("X-Mark"));
  EXPECT_FALSE(requests[1].HasHeader("Content-Type"));
}

// The CA file is set and the only thing wrong is the host name, so this fails if only the issuer
// were checked.
TEST_F(HttpsTest, ACertificateForAnotherHostIsRefused) {
  StartTls(Certificates().otherHostCert, Certificates().otherHostKey);
  qx::HttpEngine::SetCaFile(Certificates().caFile);
  const Outcome outcome = Fetch("/", m_tls.BaseUrl());
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.asyncError, ERROR_WINHTTP_SECURE_FAILURE);
  EXPECT_TRUE(m_tls.Requests().empty());
}

// Setting the CA file must not make the client accept a certificate that was not issued by that
// CA.
TEST_F(HttpsTest, ASelfSignedCertificateIsRefused) {
  StartTls(Certificates().selfSignedCert, Certificates().selfSignedKey);
  qx::HttpEngine::SetCaFile(Certificates().caFile);
  const Outcome outcome = Fetch("/", m_tls.BaseUrl());
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.asyncError, ERROR_WINHTTP_SECURE_FAILURE);
}

// Following the redirect would move the exchange from an encrypted to an open connection. The
// request fails with the same error as an endless redirect, and the plain server must not be
// contacted at all.
TEST_F(HttpsTest, ARedirectFromHttpsToHttpIsNotFollowed) {
  StartTls(Certificates().serverCert, Certificates().serverKey);
  qx::HttpEngine::SetCaFile(Certificates().caFile);
  const std::string plain = m_server.BaseUrl() + "/plain";
  m_tls.Handle("/down",
               [plain](const HttpStandinRequest&) { return HttpStandinReply::Redirect(302, plain); });
  const Outcome outcome = Fetch("/down", m_tls.BaseUrl());
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.asyncError, ERROR_WINHTTP_REDIRECT_FAILED);
  EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(HttpRequestTest, TheHostsProxyRecordCarriesTheRequest) {
  qx::test::TempFolder folder;
  qx::TinyproxyStandin proxy;
  ASSERT_TRUE(proxy.Start(folder.Path()));
  Config().net.SetProxy(HttpProxyRecord("127.0.0.1", proxy.Port()));
  m_server.SetDefault([](const HttpStandinRequest&) { return HttpStandinReply::Text(200, "proxied"); });
  EXPECT_EQ(Fetch("/via").response, "proxied");
  ASSERT_EQ(m_server.Requests().size(), 1u);
  // The proxy adds the Via line, which is the only visible difference: the answer is the same with
  // and without it.
  EXPECT_NE(m_server.Requests()[0].Header("Via").find("tinyproxy"), std::string::npos);

  // A record that is switched off is not used.
  ProxyInfo off = HttpProxyRecord("127.0.0.1", proxy.Port());
  off.bUseProxy = 0;
  Config().net.SetProxy(off);
  // The record still has a valid address and port, so the direct route can only come from the
  // switch. The server's list goes on counting, hence two requests.
  EXPECT_EQ(Fetch("/direct").response, "proxied");
  ASSERT_EQ(m_server.Requests().size(), 2u);
  EXPECT_FALSE(m_server.Requests()[1].HasHeader("Via"));
}

// The names under .invalid are reserved and do not resolve, so the direct attempt is sure to fail
// and the answer can only come by way of the proxy.
TEST_F(HttpRequestTest, AnUnreachableServerIsTriedOnceMoreThroughTheSystemProxy) {
  // The test server plays the proxy: it gets the absolute URL.
  m_server.SetDefault([](const HttpStandinRequest& r) { return HttpStandinReply::Text(200, r.target); });
  ScopedEnv proxy("http_proxy", m_server.BaseUrl().c_str());
  const Outcome outcome = Fetch("/x?y=1", "http://qx-test.invalid");
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.response, "http://qx-test.invalid/x?y=1");

  // A reachable server is asked directly, without the proxy.
  qx::HttpStandinServer target;
  ASSERT_TRUE(target.Start());
  target.SetDefault([](const HttpStandinRequest&) { return HttpStandinReply::Text(200, "direct"); });
  EXPECT_EQ(Fetch("/", target.BaseUrl()).response, "direct");
  // Still the single request from before: although http_proxy is set, the proxy was not asked
  // about a server that answered directly.
  EXPECT_EQ(m_server.Requests().size(), 1u);
}

// The agent goes once with every request: to the server, to a proxy that
// carries a plain request, and with a tunnel's CONNECT. A caller's own
// User-Agent line takes its place.
TEST_F(HttpRequestTest, TheAgentGoesOnceToServersAndProxies) {
  const std::string agent = "Asynchronous WinHTTP/1.0";
  // Compares without regard to case, so that a caller's "user-agent" sent beside the default
  // "User-Agent" would count as two.
  auto agentLines = [](const HttpStandinRequest& request) {
    size_t count = 0;
    for (const auto& header : request.headers)
      count += strcasecmp(header.first.c_str(), "User-Agent") == 0 ? 1 : 0;
    return count;
  };
  m_server.SetDefault([](const HttpStandinRequest&) { return HttpStandinReply::Text(200, "ok"); });
  EXPECT_EQ(Fetch("/direct").result, 1);

  IHttpMessage* own = Message("/own");
  own->AddHeader("user-agent", "Mine");
  own->AddParam("a", "1");
  // Has to be a POST, because a GET does not send the message's headers and the caller's agent
  // would be missing.
  EXPECT_EQ(Run(own, HTTP_REQUEST_POST).result, 1);
  own->Release();
  {
    // The test server plays the proxy of both schemes.
    ScopedEnv http("http_proxy", m_server.BaseUrl().c_str());
    ScopedEnv https("https_proxy", m_server.BaseUrl().c_str());
    EXPECT_EQ(Fetch("/plain", "http://qx-test.invalid").result, 1);
    // The tunnel is refused, so the request fails after its CONNECT.
    m_server.SetDefault([](const HttpStandinRequest&) { return HttpStandinReply::Text(403, "no"); });
    // An https request through a proxy starts with a CONNECT, which the test server answers with
    // 403. The target is never reached, but the CONNECT itself was recorded and can be examined.
    EXPECT_EQ(Fetch("/tunnel", "https://qx-test.invalid").result, 0);
  }

  const std::vector<HttpStandinRequest> requests = m_server.Requests();
  // In order: the direct GET, the POST with its own agent, the proxied GET with its absolute URL
  // and the CONNECT.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].Header("User-Agent"), agent);
  EXPECT_EQ(requests[1].Header("User-Agent"), "Mine");
  EXPECT_EQ(requests[2].target, "http://qx-test.invalid/plain");
  EXPECT_EQ(requests[2].Header("User-Agent"), agent);
  EXPECT_EQ(requests[3].method, "CONNECT");
  EXPECT_EQ(requests[3].Header("User-Agent"), agent);
  for (const HttpStandinRequest& request : requests) EXPECT_EQ(agentLines(request), 1u) << request.head;
}

// The entries try the exact name, a domain with a leading dot, a parent domain after a comma and a
// space, and the wildcard. With the proxy exempted, the error of the direct attempt is what
// remains.
TEST_F(HttpRequestTest, NoProxyExemptsAHostFromTheSystemProxy) {
  m_server.SetDefault([](const HttpStandinRequest& r) { return HttpStandinReply::Text(200, r.target); });
  ScopedEnv proxy("http_proxy", m_server.BaseUrl().c_str());
  for (const char* exempt : {"qx-test.invalid", ".invalid", "other.example, invalid", "*"}) {
    ScopedEnv noProxy("no_proxy", exempt);
    const Outcome outcome = Fetch("/x", "http://qx-test.invalid");
    EXPECT_EQ(outcome.result, 0) << exempt;
    EXPECT_EQ(outcome.asyncError, ERROR_WINHTTP_NAME_NOT_RESOLVED) << exempt;
  }
  EXPECT_TRUE(m_server.Requests().empty());
  // Longer than the host by one character at the front, so it neither equals the host nor is a
  // parent domain of it, and the proxy is used.
  ScopedEnv noProxy("no_proxy", "xqx-test.invalid");
  EXPECT_EQ(Fetch("/x", "http://qx-test.invalid").result, 1);
}

TEST_F(HttpRequestTest, SinksRunOnceOnTheHttpThreadAfterExecuteReturned) {
  auto gate = std::make_shared<qx::HttpStandinGate>();
  m_server.SetDefault([gate](const HttpStandinRequest&) {
    HttpStandinReply reply = HttpStandinReply::Text(200, "late");
    // The server holds the answer at the gate, which makes the order certain: Execute has returned
    // before a completion is possible.
    reply.gate = gate;
    return reply;
  });
  IHttpMessage* message = Message("/late");
  RecordingSink sink;
  message->SetSink(&sink);
  ASSERT_TRUE(m_manager.Execute(message, HTTP_REQUEST_GET));
  ASSERT_TRUE(gate->WaitReached(kWaitMs));
  // The request has reached the server by now, but without an answer the sink must not have run.
  EXPECT_TRUE(sink.Completions().empty());
  gate->Open();
  ASSERT_TRUE(sink.WaitCount(1, kWaitMs));
  const Completion completion = sink.Completions()[0];
  EXPECT_EQ(completion.message, message);
  EXPECT_EQ(completion.kind, 1);
  EXPECT_EQ(completion.result, 1);
  EXPECT_EQ(completion.response, "late");
  EXPECT_TRUE(completion.onHttpThread);
  message->Release();
  // Releasing a finished message must not produce a second completion.
  EXPECT_EQ(sink.Completions().size(), 1u);
}

// The UI side of the synchronous wait: a window of the waiting thread whose
// message opens the gate the answer waits at.
std::shared_ptr<qx::HttpStandinGate> g_uiGate;
// Global, like the gate, because a window procedure gets no pointer to the test's own variables.
bool g_uiHandled = false;

// Runs only when the window's thread handles its messages, so the flag proves that the waiting
// thread did so.
LRESULT CALLBACK OpenGateProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP + 1) {
    g_uiHandled = true;
    g_uiGate->Open();
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// No sink is set, so Execute waits for the answer on this thread. The answer in turn waits for a
// message to this thread's window, so a wait that ignored messages would be stuck until the
// watchdog steps in.
TEST_F(HttpRequestTest, ASynchronousExecuteHandlesTheThreadsMessagesWhileItWaits) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = OpenGateProc;
  wc.lpszClassName = "QxHttpWaitTest";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND window = CreateWindowExA(0, "QxHttpWaitTest", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  g_uiGate = std::make_shared<qx::HttpStandinGate>();
  g_uiHandled = false;
  // The server asks the waiting thread to open the gate; should the wait not
  // handle messages, a watchdog opens it late and the test fails.
  m_server.SetDefault([window, gate = g_uiGate](const HttpStandinRequest&) {
    // Posted and not sent: the server's thread must go on to return the reply, not wait for the
    // window.
    PostMessageA(window, WM_APP + 1, 0, 0);
    HttpStandinReply reply = HttpStandinReply::Text(200, "waited");
    reply.gate = gate;
    return reply;
  });
  // Tells the watchdog that Execute is back; without it the join below would take the full wait
  // each time.
  qx::UniqueHandle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::thread watchdog([&] {
    if (WaitForSingleObject(done.Get(), kWaitMs) != WAIT_OBJECT_0) g_uiGate->Open();
  });
  IHttpMessage* message = Message("/wait");
  PostQuitMessage(3);  // must survive the wait
  EXPECT_TRUE(m_manager.Execute(message, HTTP_REQUEST_GET));
  SetEvent(done.Get());
  // If only the watchdog had opened the gate, the answer would still be right but this flag would
  // be false.
  EXPECT_TRUE(g_uiHandled);
  std::string response;
  EXPECT_EQ(message->GetResponse(response), "waited");
  EXPECT_EQ(Impl(message)->Result(), 1);
  message->Release();
  watchdog.join();
  MSG msg;
  // The quit message with its code 3 must still be in the queue after the wait. Had the wait
  // swallowed it, the thread's own message loop would never learn that it should end.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
  DestroyWindow(window);
  UnregisterClassA("QxHttpWaitTest", nullptr);
}

// Both requests are cancelled while the server holds them at the gate, and neither may call the
// sink. The first message is destroyed by this; the second must be usable again.
TEST_F(HttpRequestTest, ReleaseOrResetDuringARequestCancelsItWithoutTheSink) {
  auto gate = std::make_shared<qx::HttpStandinGate>();
  m_server.SetDefault([gate](const HttpStandinRequest&) {
    HttpStandinReply reply;
    reply.generatedSize = 500000;
    reply.gate = gate;
    // Sends 100000 of the 500000 bytes before stopping, so the release hits a request in the
    // middle of its body.
    reply.gateAfter = 100000;
    return reply;
  });
  RecordingSink sink;
  IHttpMessage* released = Message("/slow");
  released->SetSink(&sink);
  ASSERT_TRUE(m_manager.Execute(released, HTTP_REQUEST_GET));
  ASSERT_TRUE(gate->WaitReached(kWaitMs));
  released->Release();

  IHttpMessage* reset = Message("/slow");
  reset->SetSink(&sink);
  ASSERT_TRUE(m_manager.Execute(reset, HTTP_REQUEST_GET));
  // Counts the released request too, so 2 means that the second one has arrived and is running
  // when it is reset.
  ASSERT_TRUE(m_server.WaitRequests(2, kWaitMs));
  reset->Reset();
  // Opened only after both cancellations, so neither request could have completed normally before
  // them.
  gate->Open();
  // The reset message works again.
  m_server.SetDefault([](const HttpStandinRequest&) { return HttpStandinReply::Text(200, "after"); });
  EXPECT_EQ(Run(reset).response, "after");
  reset->Release();
  EXPECT_TRUE(sink.Completions().empty());
}

// A sink that hands its result to a window of the thread that releases the
// message meanwhile.
class SendingSink : public IHttpMessageSink {
 public:
  SendingSink(HWND window, HANDLE entered) : m_hWindow(window), m_hEntered(entered) {}
  void OnHttpComplete(IHttpMessage*, int, int result) override {
    SetEvent(m_hEntered);
    // SendMessage returns only when the window's thread has handled the message, so the HTTP
    // thread is blocked here until then.
    SendMessageA(m_hWindow, WM_APP + 2, static_cast<WPARAM>(result), 0);
  }

 private:
  HWND m_hWindow;
  HANDLE m_hEntered;
};

int g_sentResult = -1;

LRESULT CALLBACK RecordResultProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP + 2) {
    g_sentResult = static_cast<int>(wParam);
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The sink waits for this thread while Release waits for the sink. The test ends only if Release
// handles sent messages during its wait; otherwise both sides would block each other.
TEST_F(HttpRequestTest, ReleaseHandlesMessagesThatARunningSinkSendsToIt) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordResultProc;
  wc.lpszClassName = "QxHttpSendTest";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND window = CreateWindowExA(0, "QxHttpSendTest", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  g_sentResult = -1;
  m_server.SetDefault([](const HttpStandinRequest&) { return HttpStandinReply::Text(200, "sent"); });
  qx::UniqueHandle entered(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  SendingSink sink(window, entered.Get());
  IHttpMessage* message = Message("/send");
  message->SetSink(&sink);
  ASSERT_TRUE(m_manager.Execute(message, HTTP_REQUEST_GET));
  // This plain wait does not handle window messages, so the sink's message is still pending when
  // Release is called.
  ASSERT_EQ(WaitForSingleObject(entered.Get(), kWaitMs), WAIT_OBJECT_0);
  // The sink now waits for this thread; the release waits for the sink.
  message->Release();
  // The starting value was -1, so a 1 shows that the window received the result during Release.
  EXPECT_EQ(g_sentResult, 1);
  DestroyWindow(window);
  UnregisterClassA("QxHttpSendTest", nullptr);
}

// Releasing from inside the completion must work for successful and failed requests alike;
// afterwards the manager may hold no message.
TEST_F(HttpRequestTest, ASinkMayReleaseItsMessage) {
  m_server.SetDefault([](const HttpStandinRequest&) { return HttpStandinReply::Text(200, "bye"); });
  RecordingSink sink;
  sink.ReleaseOnComplete(true);
  for (int i = 0; i < 4; ++i) {
    IHttpMessage* message = Message("/bye");
    message->SetSink(&sink);
    ASSERT_TRUE(m_manager.Execute(message, HTTP_REQUEST_GET));
  }
  // Nothing is expected to listen on port 1, so the connection is refused and the sink is called
  // for a failure.
  IHttpMessage* failing = Message("/", "http://127.0.0.1:1");
  failing->SetSink(&sink);
  ASSERT_TRUE(m_manager.Execute(failing, HTTP_REQUEST_GET));
  // Four successful requests and the failing one make five completions.
  ASSERT_TRUE(sink.WaitCount(5, kWaitMs));
  EXPECT_EQ(m_manager.MessageCount(), 0u);
}

// Messages released by their sinks are made again for later requests; each
// request carries only its own message's URL, body and headers.
TEST_F(HttpRequestTest, RequestsOfMessagesMadeAgainCarryOnlyTheirOwnParts) {
  m_server.SetDefault([](const HttpStandinRequest& r) { return HttpStandinReply::Text(200, r.target); });
  RecordingSink sink;
  sink.ReleaseOnComplete(true);
  const int kRounds = 4;
  for (int i = 0; i < kRounds; ++i) {
    IHttpMessage* message = Message("/r" + std::to_string(i));
    // Even rounds are POSTs with a parameter and a header, odd rounds plain GETs, so each GET
    // follows a request that had more to leave behind.
    const bool post = i % 2 == 0;
    if (post) {
      message->AddParam("i", std::to_string(i));
      message->AddHeader("X-Round" + std::to_string(i), "1");
    }
    message->SetSink(&sink);
    ASSERT_TRUE(m_manager.Execute(message, post ? HTTP_REQUEST_POST : HTTP_REQUEST_GET));
    // Waits for each round before the next, so that the released message is available to be made
    // again.
    ASSERT_TRUE(sink.WaitCount(static_cast<size_t>(i) + 1, kWaitMs));
  }
  const std::vector<HttpStandinRequest> requests = m_server.Requests();
  ASSERT_EQ(requests.size(), static_cast<size_t>(kRounds));
  for (int i = 0; i < kRounds; ++i) {
    const HttpStandinRequest& request = requests[static_cast<size_t>(i)];
    const bool post = i % 2 == 0;
    EXPECT_EQ(request.method, post ? "POST" : "GET") << i;
    EXPECT_EQ(request.target, "/r" + std::to_string(i));
    EXPECT_EQ(request.body, post ? "i=" + std::to_string(i) : "") << i;
    for (int other = 0; other < kRounds; ++other) {
      // The header's name contains the round, so a line carried over from any other round is
      // noticed.
      EXPECT_EQ(request.HasHeader("X-Round" + std::to_string(other)), post && other == i)
          << i << " " << other;
    }
    EXPECT_EQ(sink.Completions()[static_cast<size_t>(i)].response, "/r" + std::to_string(i));
  }
  EXPECT_EQ(m_manager.MessageCount(), 0u);
}

// A sink that holds the HTTP thread until the test lets it go.
class BlockingSink : public IHttpMessageSink {
 public:
  void OnHttpComplete(IHttpMessage*, int, int) override {
    std::unique_lock<std::mutex> guard(m_lock);
    m_bEntered = true;
    m_changed.notify_all();
    // The condition covers wake-ups without a reason and a LetGo that came before this wait.
    m_changed.wait(guard, [&] { return m_bLetGo; });
  }
  bool WaitEntered(int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_bEntered; });
  }
  void LetGo() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bLetGo = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_bEntered = false;  // guarded by m_lock
  bool m_bLetGo = false;    // guarded by m_lock
};

// The executors a manager keeps for new messages have nothing in the engine:
// destroying the manager does not wait for the HTTP thread, which may be busy
// in another manager's sink.
TEST_F(HttpRequestTest, AManagerWithOnlyReleasedMessagesGoesWithoutTheHttpThread) {
  m_server.SetDefault([](const HttpStandinRequest&) { return HttpStandinReply::Text(200, "ok"); });
  auto other = std::make_unique<CWinHttpManager>();
  RecordingSink releasing;
  releasing.ReleaseOnComplete(true);
  // Runs a GET and a POST to the end, so that the manager keeps executors that have really been
  // used. The count to wait for is 1 after the first and 2 after the second.
  for (const int type : {HTTP_REQUEST_GET, HTTP_REQUEST_POST}) {
    IHttpMessage* message = other->CreateMessage(1, 42);
    message->SetUrl(m_server.BaseUrl());
    message->SetPath("/?a=1");
    message->SetSink(&releasing);
    ASSERT_TRUE(other->Execute(message, type));
    ASSERT_TRUE(releasing.WaitCount(type == HTTP_REQUEST_GET ? 1 : 2, kWaitMs));
  }
  // An executor whose Send failed before reaching the engine.
  IHttpMessage* unsent = other->CreateMessage(1, 42);
  unsent->SetUrl("ftp://unsupported");
  EXPECT_FALSE(other->Execute(unsent, HTTP_REQUEST_GET));
  unsent->Release();
  ASSERT_EQ(other->MessageCount(), 0u);

  BlockingSink blocking;
  IHttpMessage* held = Message("/held");
  held->SetSink(&blocking);
  ASSERT_TRUE(m_manager.Execute(held, HTTP_REQUEST_GET));
  // From here on the HTTP thread is stuck in another manager's sink and can do nothing for a
  // destructor that asks for it.
  ASSERT_TRUE(blocking.WaitEntered(kWaitMs));
  std::promise<void> destroyed;
  std::future<void> done = destroyed.get_future();
  // Destroyed on a thread of its own, so that a destructor that does wait shows as a failure after
  // kWaitMs instead of hanging the test.
  std::thread destroyer([&] {
    other.reset();
    destroyed.set_value();
  });
  const bool withoutWaiting = done.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
  // Must come before the join: if the destructor is waiting for the HTTP thread, only this lets it
  // finish.
  blocking.LetGo();
  destroyer.join();
  EXPECT_TRUE(withoutWaiting) << "the manager's destruction waited for the HTTP thread";
  held->Release();
}

// A sink that chains a request: with a sink of its own it runs, without one
// it is refused (it would wait for the thread it runs on).
class ChainingSink : public IHttpMessageSink {
 public:
  ChainingSink(CWinHttpManager& manager, IHttpMessage* next, IHttpMessageSink* nextSink)
      : m_manager(manager), m_pNext(next), m_pNextSink(nextSink) {}
  void OnHttpComplete(IHttpMessage*, int, int) override {
    // This message gets no sink, so executing it would mean waiting on the HTTP thread for work
    // that only the HTTP thread can do.
    IHttpMessage* synchronous = m_manager.CreateMessage(1, 42);
    synchronous->SetUrl(m_strUrl);
    m_bSynchronousRan = m_manager.Execute(synchronous, HTTP_REQUEST_GET);
    m_dwSynchronousError = synchronous->GetLastError();
    synchronous->Release();
    m_pNext->SetSink(m_pNextSink);
    m_bChained = m_manager.Execute(m_pNext, HTTP_REQUEST_GET);
  }
  std::string m_strUrl;
  // Starts as true, the opposite of what the test expects, so a sink that never ran cannot pass.
  bool m_bSynchronousRan = true;
  DWORD m_dwSynchronousError = 0;
  bool m_bChained = false;

 private:
  CWinHttpManager& m_manager;
  IHttpMessage* m_pNext;
  IHttpMessageSink* m_pNextSink;
};

TEST_F(HttpRequestTest, ASinkMayStartAnotherRequestButNotWaitForOne) {
  m_server.SetDefault([](const HttpStandinRequest& r) { return HttpStandinReply::Text(200, r.target); });
  RecordingSink last;
  IHttpMessage* second = Message("/second");
  ChainingSink chaining(m_manager, second, &last);
  chaining.m_strUrl = m_server.BaseUrl();
  IHttpMessage* first = Message("/first");
  first->SetSink(&chaining);
  ASSERT_TRUE(m_manager.Execute(first, HTTP_REQUEST_GET));
  // The last sink runs on the HTTP thread too, after the chaining sink has returned, so the fields
  // read below are final.
  ASSERT_TRUE(last.WaitCount(1, kWaitMs));
  EXPECT_EQ(last.Completions()[0].response, "/second");
  EXPECT_TRUE(chaining.m_bChained);
  EXPECT_FALSE(chaining.m_bSynchronousRan);
  EXPECT_EQ(chaining.m_dwSynchronousError, ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  first->Release();
  second->Release();
}

// All sixty are started without waiting in between. Each carries its own number, which the server
// returns, so an answer delivered to the wrong message is noticed.
TEST_F(HttpRequestTest, ManyRequestsInFlightEachCompleteOnce) {
  m_server.SetDefault([](const HttpStandinRequest& r) { return HttpStandinReply::Text(200, r.Query()); });
  RecordingSink sink;
  std::vector<IHttpMessage*> messages;
  for (int i = 0; i < 60; ++i) {
    IHttpMessage* message = Message("/n");
    message->AddParam("i", std::to_string(i));
    message->SetSink(&sink);
    ASSERT_TRUE(m_manager.Execute(message, HTTP_REQUEST_GET));
    messages.push_back(message);
  }
  ASSERT_TRUE(sink.WaitCount(messages.size(), kWaitMs))
      << sink.Completions().size() << " completed, " << m_server.Requests().size() << " requests served";
  for (const Completion& completion : sink.Completions()) {
    // A message that is not in the list would give index 60, which matches no answer, since the
    // numbers run from 0 to 59.
    const auto index = std::find(messages.begin(), messages.end(), completion.message) - messages.begin();
    EXPECT_EQ(completion.response, "i=" + std::to_string(index));
  }
  // Compared again after the wait, which ends at the sixtieth completion but would not object to
  // more.
  EXPECT_EQ(sink.Completions().size(), messages.size());
  for (IHttpMessage* message : messages) message->Release();
}

// Stopping the engine ends the requests in flight without telling their sinks, and the manager can
// then be destroyed although its messages were never released.
TEST_F(HttpRequestTest, ShutDownWithRequestsInFlight) {
  auto gate = std::make_shared<qx::HttpStandinGate>();
  m_server.SetDefault([gate](const HttpStandinRequest&) {
    HttpStandinReply reply;
    reply.noAnswer = true;
    reply.gate = gate;
    return reply;
  });
  RecordingSink sink;
  {
    // A manager of its own on an engine of its own: both go with requests in flight.
    qx::HttpEngine engine;
    // Created after the engine it refers to, and reset below before the block ends, so the engine
    // outlives it.
    auto manager = std::make_unique<CWinHttpManager>(engine);
    for (int i = 0; i < 3; ++i) {
      IHttpMessage* message = manager->CreateMessage(1, 42);
      message->SetUrl(m_server.BaseUrl());
      message->SetSink(&sink);
      ASSERT_TRUE(manager->Execute(message, HTTP_REQUEST_GET));
    }
    // Makes sure that all three requests are under way when the engine stops, not still waiting to
    // be sent.
    ASSERT_TRUE(m_server.WaitRequests(3, kWaitMs));
    // Made before the stop but executed after it, to separate making a message from starting one.
    IHttpMessage* late = manager->CreateMessage(1, 42);
    late->SetUrl(m_server.BaseUrl());
    late->SetSink(&sink);
    engine.Stop();
    // A stopped engine starts nothing.
    EXPECT_FALSE(manager->Execute(late, HTTP_REQUEST_GET));
    EXPECT_EQ(late->GetLastError(), ERROR_WINHTTP_SHUTDOWN);
    manager.reset();
  }
  // Neither the three cancelled requests nor the refused one may have called the sink.
  EXPECT_TRUE(sink.Completions().empty());
}

}  // namespace
}  // namespace httptest
