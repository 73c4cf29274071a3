#pragma once
// Update-server testers: each measures a list of servers and names the best.
//
// CServerTester (used with a SOCKS proxy): one worker requests the flag file
// from each server in turn, content ignored; the fastest successful transfer
// wins, and each later request is limited to the best time so far (at least
// one second).
//
// CWinINetSvrTester (used for HTTP proxies and direct connections): up to
// ten workers, one server each; the first reply whose text begins with
// "<last_version" wins. TestServers waits until a best server is set, or
// every worker has ended, or the time-out has passed; workers still running
// then go on and may still name a best server. Their shared state lives
// until the last of them ends, also when the tester is deleted first.
//
// Elapsed times and waits run on the platform's tick source.

#include <memory>
#include <string>
#include <vector>

#include "libs/platform/types.h"
#include "modules/updater/update_records.h"

class QX_API IServerTester {
 public:
  virtual ~IServerTester() = default;
  virtual void SetProxy(const UP_PROXY_CFG& proxy) = 0;
  virtual void SetServers(const std::vector<UP_SERVER_CFG>& servers) = 0;
  virtual void TestServers(int timeoutSeconds) = 0;
  // Empty address and port 0 when none answered.
  virtual UP_SERVER_CFG GetBestServer() = 0;
};

class QX_API CServerTester : public IServerTester {
 public:
  CServerTester();
  ~CServerTester() override;
  void SetProxy(const UP_PROXY_CFG& proxy) override;
  void SetServers(const std::vector<UP_SERVER_CFG>& servers) override;
  void TestServers(int timeoutSeconds) override;
  UP_SERVER_CFG GetBestServer() override;

  struct State;

 private:
  static void ThreadTestServer(const std::shared_ptr<State>& state);
  static void TestQueue(const std::shared_ptr<State>& state);
  std::shared_ptr<State> m_pState;
};

class QX_API CWinINetSvrTester : public IServerTester {
 public:
  CWinINetSvrTester();
  ~CWinINetSvrTester() override;
  void SetProxy(const UP_PROXY_CFG& proxy) override;
  void SetServers(const std::vector<UP_SERVER_CFG>& servers) override;
  void TestServers(int timeoutSeconds) override;
  UP_SERVER_CFG GetBestServer() override;

  static constexpr int kWorkerCount = 10;
  struct State;

 private:
  static void ThreadTestServer(const std::shared_ptr<State>& state, int timeoutSeconds);
  static void TestServerImpl(const std::shared_ptr<State>& state, int timeoutSeconds);
  std::shared_ptr<State> m_pState;
};

namespace qx {
// The URL the HTTP tester requests for a server: address + "/update_flag.xml"
// with "https://" in front when it names no scheme, scheme and host in lower
// case (the path keeps its case), and ":port" after the host unless the
// address gives a port.
QX_API std::string TesterUrl(const std::string& address, int port);
// The reply text is accepted when its lines, joined without line ends,
// begin with "<last_version".
QX_API bool IsFlagReply(const std::string& text);
}  // namespace qx
