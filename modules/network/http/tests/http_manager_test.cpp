// The HTTP manager and its messages without a network: URL encoding, form
// pairs, JSON fields, server choice, server values, reset and reloads.

#include <string>

#include "modules/network/connector_manager.h"
#include "modules/network/http/http_message.h"
#include "modules/network/http/tests/http_test_support.h"
#include "modules/network/http/url_encode.h"
#include "modules/network/http/win_http_manager.h"
#include "modules/network/http/win_http_ractivor.h"
#include "standins/host/host.h"

namespace httptest {
namespace {

TEST(UrlEncode, KeepsLettersDigitsAndTheKeptSetAndEscapesTheRest) {
  struct Case {
    const char* keptSet;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {kUrlKeptChars, "!*'();:@&=+$,/?#[]-_.~", "!*'();:@&=+$,/?#[]-_.~"},
      {kFormKeptChars, "$-_.+!*'()", "$-_.+!*'()"},
      {kUrlKeptChars, "Az09", "Az09"},
      {kUrlKeptChars, "a b", "a+b"},
      {kUrlKeptChars, "\xB0", "%B0"},
      {kUrlKeptChars, "%20", "%2520"},
      {kFormKeptChars, "x/y:z~", "x%2Fy%3Az%7E"},
      {kFormKeptChars, std::string("a\0b", 3), "a%00b"},
      {kFormKeptChars, "\x7F\xFF", "%7F%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlEncode(c.input, c.keptSet), c.expected) << c.input;
}

TEST(UrlEncode, EncodesLongInputWhole) {
  const std::string input = std::string(299, 'a') + "/";
  EXPECT_EQ(UrlEncode(input, kFormKeptChars), std::string(299, 'a') + "%2F");
}

class MessageTest : public HttpTest {
 protected:
  HttpServerInfo Server(int id, const std::string& baseUrl) {
    HttpServerInfo info;
    info.nId = id;
    info.strBaseUrl = baseUrl;
    return info;
  }
  static CHttpMessage* Impl(IHttpMessage* message) { return static_cast<CHttpMessage*>(message); }
  CWinHttpManager m_manager;
};

TEST_F(MessageTest, FormPairsAreEncodedAndJoined) {
  IHttpMessage* message = m_manager.CreateMessage(1, 0);
  message->AddParam("a b", "x/y");
  EXPECT_EQ(Impl(message)->TakeRequest().params, "a+b=x%2Fy");
  message->AddParam("c", "");
  message->AddParam("", "d");
  EXPECT_EQ(Impl(message)->TakeRequest().params, "a+b=x%2Fy&c=&=d");
  message->SetUrl("http://h/a b?x=\xB0");
  EXPECT_EQ(Impl(message)->TakeRequest().url, "http://h/a+b?x=%B0");
  message->Release();
}

TEST_F(MessageTest, ServerChoice) {
  HttpServerInfo withTimeout = Server(7, "http://seven");
  withTimeout.nTimeout = 1234;
  withTimeout.mapPaths[3] = "/kind3";
  m_manager.SetServers(
      {Server(kDefaultHttpServerId, "http://default"), withTimeout, Server(9, "http://nine")},
      kDefaultHttpServerId);
  struct Case {
    int serverId;
    const char* url;  // empty: no server
    int timeout;
    const char* path;
  };
  const Case cases[] = {
      {7, "http://seven", 1234, "/kind3"},
      {9, "http://nine", kDefaultHttpTimeoutMs, ""},
      {0, "http://default", kDefaultHttpTimeoutMs, ""},
      {-5, "http://default", kDefaultHttpTimeoutMs, ""},
      {8, "", kDefaultHttpTimeoutMs, ""},
  };
  for (const Case& c : cases) {
    IHttpMessage* message = m_manager.CreateMessage(3, c.serverId);
    CHttpMessage::Request request = Impl(message)->TakeRequest();
    EXPECT_EQ(request.url, c.url) << c.serverId;
    EXPECT_EQ(request.path, c.path) << c.serverId;
    EXPECT_EQ(Impl(message)->TimeoutValue(), c.timeout) << c.serverId;
    EXPECT_EQ(Impl(message)->Server() != nullptr, *c.url != '\0') << c.serverId;
    message->Release();
  }
  EXPECT_EQ(m_manager.MessageCount(), 0u);
}

TEST_F(MessageTest, HostConfigurationLoadsServersAndDefaultId) {
  qx::Host::Instance().UnregisterObject("Cantrel.QuoteConfig");
  EXPECT_FALSE(m_manager.LoadServers());
  qx::Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&Config()));

  Config().net.SetServers({Server(kDefaultHttpServerId, "http://default"), Server(5, "http://five")},
                          std::nullopt);
  ASSERT_TRUE(m_manager.LoadServers());
  EXPECT_EQ(m_manager.DefaultServerId(), kDefaultHttpServerId);
  IHttpMessage* before = m_manager.CreateMessage(1, 0);
  EXPECT_EQ(Impl(before)->TakeRequest().url, "http://default");

  // A reload with another default: new messages follow it, an older one
  // keeps the record it was made with.
  HttpServerInfo changed = Server(kDefaultHttpServerId, "http://changed");
  changed.mapValues["v"] = "old record gone";
  Config().net.SetServers({changed, Server(5, "http://five")}, 5);
  ASSERT_TRUE(m_manager.LoadServers());
  EXPECT_EQ(m_manager.DefaultServerId(), 5);
  IHttpMessage* after = m_manager.CreateMessage(1, 0);
  EXPECT_EQ(Impl(after)->TakeRequest().url, "http://five");
  std::string value = "x";
  EXPECT_EQ(before->GetServerValue(value, "v"), "");
  EXPECT_EQ(Impl(before)->Server()->m_info.strBaseUrl, "http://default");
  before->Release();
  after->Release();
}

TEST_F(MessageTest, LoadingSitesReloadsTheModuleManagersServers) {
  Config().net.SetServers({Server(kDefaultHttpServerId, "http://default"), Server(7, "http://seven")}, 7);
  std::shared_ptr<CConnectorManagerImp> channels = CConnectorManagerImp::Create();
  LoadSiteRecord record{};
  record.nServerType = 1;
  snprintf(record.info.szSiteName, sizeof(record.info.szSiteName), "%s", "site");
  snprintf(record.info.szAddress, sizeof(record.info.szAddress), "%s", "127.0.0.1");
  ASSERT_EQ(channels->LoadSites(&record, 1, nullptr, 1, 0), 0);
  EXPECT_EQ(CWinHttpManager::Instance().DefaultServerId(), 7);
  IHttpMessage* message = CWinHttpManager::Instance().CreateMessage(1, 0);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(Impl(message)->TakeRequest().url, "http://seven");
  message->Release();
  channels->Shutdown();
}

TEST_F(MessageTest, ServerValuesPreferValuesThenHeadersThenParams) {
  HttpServerInfo info = Server(kDefaultHttpServerId, "http://s");
  info.mapValues = {{"all", "value"}, {"empty", ""}};
  info.mapHeaders = {{"all", "header"}, {"hp", "header"}, {"empty", "header"}};
  info.mapParams = {{"all", "param"}, {"hp", "param"}, {"p", "param"}};
  m_manager.SetServers({info}, kDefaultHttpServerId);
  IHttpMessage* message = m_manager.CreateMessage(1, 0);
  std::string out;
  EXPECT_EQ(message->GetServerValue(out, "all"), "value");
  EXPECT_EQ(message->GetServerValue(out, "hp"), "header");
  EXPECT_EQ(message->GetServerValue(out, "p"), "param");
  EXPECT_EQ(message->GetServerValue(out, "empty"), "header");
  EXPECT_EQ(message->GetServerValue(out, "missing"), "");
  IHttpMessage* serverless = m_manager.CreateMessage(1, 99);
  out = "x";
  EXPECT_EQ(serverless->GetServerValue(out, "all"), "");
  message->Release();
  serverless->Release();
}

TEST_F(MessageTest, ServerHeadersAndParamsReachTheRecordAndLaterMessages) {
  HttpServerInfo info = Server(kDefaultHttpServerId, "http://s");
  info.mapHeaders = {{"H", "1"}};
  info.mapParams = {{"p", "1"}};
  m_manager.SetServers({info}, kDefaultHttpServerId);
  IHttpMessage* first = m_manager.CreateMessage(1, 0);
  first->SetServerHeader("Token", "t 1");
  first->SetServerParam("sig", "a/b");
  CHttpMessage::Request request = Impl(first)->TakeRequest();
  EXPECT_EQ(request.headers, "H:1\r\nToken:t 1\r\n");
  EXPECT_EQ(request.params, "p=1&sig=a%2Fb");
  std::string out;
  EXPECT_EQ(first->GetServerValue(out, "Token"), "t 1");

  IHttpMessage* second = m_manager.CreateMessage(1, 0);
  request = Impl(second)->TakeRequest();
  EXPECT_EQ(request.headers, "H:1\r\nToken:t 1\r\n");
  EXPECT_EQ(request.params, "p=1&sig=a%2Fb");
  first->Release();
  second->Release();
}

TEST_F(MessageTest, ResetKeepsUrlAndPathAndAppliesTheServerAgain) {
  HttpServerInfo info = Server(kDefaultHttpServerId, "http://s");
  info.nTimeout = 777;
  info.mapHeaders = {{"H", "1"}};
  info.mapParams = {{"p", "1"}};
  m_manager.SetServers({info}, kDefaultHttpServerId);
  IHttpMessage* message = m_manager.CreateMessage(1, 0);
  RecordingSink sink;
  message->SetUrl("http://other");
  message->SetPath("/x");
  message->AddHeader("M", "2");
  message->AddParam("q", "2");
  message->SetSink(&sink);
  message->SetResponse("old", 1);
  ASSERT_TRUE(sink.WaitCount(1, 0));

  message->Reset();
  CHttpMessage::Request request = Impl(message)->TakeRequest();
  EXPECT_EQ(request.url, "http://other");
  EXPECT_EQ(request.path, "/x");
  EXPECT_EQ(request.headers, "H:1\r\n");
  EXPECT_EQ(request.params, "p=1");
  EXPECT_EQ(request.sink, nullptr);
  std::string response = "x";
  EXPECT_EQ(message->GetResponse(response), "");
  EXPECT_EQ(Impl(message)->Result(), 0);
  EXPECT_EQ(Impl(message)->TimeoutValue(), 777);
  message->Release();
}

// A released message's executor is emptied and handed out again: the next
// message must look new, with or without a server.
TEST_F(MessageTest, AMessageMadeAfterAReleaseStartsEmpty) {
  HttpServerInfo info = Server(kDefaultHttpServerId, "http://s");
  info.nTimeout = 777;
  info.mapPaths[4] = "/kind4";
  info.mapHeaders = {{"H", "1"}};
  info.mapParams = {{"p", "1"}};
  m_manager.SetServers({info}, kDefaultHttpServerId);

  // Everything a message can carry, including an executor's error.
  auto fill = [&](IHttpMessage* message, RecordingSink& sink) {
    message->SetPath("/x");
    message->AddHeader("M", "2");
    message->AddParam("q", "2");
    message->SetServerHeader("T", "3");
    message->SetServerParam("s", "3");
    Impl(message)->SetStatusCode(404);
    message->SetUrl("ftp://unsupported");
    EXPECT_FALSE(m_manager.Execute(message, HTTP_REQUEST_GET));
    EXPECT_NE(message->GetLastError(), 0u);
    message->SetSink(&sink);
    message->SetResponse("old", 1);
  };

  RecordingSink sink;
  IHttpMessage* used = m_manager.CreateMessage(4, 0);
  fill(used, sink);
  used->Release();
  IHttpMessage* plain = m_manager.CreateMessage(1, 42);
  ASSERT_EQ(plain, used) << "the released message was not made again";
  CHttpMessage::Request request = Impl(plain)->TakeRequest();
  EXPECT_EQ(request.url, "");
  EXPECT_EQ(request.path, "");
  EXPECT_EQ(request.headers, "");
  EXPECT_EQ(request.params, "");
  EXPECT_EQ(request.sink, nullptr);
  std::string text = "x";
  EXPECT_EQ(plain->GetResponse(text), "");
  EXPECT_EQ(plain->GetServerValue(text, "H"), "");
  EXPECT_EQ(Impl(plain)->Result(), 0);
  EXPECT_EQ(Impl(plain)->StatusCode(), 0);
  EXPECT_EQ(plain->GetLastError(), 0u);
  EXPECT_EQ(Impl(plain)->Server(), nullptr);
  EXPECT_EQ(Impl(plain)->TimeoutValue(), kDefaultHttpTimeoutMs);
  EXPECT_EQ(Impl(plain)->RequestKind(), 1);
  EXPECT_EQ(Impl(plain)->Executor()->LastError(), 0u);

  fill(plain, sink);
  plain->Release();
  IHttpMessage* served = m_manager.CreateMessage(4, 0);
  ASSERT_EQ(served, used) << "the released message was not made again";
  request = Impl(served)->TakeRequest();
  EXPECT_EQ(request.url, "http://s");
  EXPECT_EQ(request.path, "/kind4");
  // The record took T and s from the first message; nothing is doubled.
  EXPECT_EQ(request.headers, "H:1\r\nT:3\r\n");
  EXPECT_EQ(request.params, "p=1&s=3");
  EXPECT_EQ(request.sink, nullptr);
  EXPECT_EQ(Impl(served)->TimeoutValue(), 777);
  EXPECT_EQ(served->GetLastError(), 0u);
  served->Release();
  EXPECT_EQ(sink.Completions().size(), 2u);
}

TEST_F(MessageTest, UnknownMessagesAreRefused) {
  CWinHttpRactivor foreign;
  foreign.Open();
  EXPECT_FALSE(m_manager.Execute(foreign.Message(), HTTP_REQUEST_GET));
  m_manager.ReleaseMessage(foreign.Message());  // not the manager's: nothing happens
  EXPECT_NE(foreign.Message(), nullptr);
  IHttpMessage* message = m_manager.CreateMessage(1, 0);
  EXPECT_EQ(message->GetLastError(), 0u);
  EXPECT_EQ(m_manager.MessageCount(), 1u);
  message->Release();
  EXPECT_EQ(m_manager.MessageCount(), 0u);
  EXPECT_FALSE(m_manager.Execute(message, HTTP_REQUEST_GET));
}

TEST(JsonField, DepthFirstScalarsFormattedAsTheirType) {
  struct Case {
    const char* json;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"data":{"code":5}})", "code", "5"},
      {R"({"code":true})", "code", "true"},
      {R"({"code":false})", "code", "false"},
      {R"([{"code":1.5}])", "code", "1.500000"},
      {R"({"code":"text"})", "code", "text"},
      {R"({"code":[7,8]})", "code", "7"},
      {R"({"code":null,"x":{"code":2}})", "code", "2"},
      {R"({"code":null})", "code", ""},
      {R"({"z":{"code":1},"a":{"code":2}})", "code", "2"},  // members in the reader's (sorted) order
      {R"({"code":{"inner":1}})", "code", ""},
      {R"({"other":1})", "code", ""},
      {R"({"code":3000000000})", "code", "3000000000"},
      {R"({"code":-3000000000})", "code", "-3000000000"},
      {R"({"code":18446744073709551615})", "code", "18446744073709551615"},
      {R"({"code":-1e300})", "code", nullptr},  // printed whole, not checked here
      {R"(5)", "", "5"},
      {"", "code", ""},
      {"not json", "code", ""},
      {R"({"code":1)", "code", ""},
  };
  for (const Case& c : cases) {
    const std::string found = FindJsonField(c.json, c.name);
    if (c.expected) {
      EXPECT_EQ(found, c.expected) << c.json;
    } else {
      // The sign, 301 digits, the point and six decimals.
      EXPECT_EQ(found.substr(0, 2), "-1") << c.json;
      EXPECT_EQ(found.size(), 309u) << c.json;
      EXPECT_EQ(found.substr(found.size() - 7), ".000000") << c.json;
    }
  }
}

TEST(JsonField, DeepNestingGivesNothingWithoutThrowing) {
  std::string json;
  for (int i = 0; i < 5000; ++i) json += "{\"a\":";
  json += "{\"code\":1}";
  for (int i = 0; i < 5000; ++i) json += "}";
  EXPECT_EQ(FindJsonField(json, "code"), "");
  EXPECT_EQ(FindJsonField(std::string(100000, '['), "code"), "");
}

TEST_F(MessageTest, JsonFieldReadsTheResponse) {
  IHttpMessage* message = m_manager.CreateMessage(1, 0);
  message->SetSink(nullptr);
  Impl(message)->SetResponse(R"({"data":{"code":5,"name":"中文"}})", 1);
  std::string out;
  EXPECT_EQ(message->GetJsonField(out, "code"), "5");
  EXPECT_EQ(message->GetJsonField(out, "name"), "中文");
  message->Release();
}

}  // namespace
}  // namespace httptest
