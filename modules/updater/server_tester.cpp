/*
 * Finds the best update server by requesting a small flag file from the candidates on worker
 * threads. Each tester keeps its queue, proxy and result in a State that the workers share by
 * shared_ptr. SetProxy and SetServers come before TestServers, and GetBestServer after it; workers
 * take servers off the queue, so another test needs SetServers again. The first tester compares
 * transfer times and waits for its worker without a limit, while the second takes the first
 * acceptable reply and stops waiting at the time-out.
 */
#include "modules/updater/server_tester.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "libs/common/module_logger.h"
#include "libs/platform/sync.h"
#include "libs/platform/time.h"
#include "libs/platform/unique_handle.h"
#include "modules/updater/connection.h"
#include "modules/updater/worker_registry.h"

// ---- CServerTester ----

struct CServerTester::State {
  qx::CriticalSection lock;
  UP_PROXY_CFG proxy;               // set before a test
  std::deque<UP_SERVER_CFG> queue;  // guarded by lock
  // Starts as the whole time-out and falls to the fastest transfer so far; it is both the mark to
  // beat and the source of the next request's limit.
  int bestTimeMs = 0;               // guarded by lock
  UP_SERVER_CFG best;               // guarded by lock
  int workers = 1;
  // Manual-reset, so it stays set after a test until the next TestServers resets it.
  qx::UniqueHandle done{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  int running = 0;  // guarded by lock
};

CServerTester::CServerTester() : m_pState(std::make_shared<State>()) {}
CServerTester::~CServerTester() = default;

void CServerTester::SetProxy(const UP_PROXY_CFG& proxy) {
  m_pState->proxy = proxy;
}

void CServerTester::SetServers(const std::vector<UP_SERVER_CFG>& servers) {
  qx::CsLock lock(m_pState->lock);
  m_pState->queue.assign(servers.begin(), servers.end());
}

void CServerTester::TestServers(int timeoutSeconds) {
  std::shared_ptr<State> state = m_pState;
  {
    // Held across the starts so that a quick worker cannot count itself out before it is counted
    // in: running would go from 0 to -1, done would stay unset, and the wait below would never
    // end.
    qx::CsLock lock(state->lock);
    state->bestTimeMs = timeoutSeconds * 1000;
    state->best = UP_SERVER_CFG();
    state->running = 0;
    ResetEvent(state->done.Get());
    for (int i = 0; i < state->workers; ++i) {
      if (qx::CWorkerRegistry::Instance().Start([state] { ThreadTestServer(state); })) ++state->running;
    }
    // Without a worker nobody would set done; best stays empty.
    if (state->running == 0) return;
  }
  WaitForSingleObject(state->done.Get(), INFINITE);
}

void CServerTester::ThreadTestServer(const std::shared_ptr<State>& state) {
  TestQueue(state);
  // Signalled only after the connection is gone: once TestServers returns,
  // no transfer of this test is left.
  qx::CsLock lock(state->lock);
  if (--state->running == 0) SetEvent(state->done.Get());
}

void CServerTester::TestQueue(const std::shared_ptr<State>& state) {
  CConnection connection;
  connection.SetProxy(state->proxy);
  for (;;) {
    UP_SERVER_CFG server;
    int limitMs;
    {
      // Held only to take a server and read the limit, not during the transfer.
      qx::CsLock lock(state->lock);
      if (state->queue.empty()) break;
      server = state->queue.front();
      state->queue.pop_front();
      limitMs = state->bestTimeMs;
    }
    const std::string url = server.strAddress + "/update_flag.xml";
    const uint64_t start = GetTickCount64();
    // A limit of 0 s would mean none at all: one second at least.
    const int limitSeconds = std::max(1, (limitMs + 999) / 1000);
    if (connection.Request(url.c_str(), server.nPort, nullptr, limitSeconds, 1)) {
      const uint64_t elapsed = GetTickCount64() - start;
      qx::CsLock lock(state->lock);
      // The limit is rounded up to whole seconds, so a slower transfer can still succeed: with a
      // best of 1200 ms the limit is 2 s, and a reply after 1900 ms is dropped here. A tie keeps
      // the earlier server.
      if (elapsed < static_cast<uint64_t>(state->bestTimeMs)) {
        state->bestTimeMs = static_cast<int>(elapsed);
        state->best = server;
      }
    }
  }
}

UP_SERVER_CFG CServerTester::GetBestServer() {
  qx::CsLock lock(m_pState->lock);
  return m_pState->best;
}

// ---- CWinINetSvrTester ----

struct CWinINetSvrTester::State {
  qx::CriticalSection lock;
  UP_PROXY_CFG proxy;               // set before a test
  std::deque<UP_SERVER_CFG> queue;  // guarded by lock
  UP_SERVER_CFG best;               // guarded by lock
  bool bestSet = false;             // guarded by lock
  // Not cleared by TestServers, because workers of an earlier test that timed out may still have
  // to count themselves out.
  int running = 0;                  // guarded by lock
  // Manual-reset: set when a best server is named or no worker runs.
  qx::UniqueHandle settled{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
};

CWinINetSvrTester::CWinINetSvrTester() : m_pState(std::make_shared<State>()) {}
CWinINetSvrTester::~CWinINetSvrTester() = default;

void CWinINetSvrTester::SetProxy(const UP_PROXY_CFG& proxy) {
  m_pState->proxy = proxy;
}

void CWinINetSvrTester::SetServers(const std::vector<UP_SERVER_CFG>& servers) {
  qx::CsLock lock(m_pState->lock);
  m_pState->queue.assign(servers.begin(), servers.end());
}

void CWinINetSvrTester::TestServers(int timeoutSeconds) {
  std::shared_ptr<State> state = m_pState;
  {
    qx::CsLock lock(state->lock);
    state->best = UP_SERVER_CFG();
    state->bestSet = false;
    ResetEvent(state->settled.Get());
    // Each worker tests one server: 3 servers start 3 workers, 25 start 10.
    const int n = std::min<int>(kWorkerCount, static_cast<int>(state->queue.size()));
    for (int i = 0; i < n; ++i) {
      if (qx::CWorkerRegistry::Instance().Start(
              [state, timeoutSeconds] { ThreadTestServer(state, timeoutSeconds); }))
        ++state->running;
    }
    // With no servers, or no thread started, this spares the caller the whole time-out.
    if (state->running == 0) SetEvent(state->settled.Get());
  }
  // A negative time-out counts as 0; cast directly to DWORD it would become a very long wait.
  const DWORD r =
      WaitForSingleObject(state->settled.Get(), static_cast<DWORD>(std::max(timeoutSeconds, 0)) * 1000);
  QXLOG(LOG_LEVEL_INFO, "升级服务最优站点测试线程返回:%d", static_cast<int>(r));
  {
    qx::CsLock lock(state->lock);
    // Only logs, one line for each worker still running; none is stopped here.
    for (int i = 0; i < state->running; ++i) QXLOG(LOG_LEVEL_ERROR, "升级服务关闭最优站点测试线程");
    // A worker may name a server between the time-out and this lock; bestSet keeps that late
    // result.
    if (r == WAIT_TIMEOUT && !state->bestSet) state->best = UP_SERVER_CFG();
  }
  QXLOG(LOG_LEVEL_INFO, "关闭测试线程");
  if (r == WAIT_TIMEOUT) QXLOG(LOG_LEVEL_ERROR, "升级服务测试最优站点超时:%d", static_cast<int>(r));
}

void CWinINetSvrTester::ThreadTestServer(const std::shared_ptr<State>& state, int timeoutSeconds) {
  QX_FUNC_TRACE("%s", "");
  try {
    TestServerImpl(state, timeoutSeconds);
  } catch (...) {
    // Caught here so that the count below still goes down; otherwise it could not reach 0 and
    // settle the test.
    QXLOG(LOG_LEVEL_ERROR, "升级服务测试最优站点线程异常");
  }
  qx::CsLock lock(state->lock);
  if (--state->running == 0) SetEvent(state->settled.Get());
}

void CWinINetSvrTester::TestServerImpl(const std::shared_ptr<State>& state, int timeoutSeconds) {
  QX_FUNC_TRACE("%s", "");
  QXLOG(LOG_LEVEL_INFO, "升级服务测试最优站点线程启动");
  UP_SERVER_CFG server;
  {
    qx::CsLock lock(state->lock);
    if (state->queue.empty()) return;
    server = state->queue.front();
    state->queue.pop_front();
  }
  CConnection connection;
  connection.SetUserAgent("SeavoUpdate");
  connection.SetNoCache(true);
  // Read without the lock, which is why the proxy must be set before the test starts. Other proxy
  // types, or an empty address, leave the connection without one.
  const UP_PROXY_CFG& proxy = state->proxy;
  if (proxy.nType == UP_PROXY_HTTP && !proxy.strAddress.empty()) {
    connection.SetProxy(proxy.strAddress.c_str(), proxy.strUser.c_str(), proxy.strPassword.c_str(),
                        proxy.nPort, UP_PROXY_HTTP);
  }
  const std::string url = qx::TesterUrl(server.strAddress, server.nPort);
  std::string text;
  // The reply's beginning decides; a longer one is not read to its end.
  connection.RequestText(url.c_str(), 0, std::max(timeoutSeconds, 1), text, 4096);
  // The request's own result is not looked at: the text alone decides, and an empty one is
  // refused.
  if (!qx::IsFlagReply(text)) return;
  qx::CsLock lock(state->lock);
  if (!state->bestSet) {
    state->bestSet = true;
    state->best = server;
    SetEvent(state->settled.Get());
  }
}

UP_SERVER_CFG CWinINetSvrTester::GetBestServer() {
  qx::CsLock lock(m_pState->lock);
  return m_pState->best;
}

namespace qx {

std::string TesterUrl(const std::string& address, int port) {
  std::string url = address + "/update_flag.xml";
  size_t scheme = url.find("://");
  // A "://" behind the first slash belongs to the path and does not count as a scheme.
  if (scheme == std::string::npos || url.find('/') < scheme) {
    // A bare address is reached over https (never plain http).
    url = "https://" + url;
    scheme = 5;
  }
  const size_t hostStart = scheme + 3;
  size_t hostEnd = url.find('/', hostStart);
  if (hostEnd == std::string::npos) hostEnd = url.size();
  for (size_t i = 0; i < hostEnd; ++i) {
    if (url[i] >= 'A' && url[i] <= 'Z') url[i] = static_cast<char>(url[i] - 'A' + 'a');
  }
  const std::string host = url.substr(hostStart, hostEnd - hostStart);
  // The colons inside a bracketed IPv6 address are not a port mark, so there only "]:" counts.
  const bool hasPort = !host.empty() && host[0] == '[' ? host.find("]:") != std::string::npos
                                                       : host.find(':') != std::string::npos;
  // Goes between host and path: "Host/Data" with port 8080 ends as host:8080/Data/update_flag.xml
  // behind the scheme.
  if (!hasPort) url.insert(hostEnd, ':' + std::to_string(port));
  return url;
}

bool IsFlagReply(const std::string& text) {
  static const std::string kPrefix = "<last_version";
  std::string joined;
  // Stops once 13 characters are collected. A line break inside the tag name is tolerated, but a
  // leading blank or an XML declaration makes the reply fail.
  for (char c : text) {
    if (c != '\r' && c != '\n') joined += c;
    if (joined.size() >= kPrefix.size()) break;
  }
  return joined.compare(0, kPrefix.size(), kPrefix) == 0 && joined.size() >= kPrefix.size();
}

}  // namespace qx
