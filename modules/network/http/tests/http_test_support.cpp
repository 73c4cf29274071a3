/*
 * Gives the tests a controlled host and a way to observe completions. One process-wide
 * configuration double is registered and reset by the fixture; its setters and getters share a
 * lock, so a test can change the answers while another thread reads them. On the sink,
 * OnHttpComplete takes a snapshot of each finished message and notifies, WaitCount blocks until
 * enough snapshots exist, and Completions returns a copy to inspect.
 */
#include "modules/network/http/tests/http_test_support.h"

#include <stdlib.h>

#include <chrono>
#include <cstring>

#include "libs/common/codepage_utils.h"
#include "libs/platform/locale.h"
#include "modules/network/http/http_engine.h"
#include "standins/host/host.h"

namespace httptest {

BOOL FakeNetConfig::GetProxy(ProxyInfo* proxy) {
  std::lock_guard<std::mutex> guard(m_lock);
  // With no proxy set, the caller's record is left untouched.
  if (!m_proxy || !proxy) return FALSE;
  *proxy = *m_proxy;
  return TRUE;
}

void FakeNetConfig::GetHttpServers(std::vector<HttpServerInfo>& servers, int& defaultServerId) {
  std::lock_guard<std::mutex> guard(m_lock);
  servers = m_servers;
  if (m_defaultServerId) defaultServerId = *m_defaultServerId;
}

void FakeNetConfig::SetProxy(const std::optional<ProxyInfo>& proxy) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_proxy = proxy;
}

void FakeNetConfig::SetServers(std::vector<HttpServerInfo> servers, std::optional<int> defaultServerId) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_servers = std::move(servers);
  m_defaultServerId = defaultServerId;
}

FakeQuoteConfig& Config() {
  static FakeQuoteConfig config;
  return config;
}

ProxyInfo HttpProxyRecord(const char* host, int port) {
  ProxyInfo info{};
  // The record starts zeroed and its last byte is never written, so a host name that is too long
  // is cut but still terminated.
  std::strncpy(info.szProxyHost, host, sizeof info.szProxyHost - 1);
  info.nProxyPort = port;
  info.nProxyKind = PROXY_KIND_HTTP;
  info.bUseProxy = 1;
  return info;
}

const qx::TestCertificates& Certificates() {
  static qx::test::TempFolder folder;
  // The lambda runs once, so later callers get the same result even if creation failed, without
  // another attempt.
  static const qx::TestCertificates certificates = [] {
    qx::TestCertificates made;
    EXPECT_TRUE(qx::MakeTestCertificates(folder.Path(), made));
    return made;
  }();
  return certificates;
}

void HttpTest::SetUp() {
  qx::Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&Config()));
  Config().net.SetProxy(std::nullopt);
  Config().net.SetServers({}, std::nullopt);
  // libcurl reads proxies from these variables, so one set on the machine could divert the tests'
  // requests.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy",
                           "ALL_PROXY", "ftp_proxy"}) {
    unsetenv(name);
  }
  qx::HttpEngine::SetCaFile("");
}

void HttpTest::TearDown() {
  qx::HttpEngine::SetCaFile("");
  qx::SetDefaultLangId(0);
  qx::ResetHongKongLocaleFlag();
  qx::Host::Instance().UnregisterObject("Cantrel.QuoteConfig");
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_strName(name) {
  // Copied before the change, because setenv may invalidate the pointer from getenv. A variable
  // that was unset leaves m_old empty, which differs from one set to an empty string.
  if (const char* old = getenv(name)) m_old = old;
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (m_old) {
    setenv(m_strName.c_str(), m_old->c_str(), 1);
  } else {
    unsetenv(m_strName.c_str());
  }
}

void RecordingSink::OnHttpComplete(IHttpMessage* message, int requestKind, int result) {
  Completion completion;
  completion.message = message;
  completion.kind = requestKind;
  completion.result = result;
  // The response has to be read before the release below, after which the message may be emptied
  // or gone.
  message->GetResponse(completion.response);
  completion.onHttpThread = qx::HttpEngine::Instance().IsEngineThread();
  if (m_bRelease) message->Release();
  // Notified under the lock: a waiter that sees the completion may destroy
  // the sink as soon as it has the lock.
  std::lock_guard<std::mutex> guard(m_lock);
  m_completions.push_back(std::move(completion));
  m_changed.notify_all();
}

bool RecordingSink::WaitCount(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  // The count is tested before waiting, so completions that arrived earlier are included; after a
  // timeout the result is the final test.
  return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_completions.size() >= count; });
}

std::vector<Completion> RecordingSink::Completions() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_completions;
}

}  // namespace httptest
