#pragma once
// Doubles of the host's network configuration, a recorder of completion
// sinks, the test certificates and helpers shared by the HTTP and download
// tests.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/interfaces/http_message.h"
#include "libs/interfaces/net_records.h"
#include "libs/interfaces/quote_config.h"
#include "libs/test_support/temp_folder.h"
#include "standins/servers/httpserver/test_certificates.h"

namespace httptest {

class FakeNetConfig : public INetConfig {
 public:
  BOOL GetProxy(ProxyInfo* proxy) override;
  int GetConnectTimeout() override { return 5000; }
  void GetHttpServers(std::vector<HttpServerInfo>& servers, int& defaultServerId) override;

  // What the doubles answer; set by the tests.
  void SetProxy(const std::optional<ProxyInfo>& proxy);
  void SetServers(std::vector<HttpServerInfo> servers, std::optional<int> defaultServerId);

 private:
  std::mutex m_lock;
  std::optional<ProxyInfo> m_proxy;       // guarded by m_lock
  std::vector<HttpServerInfo> m_servers;  // guarded by m_lock
  std::optional<int> m_defaultServerId;   // guarded by m_lock
};

class FakeQuoteConfig : public IQuoteConfig {
 public:
  INetConfig* GetNetConfig() override { return &net; }
  ITextTable* GetTextTable() override { return nullptr; }
  FakeNetConfig net;
};

FakeQuoteConfig& Config();

// An HTTP proxy record of the host.
ProxyInfo HttpProxyRecord(const char* host, int port);

// Made once per test program, in a folder that lives as long.
const qx::TestCertificates& Certificates();

// Registers the host's configuration and restores the process-wide settings
// (proxy record, trusted CA file, proxy environment, language) around each test.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Sets (or, with NULL, removes) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_strName;
  std::optional<std::string> m_old;
};

// What a completion sink was told.
struct Completion {
  IHttpMessage* message = nullptr;
  int kind = 0;
  int result = 0;
  std::string response;
  bool onHttpThread = false;
};

class RecordingSink : public IHttpMessageSink {
 public:
  void OnHttpComplete(IHttpMessage* message, int requestKind, int result) override;
  // True once `count` completions have arrived, within the time.
  bool WaitCount(size_t count, int timeoutMs);
  std::vector<Completion> Completions();
  // The message is released from inside the sink.
  void ReleaseOnComplete(bool release) { m_bRelease = release; }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Completion> m_completions;  // guarded by m_lock
  bool m_bRelease = false;
};

}  // namespace httptest
