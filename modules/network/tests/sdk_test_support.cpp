/*
 * Supplies the shared state and the message helpers that connector tests run on. The doubles are
 * process-wide objects handed to the host by pointer, so values set in one test last until
 * SdkConnectorTest::SetUp resets them. That method first registers the configuration and clears
 * its security settings, then loads both libraries and binds the SDK. A test usually composes
 * bytes with Q9Message or TradeMessage, sends them with Ask and decodes the reply with Q9Text or
 * TradeText. Traffic copies gather in FakeMonitor under its lock, where a test can wait for them.
 */
#include "modules/network/tests/sdk_test_support.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "libs/platform/module.h"
#include "libs/platform/thread.h"
#include "libs/test_support/build_paths.h"
#include "modules/network/q9sdk_binding.h"
#include "standins/dlls/sdk/q9_model.h"
#include "standins/dlls/trading/tradwire/proto_message.h"
#include "standins/host/host.h"

namespace nettest {

namespace {

// Loads a stand-in through the host unless it has it, and keeps it mapped
// for the whole run: bindings made from it stay valid when a test's host
// unloads its modules.
void LoadThroughHost(const std::string& path, const char* name) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  // The handle is never freed, so this reference keeps the library mapped after the host has
  // dropped its own.
  LoadLibraryA(path.c_str());
  // A host that unloaded its modules no longer knows the name and has to preload the library
  // again, even though it is still mapped.
  if (!qx::Host::Instance().FindModule(name)) qx::Host::Instance().Preload(path);
}

}  // namespace

std::string SdkNetConfig::GetQ9SafeLevel() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_values[0];
}

void SdkNetConfig::GetQ9Certificate(std::string& file, std::string& password, std::string& checkServerCert,
                                    std::string& version) {
  std::lock_guard<std::mutex> guard(m_lock);
  file = m_values[1];
  password = m_values[2];
  checkServerCert = m_values[3];
  version = m_values[4];
}

void SdkNetConfig::Set(const std::string& safeLevel, const std::string& certFile,
                       const std::string& certPassword, const std::string& checkServerCert,
                       const std::string& version) {
  // All five values change under one lock, so GetQ9Certificate cannot return a file from one
  // setting with a password from another. Set("") empties everything through the default
  // arguments.
  std::lock_guard<std::mutex> guard(m_lock);
  m_values[0] = safeLevel;
  m_values[1] = certFile;
  m_values[2] = certPassword;
  m_values[3] = checkServerCert;
  m_values[4] = version;
}

void FakeMonitor::Record(char* data, int length, intptr_t id, int functionId, int direction, int channel) {
  MonitorRecord record;
  // Copied by length because the data may contain zero bytes. The caller allocates the buffer for
  // free() and must not touch it after this call.
  record.data.assign(data, static_cast<size_t>(length));
  free(data);  // the monitor owns the copy
  record.id = id;
  record.functionId = functionId;
  record.direction = direction;
  record.channel = channel;
  std::lock_guard<std::mutex> guard(m_lock);
  m_records.push_back(std::move(record));
  m_changed.notify_all();
}

bool FakeMonitor::WaitCount(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  // The count covers everything recorded since the last Clear, so the wait returns at once when
  // enough records are already there, and false only on time-out.
  return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_records.size() >= count; });
}

std::vector<MonitorRecord> FakeMonitor::Records() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_records;
}

void FakeMonitor::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_records.clear();
}

SdkQuoteConfig& SdkConfig() {
  static SdkQuoteConfig config;
  return config;
}

FakeBrandix& Brandix() {
  static FakeBrandix brandix;
  return brandix;
}

FakeMainWnd& MainWnd() {
  static FakeMainWnd mainWnd;
  return mainWnd;
}

void SdkConnectorTest::SetUp() {
  NetworkTest::SetUp();
  qx::Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&SdkConfig()));
  SdkConfig().net.connectTimeout.store(5000);
  // Settings left by an earlier test must be gone before BindQ9Sdk runs further down.
  SdkConfig().net.Set("");
  Brandix().monitor.Clear();
  CallbackThread().store(0);
  LoadThroughHost(std::string(QX_TESTMOD_DIR) + "/q9sdk/q9sdk.dll", "q9sdk.dll");
  LoadThroughHost(std::string(QX_INSTALL_DIR) + "/Tradwire.dll", "Tradwire.dll");
  BindQ9Sdk();
  // Cleared last, so that lines logged while loading and binding do not enter a test's counts.
  Logger().Clear();
}

void SdkConnectorTest::TearDown() {
  qx::Host::Instance().UnregisterObject("Brandix.BrandixObj");
  qx::Host::Instance().UnregisterObject("IMainWnd");
  NetworkTest::TearDown();
}

void SdkConnectorTest::UseMonitor() {
  qx::Host::Instance().RegisterObject("Brandix.BrandixObj", static_cast<IBrandixObj*>(&Brandix()));
}

std::atomic<DWORD>& CallbackThread() {
  static std::atomic<DWORD> thread{0};
  return thread;
}

int RecvThreadA(const char* notice, int size) {
  // Stored before the notice is passed on, so a test that has seen the notice also finds the
  // thread that delivered it.
  CallbackThread().store(GetCurrentThreadId());
  return RecvA(notice, size);
}

std::string Q9Message(int functionId, const std::string& text) {
  auto* message = new qx::q9::Message;
  // The message is reference counted: this reference keeps it alive until Release, and the bytes
  // are copied out before that.
  message->AddRef();
  message->PrepareRequest(0, functionId);
  message->GetItem(6)->SetString(text.c_str());
  std::string bytes = message->Serialize();
  message->Release();
  return bytes;
}

std::string Q9Text(const std::string& bytes) {
  auto* message = new qx::q9::Message;
  message->AddRef();
  std::string text;
  if (message->Parse(bytes.data(), bytes.size())) {
    int length = 0;
    const void* raw = message->GetItem(6)->GetRawData(&length, 0);
    // An unparsable message and a field without data both give an empty string.
    if (raw) text.assign(static_cast<const char*>(raw), static_cast<size_t>(length));
  }
  message->Release();
  return text;
}

std::string TradeMessage(int key, int functionId, const std::string& text) {
  qx::tradwire::ProtoMessage message;
  message.SetHeader(0, functionId);
  // Without a key header 6 is left out altogether, which differs from a header holding 0.
  if (key != kNoKey) message.SetHeader(6, key);
  message.PushBack(3, "text", text);
  return message.Compose();
}

int TradeHeader(const std::string& bytes, int index) {
  qx::tradwire::ProtoMessage message;
  int value = -1;
  // A message that does not parse, a missing header and a header that really holds -1 all return
  // -1.
  if (!message.Parse(bytes.data(), bytes.size(), nullptr) || !message.GetHeader(index, &value)) return -1;
  return value;
}

std::string TradeText(const std::string& bytes) {
  qx::tradwire::ProtoMessage message;
  if (!message.Parse(bytes.data(), bytes.size(), nullptr)) return std::string();
  const auto* unit = message.FindUnit("text");
  return unit ? unit->value : std::string();
}

std::optional<std::string> Ask(CConnector& connector, const std::string& request, int timeoutMs) {
  void* reply = nullptr;
  int length = -1;
  // On failure there is no reply to free. On success the connector must have set the length, since
  // the initial -1 would turn into a huge size below.
  if (connector.SendRcv(request.data(), static_cast<int>(request.size()), timeoutMs, &reply, &length) != 0) {
    return std::nullopt;
  }
  std::string bytes(static_cast<const char*>(reply), static_cast<size_t>(length));
  connector.FreeBuffer(reply);
  return bytes;
}

}  // namespace nettest
