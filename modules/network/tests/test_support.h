#pragma once
// Doubles of the host's objects, recorders for the connector's callbacks, and
// helpers to open quote connectors against the quote-server stand-in.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/common/module_logger.h"
#include "libs/interfaces/logger.h"
#include "libs/interfaces/net_records.h"
#include "libs/interfaces/quote_config.h"
#include "libs/test_support/recording_logger.h"
#include "modules/network/quote_connector.h"
#include "standins/servers/quoteserver/quote_server.h"

namespace nettest {

using qx::quotewire::Bytes;

// Texts "T<id>" for the connector's event texts.
class FakeTextTable : public ITextTable {
 public:
  int GetText(int id, char* buffer, int size, const char* section) override;
};

class FakeNetConfig : public INetConfig {
 public:
  int GetHeartbeatInterval(int kind) override {
    if (kind == 1) return quoteHeartbeat.load();
    if (kind == 1000) return tradeHeartbeat.load();
    if (kind == 10000) return middlewareHeartbeat.load();
    return -1;
  }
  int GetConnectTimeout() override { return connectTimeout.load(); }
  std::atomic<int> connectTimeout{5000};
  // Heartbeat intervals by kind (0: the engine's default).
  std::atomic<int> quoteHeartbeat{0};
  std::atomic<int> tradeHeartbeat{0};
  std::atomic<int> middlewareHeartbeat{0};
};

class FakeQuoteConfig : public IQuoteConfig {
 public:
  INetConfig* GetNetConfig() override { return &net; }
  ITextTable* GetTextTable() override { return &texts; }
  FakeNetConfig net;
  FakeTextTable texts;
};

using qx::test::RecordingLogger;

// What one receive callback got.
struct ReceivedPacket {
  int key = 0;
  CConnector* connector = nullptr;
  int size = 0;  // the notice's size argument
  Bytes data;
  bool terminated = false;  // a zero byte follows the data
};

class RecvRecorder {
 public:
  void Add(const char* notice, int size);
  bool WaitCount(size_t count, int timeoutMs);
  std::vector<ReceivedPacket> Packets();
  void Clear();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<ReceivedPacket> packets_;
};

class NoticeRecorder {
 public:
  void Add(const ConnectNotify& notify);
  bool WaitCount(size_t count, int timeoutMs);
  std::vector<ConnectNotify> Notices();
  int CountOf(int code);
  void Clear();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<ConnectNotify> notices_;
};

// Process-wide doubles: the connector's module looks them up once and keeps them.
FakeQuoteConfig& Config();
RecordingLogger& Logger();
RecvRecorder& ReceivedA();
RecvRecorder& ReceivedB();
NoticeRecorder& Notices();
int RecvA(const char* notice, int size);
int RecvB(const char* notice, int size);
int OnNotice(ConnectNotify* notify);

// Registers the host doubles and clears the recorders.
class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

struct DestroyConnector {
  void operator()(CConnector* connector) const {
    if (connector) connector->Destroy();
  }
};
using QuotePtr = std::unique_ptr<CQuoteConnector, DestroyConnector>;

ConnectInfo Site(const char* name, const char* address, uint16_t port);
// A quote connector opened to 127.0.0.1:port (NULL when the connect failed).
QuotePtr OpenQuote(uint16_t port, int serverType = 1);
// A synchronous request; the reply, or nothing.
std::optional<Bytes> Call(CConnector& connector, const Bytes& request, int timeoutMs);
// A request packet of `size` bytes.
Bytes Request(uint16_t type, int32_t key, size_t size = 16);
// A raw request record carrying `data`.
Bytes RawRequest(const Bytes& data);

}  // namespace nettest
