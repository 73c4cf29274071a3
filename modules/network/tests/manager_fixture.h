#pragma once
// A connection manager made on the test's thread (which plays the UI
// thread), site tables, scripted connectors, and waits that handle the
// thread's messages.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/thread.h"
#include "libs/platform/time.h"
#include "libs/platform/window.h"
#include "modules/network/connector_manager.h"
#include "modules/network/tests/test_support.h"

namespace nettest {

struct SiteRow {
  int type;
  std::string name;
  uint16_t port = 0;
  int group = 0;
  bool current = false;
  bool tried = false;
};

inline std::vector<LoadSiteRecord> SiteRecords(const std::vector<SiteRow>& rows) {
  std::vector<LoadSiteRecord> records;
  for (const SiteRow& row : rows) {
    LoadSiteRecord record{};
    record.nServerType = row.type;
    record.bMakeCurrent = row.current ? 1 : 0;
    record.info = Site(row.name.c_str(), "127.0.0.1", row.port);
    record.info.nGroup = row.group;
    record.info.bTried = row.tried ? 1 : 0;
    records.push_back(record);
  }
  return records;
}

// Handles the calling thread's messages until `done` holds (checked after
// every wake-up: what changes `done` must post or send to this thread) or
// the time is up.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    if (done()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
  }
}

// For what no event tells: a detached thread that has let go of an object.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// What scripted connectors did: the sites they were opened on, in order.
struct ConnectScript {
  std::mutex lock;
  std::vector<std::string> opened;
  std::set<std::string> answering;  // sites whose connect succeeds
  std::function<void(const std::string& site)> onOpen;
  int running = 0;
  int maxRunning = 0;
  HANDLE openedEvent = nullptr;  // set at every open when given

  std::vector<std::string> Opened() {
    std::lock_guard<std::mutex> guard(lock);
    return opened;
  }
};

// A connector whose connect answers by site name, without any socket.
class ScriptedConnector : public CConnector {
 public:
  ScriptedConnector(PFN_NotifyCallback notice, ConnectScript* script)
      : CConnector(notice), m_pScript(script) {}
  int Connect(intptr_t) override {
    const std::string name = m_site.szSiteName;
    bool answers;
    std::function<void(const std::string&)> onOpen;
    {
      std::lock_guard<std::mutex> guard(m_pScript->lock);
      m_pScript->opened.push_back(name);
      if (m_pScript->openedEvent) SetEvent(m_pScript->openedEvent);
      answers = m_pScript->answering.count(name) > 0;
      onOpen = m_pScript->onOpen;
      m_pScript->maxRunning = std::max(m_pScript->maxRunning, ++m_pScript->running);
    }
    if (onOpen) onOpen(name);
    {
      std::lock_guard<std::mutex> guard(m_pScript->lock);
      --m_pScript->running;
    }
    return answers ? 1 : 0;
  }
  // Raises a connection event as a connector's threads do.
  void Notice(int code) { SendOwnerNotice(code); }

 private:
  ConnectScript* m_pScript;
};

// A quote connector that notes the sites it is opened on.
class RecordingQuoteConnector : public CQuoteConnector {
 public:
  RecordingQuoteConnector(PFN_NotifyCallback notice, ConnectScript* script)
      : CQuoteConnector(notice), m_pScript(script) {}
  int Open(int serverType, const ConnectInfo* site, const ProxyInfo* proxy, intptr_t value) override {
    {
      std::lock_guard<std::mutex> guard(m_pScript->lock);
      m_pScript->opened.push_back(site ? site->szSiteName : "");
      if (m_pScript->openedEvent) SetEvent(m_pScript->openedEvent);
    }
    return CQuoteConnector::Open(serverType, site, proxy, value);
  }

 private:
  ConnectScript* m_pScript;
};

class ManagerTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    Config().net.connectTimeout.store(1000);
    manager_ = CConnectorManagerImp::Create();
  }
  void TearDown() override {
    if (manager_) {
      manager_->Shutdown();
      manager_.reset();
    }
    NetworkTest::TearDown();
  }
  int Load(const std::vector<SiteRow>& rows, int serverType = 0) {
    auto records = SiteRecords(rows);
    return manager_->LoadSites(records.data(), static_cast<int>(records.size()), nullptr, serverType, 0);
  }
  void UseScriptedConnectors() {
    manager_->SetConnectorFactory([this](ConnectorClass cls, PFN_NotifyCallback notice) -> CConnector* {
      return new ScriptedConnector(notice, &script_);
    });
  }
  void UseRecordingQuoteConnectors() {
    manager_->SetConnectorFactory([this](ConnectorClass cls, PFN_NotifyCallback notice) -> CConnector* {
      return cls == ConnectorClass::Quote ? new RecordingQuoteConnector(notice, &script_) : nullptr;
    });
  }
  std::string SiteNameOf(CConnector* connector) {
    std::string name;
    return manager_->GetConnectorSiteName(name, connector);
  }

  std::shared_ptr<CConnectorManagerImp> manager_;
  ConnectScript script_;
};

}  // namespace nettest
