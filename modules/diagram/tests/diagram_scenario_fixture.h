#pragma once
// The stand-in host with the real diagram modules (Chartwell.dll and
// Tablion.dll), the market-data engine stand-in and Grivan.dll loaded, the
// host's printed lines kept: what the diagram, main view and small views
// scenarios run in. The test program defines QX_INSTALL_DIR.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "demos/diagram_demo.h"
#include "libs/interfaces/qxfv_engine.h"
#include "libs/test_support/build_paths.h"
#include "standins/host/host.h"
#include "standins/host/mdengine/market_data_engine.h"

namespace qx::test {

class DiagramScenarioFixture : public ::testing::Test {
 protected:
  // `seed`: the market-data engine stand-in's random seed.
  explicit DiagramScenarioFixture(uint32_t seed) : m_engine(seed) {}

  void SetUp() override {
    qx::Host& host = qx::Host::Instance();
    host.RegisterObject("Folvane.QXFVEngine", static_cast<IQXFVEngine*>(&m_engine));
    m_frame.Register(host);
    ASSERT_TRUE(host.Preload(std::string(QX_INSTALL_DIR) + "/Chartwell.dll"));
    ASSERT_TRUE(host.Preload(std::string(QX_INSTALL_DIR) + "/Tablion.dll"));
    ASSERT_NE(host.LoadPlugin(std::string(QX_INSTALL_DIR) + "/Grivan.dll"), nullptr);
    host.SetOutput([this](const std::string& line) { m_printed.push_back(line); });
  }
  void TearDown() override {
    qx::Host& host = qx::Host::Instance();
    host.SetOutput({});
    host.NotifyFrame(FRAME_NOTIFY_CLOSING);
    host.UnloadAll();
    m_frame.Unregister(host);
    host.UnregisterObject("Folvane.QXFVEngine");
  }
  bool Printed(const std::string& part) const {
    for (const std::string& line : m_printed)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  qx::CMarketDataEngine m_engine;
  qx::HostFrameObjects m_frame;
  std::vector<std::string> m_printed;
};

}  // namespace qx::test
