#pragma once
// Doubles and helpers for the tests of the middleware and trade connectors:
// the host's configuration with the middleware SDK's security settings, its
// trading core with a traffic monitor, its main window, the two outside
// libraries loaded through the host (and kept mapped for the whole run), and
// messages of both kinds.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libs/interfaces/main_wnd.h"
#include "libs/interfaces/trade_core.h"
#include "modules/network/tests/test_support.h"

namespace nettest {

class SdkNetConfig : public FakeNetConfig {
 public:
  std::string GetQ9SafeLevel() override;
  void GetQ9Certificate(std::string& file, std::string& password, std::string& checkServerCert,
                        std::string& version) override;
  void Set(const std::string& safeLevel, const std::string& certFile = "",
           const std::string& certPassword = "", const std::string& checkServerCert = "",
           const std::string& version = "");

 private:
  std::mutex m_lock;
  std::string m_values[5];  // safe level, file, password, check, version; guarded by m_lock
};

// "Cantrel.QuoteConfig" with the same texts as Config() ("T<id>").
class SdkQuoteConfig : public IQuoteConfig {
 public:
  INetConfig* GetNetConfig() override { return &net; }
  ITextTable* GetTextTable() override { return &Config().texts; }
  SdkNetConfig net;
};

struct MonitorRecord {
  std::string data;
  intptr_t id = 0;
  int functionId = 0;
  int direction = 0;
  int channel = 0;
};

class FakeMonitor : public ITradeMonitor {
 public:
  void Record(char* data, int length, intptr_t id, int functionId, int direction, int channel) override;
  bool WaitCount(size_t count, int timeoutMs);
  std::vector<MonitorRecord> Records();
  void Clear();

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<MonitorRecord> m_records;  // guarded by m_lock
};

class FakeBrandix : public IBrandixObj {
 public:
  ITradeSessionRef* GetTradeSession() override { return nullptr; }
  ITradeMonitor* GetMonitor() override { return &monitor; }
  FakeMonitor monitor;
};

class FakeMainWnd : public IMainWnd {
 public:
  int ExecuteCommand(const char*, const char*, const char*) override { return 0; }
  HWND GetMainHwnd() override { return hwnd.load(); }
  std::atomic<HWND> hwnd{nullptr};
};

SdkQuoteConfig& SdkConfig();
FakeBrandix& Brandix();
FakeMainWnd& MainWnd();

// Registers the configuration double, loads the middleware SDK and the trade
// library through the host and binds the SDK; UseMonitor registers the
// trading core as well.
class SdkConnectorTest : public NetworkTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  void UseMonitor();
};

// What the receive callbacks got on which thread (RecvThreadA).
std::atomic<DWORD>& CallbackThread();
int RecvThreadA(const char* notice, int size);

// A middleware message of a function carrying `text` in field 6.
std::string Q9Message(int functionId, const std::string& text);
// Field 6 of a middleware message (empty when it is none).
std::string Q9Text(const std::string& message);
// A trade protocol message: header 0 the function id, header 6 the key
// (none when key is kNoKey), one unit "text".
constexpr int kNoKey = 0x7FFFFFFF;
std::string TradeMessage(int key, int functionId, const std::string& text);
// A header of a trade message, or -1.
int TradeHeader(const std::string& message, int index);
std::string TradeText(const std::string& message);

// A synchronous request through a connector: the reply, or nothing.
std::optional<std::string> Ask(CConnector& connector, const std::string& request, int timeoutMs);

}  // namespace nettest
