// The stand-in host's network scenario with Corvel.dll, the middleware SDK
// stand-in, the trade library stand-in and the host's own trading core and
// login object, with the session-token check on: it logs in at the trade
// gateway, every connection passes the check with the login's token, trade
// heartbeats are answered, a forged token is refused, and every step is
// reported as it should.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demos/network_demo.h"
#include "libs/platform/win32.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"
#include "standins/host/host.h"
#include "standins/host/host_config.h"
#include "standins/host/host_trade_core.h"

namespace {

class NetworkScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::Host& host = qx::Host::Instance();
    host.SetOutput([this](const std::string& line) { m_printed.push_back(line); });
    host.RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&m_config));
    // As the run's configuration asks: every connection proves the token.
    m_config.netConfig().SetCheckSessionAfterConnect(true);
    m_objects.Register(host);
    ASSERT_TRUE(host.Preload(std::string(QX_INSTALL_DIR) + "/q9sdk.dll"));
    ASSERT_TRUE(host.Preload(std::string(QX_INSTALL_DIR) + "/Tradwire.dll"));
    ASSERT_NE(host.LoadPlugin(std::string(QX_INSTALL_DIR) + "/Corvel.dll"), nullptr);
    m_ini = m_folder.Write("qxhost.ini", "[NetworkDemo]\nEnabled=1\nServerType=1\n");
  }
  void TearDown() override {
    qx::Host& host = qx::Host::Instance();
    host.NotifyFrame(FRAME_NOTIFY_CLOSING);
    host.UnloadAll();
    m_objects.Unregister(host);
    host.UnregisterObject("Cantrel.QuoteConfig");
    host.SetOutput({});
  }
  int Printed(const std::string& part) const {
    int count = 0;
    for (const std::string& line : m_printed) count += line.find(part) != std::string::npos;
    return count;
  }

  qx::CHostQuoteConfig m_config;
  qx::HostTradeObjects m_objects;
  qx::test::TempFolder m_folder;
  std::string m_ini;
  std::vector<std::string> m_printed;
};

TEST_F(NetworkScenario, LogsInPassesTheTokenCheckAndHasTradeHeartbeatsAnswered) {
  qx::NetworkDemo demo;
  qx::Host& host = qx::Host::Instance();
  const bool waits = demo.Start(host, m_ini);
  if (waits) host.RunUiLoop();
  demo.Finish();
  for (const std::string& line : m_printed) std::printf("%s\n", line.c_str());
  EXPECT_TRUE(waits);
  EXPECT_TRUE(demo.Succeeded());
  EXPECT_EQ(Printed("FAILED"), 0);
  EXPECT_EQ(Printed("logged in as demo-user"), 1);
  EXPECT_EQ(Printed("session-token check passed"), 1);
  EXPECT_EQ(Printed("trade heartbeat answered"), 1);
  EXPECT_EQ(Printed("forged token: no connection handed out"), 1);
  // The host's objects were used by the engine itself.
  EXPECT_GE(m_objects.core.session().HeartbeatsAnswered(), 2);
  EXPECT_EQ(m_objects.core.session().References(), 0);  // every session reference released
  EXPECT_GT(m_objects.login.TokenRequests(), 0);
  EXPECT_GT(m_objects.core.monitor().Count(TRADE_MONITOR_CHANNEL_TRADE, TRADE_MONITOR_RECEIVED), 0);
  EXPECT_GT(m_objects.core.monitor().Count(TRADE_MONITOR_CHANNEL_MIDDLEWARE, TRADE_MONITOR_SENT), 0);
}

}  // namespace
