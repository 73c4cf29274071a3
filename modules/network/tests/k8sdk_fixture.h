/*
 * Builds the surroundings in which the session manager is tested: a settable host configuration, a
 * loopback server, and control of the SDK library through functions looked up by name. Each test
 * starts from SetUp, which restores the shared configuration and the library's scripts and starts
 * the server. LoadSites and Ready then carry the server's port through the site registry into the
 * manager. Results come back into recorders, whose lock and condition variable let a test wait for
 * a count instead of sleeping. TearDown ends the manager before the server and compares the
 * library's live objects with the count taken in SetUp.
 */
#pragma once
// The quote SDK's tests: the host's configuration with the SDK's key and
// secret, a proxy and account texts; the SDK stand-in loaded by the
// session manager from the test modules' folder (and kept mapped by the
// tests, so that its controls stay reachable after the manager unloads
// it); the SDK's loopback server; recorders of connect callbacks,
// connector events and subscribers.

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "libs/platform/thread.h"
#include "libs/test_support/build_paths.h"
#include "modules/network/k8sdk_session_manager.h"
#include "modules/network/site_registry.h"
#include "modules/network/tests/test_support.h"
#include "standins/dlls/k8sdk/k8_server.h"
#include "standins/host/host.h"

namespace nettest {

inline const char* const kK8Key = "KEY-7f3a";
inline const char* const kK8Secret = "SECRET-91bd";
inline const char* const kK8ProxyPassword = "PROXYPASS-55";
inline const char* const kK8Account = "acc";
inline const char* const kK8Password = "ACCPASS-2c";

class K8NetConfig : public FakeNetConfig {
 public:
  std::string GetK8AppKey() override {
    std::lock_guard<std::mutex> guard(lock);
    return key;
  }
  std::string GetK8AppSecret() override {
    std::lock_guard<std::mutex> guard(lock);
    return secret;
  }
  // Returns FALSE and leaves the caller's structure untouched while hasProxy is false, so values
  // left in proxy by an earlier test have no effect.
  BOOL GetProxy(ProxyInfo* out) override {
    std::lock_guard<std::mutex> guard(lock);
    if (!hasProxy) return FALSE;
    *out = proxy;
    return TRUE;
  }
  // Guards the four fields below. They are public, so a test that changes them takes this lock
  // itself, as the getters do.
  std::mutex lock;
  std::string key = kK8Key;
  std::string secret = kK8Secret;
  bool hasProxy = false;
  ProxyInfo proxy{};
};

// Login texts "LT<kind>".
class K8Accounts : public IAccountConfig {
 public:
  BOOL GetLoginAccount(int kind, char* buffer, int size) override {
    snprintf(buffer, static_cast<size_t>(size), "LT%d", kind);
    return TRUE;
  }
};

class K8QuoteConfig : public IQuoteConfig {
 public:
  INetConfig* GetNetConfig() override { return &net; }
  ITextTable* GetTextTable() override { return &Config().texts; }
  IAccountConfig* GetAccountConfig() override { return &accounts; }
  K8NetConfig net;
  K8Accounts accounts;
};

// One object for the whole process: the host is given its address in each SetUp, and changes made
// by a test stay until SetUp restores them.
inline K8QuoteConfig& K8Config() {
  static K8QuoteConfig config;
  return config;
}

inline std::string K8StandinFolder() {
  return std::string(QX_TESTMOD_DIR) + "/k8sdk/";
}

// The stand-in, mapped once for the whole run.
inline void* K8Standin() {
  static void* handle = dlopen((K8StandinFolder() + "k8sdk.dll").c_str(), RTLD_NOW);
  return handle;
}

// F has to be the exact pointer type of the exported function, because dlsym returns an untyped
// address and the cast checks nothing.
template <class F>
F K8Control(const char* name) {
  return reinterpret_cast<F>(dlsym(K8Standin(), name));
}

inline int K8LiveObjects() {
  return K8Control<int (*)()>("QxK8SdkLiveObjects")();
}

inline void K8Script(const char* operation, int skip, int result) {
  K8Control<void (*)(const char*, int, int)>("QxK8SdkScript")(operation, skip, result);
}

// Asks for the length with a null buffer, then fetches the text into a buffer one character longer
// for the closing zero. A text of 5 characters needs a buffer of 6, which is cut back to 5 at the
// end.
inline std::string K8Text(const char* control) {
  auto get = K8Control<int (*)(char*, int)>(control);
  std::string text(static_cast<size_t>(get(nullptr, 0)) + 1, '\0');
  get(text.data(), static_cast<int>(text.size()));
  text.resize(text.size() - 1);
  return text;
}

// What a connect callback heard.
class ConnectRecorder : public IK8ConnectCallback {
 public:
  void OnConnectResult(CConnector*, int, int code) override {
    std::lock_guard<std::mutex> guard(lock);
    results.push_back(code);
    changed.notify_all();
  }
  void OnConnectProgress(int stage, int code) override {
    std::lock_guard<std::mutex> guard(lock);
    // Progress wakes no waiter; tests wait for a result and read the progress afterwards.
    progress.emplace_back(stage, code);
  }
  // True as soon as at least count results are there, including those that came before the call. A
  // surplus result does not show here, so tests also compare the whole list.
  bool WaitResults(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return results.size() >= count; });
  }
  std::vector<int> Results() {
    std::lock_guard<std::mutex> guard(lock);
    return results;
  }
  std::vector<std::pair<int, int>> Progress() {
    std::lock_guard<std::mutex> guard(lock);
    return progress;
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> results;
  std::vector<std::pair<int, int>> progress;
};

// A connector's side of the session manager: records events and messages.
class ManagerSinkRecorder : public IK8SDKManagerSink {
 public:
  // The recorder owns this connector for its whole life and ends it through Destroy, not delete.
  ManagerSinkRecorder() : m_pConnector(new CConnector(nullptr)) {}
  ~ManagerSinkRecorder() { m_pConnector->Destroy(); }
  CConnector* GetConnector() override { return m_pConnector; }
  void OnConnectEvent(int code) override {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(code);
    changed.notify_all();
  }
  void OnK8SDKDataArrived(int requestId, int functionId, IK8Message*) override {
    std::lock_guard<std::mutex> guard(lock);
    data.emplace_back(requestId, functionId);
    changed.notify_all();
  }
  bool WaitEvents(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return events.size() >= count; });
  }
  bool WaitData(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return data.size() >= count; });
  }
  std::vector<int> Events() {
    std::lock_guard<std::mutex> guard(lock);
    return events;
  }

  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> events;
  std::vector<std::pair<int, int>> data;  // request id, function id

 private:
  CConnector* m_pConnector;
};

// The session manager against the stand-in and its server.
class K8Test : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    // Comes before the first K8Control call, which needs the mapped library.
    ASSERT_NE(K8Standin(), nullptr) << dlerror();
    qx::Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&K8Config()));
    {
      std::lock_guard<std::mutex> guard(K8Config().net.lock);
      K8Config().net.key = kK8Key;
      K8Config().net.secret = kK8Secret;
      K8Config().net.hasProxy = false;
    }
    K8Control<void (*)()>("QxK8SdkClearScripts")();
    K8Control<void (*)(int)>("QxK8SdkLazyClose")(0);
    ASSERT_TRUE(server.Start());
    server.SetApp(kK8Key, kK8Secret);
    server.AddAccount(kK8Account, kK8Password);
    sdk.SetSdkFolder(K8StandinFolder());
    sdk.SetWaitBounds(10000, 10000);
    // Taken before the test's manager has initialised anything, so whatever the test leaves behind
    // raises the count seen in TearDown.
    m_nObjectsBefore = K8LiveObjects();
  }
  void TearDown() override {
    // The manager goes first: its sessions hold SDK objects that would otherwise still be counted
    // below.
    sdk.Uninitialize();
    server.Stop();
    EXPECT_EQ(K8LiveObjects(), m_nObjectsBefore) << "the SDK's objects were not all released";
    NetworkTest::TearDown();
  }
  // Type-18 sites pointing at the server (and more types when given).
  void LoadSites(int count = 1) {
    std::vector<LoadSiteRecord> records;
    for (int i = 0; i < count; ++i) {
      LoadSiteRecord record{};
      record.nServerType = K8_SERVER_TYPE;
      // The sites differ only in name ("k8-0", "k8-1"); they all lead to the one server, which
      // must have started for its port to be known.
      record.info = Site(("k8-" + std::to_string(i)).c_str(), "127.0.0.1", server.port());
      records.push_back(record);
    }
    registry.LoadSites(records.data(), static_cast<int>(records.size()), nullptr, 0, 0);
  }
  // Initialised with one site and one record; the record's connect id.
  int Ready() {
    LoadSites();
    // EXPECT rather than ASSERT, since ASSERT can only be used in functions returning void. After
    // a failure the caller may therefore get 0 as the id.
    EXPECT_TRUE(sdk.Initialize(registry));
    const int id = sdk.CreateConnectItem(K8_SERVER_TYPE, &sink);
    EXPECT_NE(id, 0);
    return id;
  }

  // Declared first: they outlive the manager's use of them.
  ManagerSinkRecorder sink;
  ConnectRecorder connect;
  ConnectRecorder connect2;
  CK8SDKManager sdk;
  CSiteRegistry registry;
  qx::K8Server server;

 private:
  int m_nObjectsBefore = 0;
};

}  // namespace nettest
