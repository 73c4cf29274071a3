#include "modules/network/tests/test_support.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "libs/common/module_logger.h"
#include "standins/host/host.h"

namespace nettest {

// Works like snprintf: the full length is returned even when the buffer is too small, and a null
// buffer just asks for the length. Id 10113 in section "system" gives "T10113"; another section,
// or none, gives an empty text.
int FakeTextTable::GetText(int id, char* buffer, int size, const char* section) {
  std::string text = std::string(section ? section : "") == "system" ? "T" + std::to_string(id) : "";
  if (buffer && size > 0) snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
  return static_cast<int>(text.size());
}

// A null or too short notice is still recorded, with its size and no data, so that WaitCount sees
// each callback.
void RecvRecorder::Add(const char* notice, int size) {
  ReceivedPacket packet;
  packet.size = size;
  if (notice && size >= static_cast<int>(sizeof(RecvNotice))) {
    // Copied out because a char pointer promises no alignment for the struct.
    RecvNotice n;
    memcpy(&n, notice, sizeof n);
    packet.key = n.nRequestKey;
    packet.connector = n.pConnector;
    // Data is taken only when both length fields agree; otherwise the packet keeps its key and
    // connector but stays empty.
    if (n.pData && n.nLength > 0 && n.nLength == n.nLength2) {
      packet.data.assign(n.pData, n.pData + n.nLength);
      // Reads the byte just after the data, so the sender's buffer must hold nLength + 1 bytes.
      packet.terminated = n.pData[n.nLength] == 0;
    }
  }
  std::lock_guard<std::mutex> guard(lock_);
  packets_.push_back(std::move(packet));
  changed_.notify_all();
}

// True once at least count packets are there, including those that came before the call; false on
// a time-out.
bool RecvRecorder::WaitCount(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [&] { return packets_.size() >= count; });
}

std::vector<ReceivedPacket> RecvRecorder::Packets() {
  std::lock_guard<std::mutex> guard(lock_);
  return packets_;
}

void RecvRecorder::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  packets_.clear();
}

void NoticeRecorder::Add(const ConnectNotify& notify) {
  std::lock_guard<std::mutex> guard(lock_);
  notices_.push_back(notify);
  changed_.notify_all();
}

bool NoticeRecorder::WaitCount(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [&] { return notices_.size() >= count; });
}

std::vector<ConnectNotify> NoticeRecorder::Notices() {
  std::lock_guard<std::mutex> guard(lock_);
  return notices_;
}

int NoticeRecorder::CountOf(int code) {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(std::count_if(notices_.begin(), notices_.end(),
                                        [&](const ConnectNotify& n) { return n.nEventCode == code; }));
}

void NoticeRecorder::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  notices_.clear();
}

FakeQuoteConfig& Config() {
  static FakeQuoteConfig config;
  return config;
}

RecordingLogger& Logger() {
  static RecordingLogger logger;
  return logger;
}

// Two separate recorders, so a test can tell which of two receive callbacks a packet went to.
RecvRecorder& ReceivedA() {
  static RecvRecorder recorder;
  return recorder;
}

RecvRecorder& ReceivedB() {
  static RecvRecorder recorder;
  return recorder;
}

NoticeRecorder& Notices() {
  static NoticeRecorder recorder;
  return recorder;
}

int RecvA(const char* notice, int size) {
  ReceivedA().Add(notice, size);
  return 0;
}

int RecvB(const char* notice, int size) {
  ReceivedB().Add(notice, size);
  return 0;
}

// The notice is copied into the recorder, so the caller's record need not outlive the call.
int OnNotice(ConnectNotify* notify) {
  if (notify) Notices().Add(*notify);
  return 1;
}

void NetworkTest::SetUp() {
  qx::Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&Config()));
  GetModuleLoggerHolder()->m_pLogger.store(&Logger());
  // Tests change these values in place, so they are set again here rather than trusted from the
  // last test.
  Config().net.connectTimeout.store(5000);
  Config().net.quoteHeartbeat.store(0);
  Config().net.tradeHeartbeat.store(0);
  Config().net.middlewareHeartbeat.store(0);
  Logger().Clear();
  ReceivedA().Clear();
  ReceivedB().Clear();
  Notices().Clear();
}

void NetworkTest::TearDown() {
  GetModuleLoggerHolder()->m_pLogger.store(nullptr);
}

ConnectInfo Site(const char* name, const char* address, uint16_t port) {
  ConnectInfo site{};
  snprintf(site.szSiteName, sizeof site.szSiteName, "%s", name);
  snprintf(site.szAddress, sizeof site.szAddress, "%s", address);
  site.wPort = port;
  return site;
}

// On a failed open the smart pointer destroys the connector through Destroy, and the caller gets
// null.
QuotePtr OpenQuote(uint16_t port, int serverType) {
  QuotePtr connector(new CQuoteConnector(&OnNotice));
  ConnectInfo site = Site("loopback", "127.0.0.1", port);
  if (!connector->Open(serverType, &site, nullptr, 0)) return nullptr;
  return connector;
}

// The reply buffer belongs to the connector: it is copied first and then handed back through
// FreeBuffer. A non-zero return yields nothing, and no buffer is freed.
std::optional<Bytes> Call(CConnector& connector, const Bytes& request, int timeoutMs) {
  void* reply = nullptr;
  int length = -1;
  if (connector.SendRcv(request.data(), static_cast<int>(request.size()), timeoutMs, &reply, &length) != 0) {
    return std::nullopt;
  }
  Bytes bytes(static_cast<uint8_t*>(reply), static_cast<uint8_t*>(reply) + length);
  connector.FreeBuffer(reply);
  return bytes;
}

// The size includes 8 bytes of header, so 16 leaves a body of 8, and 8 or less leaves it empty.
// The body depends on the key: key 3 gives 3, 10, 17 and so on, which tells packets apart.
Bytes Request(uint16_t type, int32_t key, size_t size) {
  Bytes body(size > 8 ? size - 8 : 0);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7 + key);
  return qx::quotewire::MakePacket(type, key, body);
}

// A 20-byte header comes first, with the key at offset 4 and the data's length at 16, then the
// data. Five bytes of data make a record of 25.
Bytes RawRequest(const Bytes& data) {
  Bytes record(20, 0);
  record[2] = 0xFF;
  qx::quotewire::PutI32(record, 4, QUOTE_RAW_REQUEST_KEY);
  qx::quotewire::PutI32(record, 16, static_cast<int32_t>(data.size()));
  record.insert(record.end(), data.begin(), data.end());
  return record;
}

}  // namespace nettest
