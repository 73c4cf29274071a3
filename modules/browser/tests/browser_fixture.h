#pragma once
// A host for the browser module's tests: the fake engine, a manager of our
// own on it, a parent window on the test's thread that records what the
// browsers send it, and recording host objects ("IMainWnd" and
// "Cantrel.QuoteConfig").

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "libs/interfaces/main_wnd.h"
#include "libs/interfaces/quote_config.h"
#include "modules/browser/cef3_browser.h"
#include "modules/browser/cef_manager.h"
#include "modules/browser/fake/fake_engine.h"

namespace qx::test {

struct HostCommand {
  std::string module, function, text;
};

class RecordingMainWnd : public IMainWnd {
 public:
  int ExecuteCommand(const char* module, const char* function, const char* text) override;
  std::vector<HostCommand> Commands();
  void Clear();
  // Runs inside ExecuteCommand (on the engine thread), after recording.
  std::function<void(const HostCommand&)> onCommand;

 private:
  std::mutex m_lock;
  std::vector<HostCommand> m_commands;  // guarded by m_lock
};

class TestSystemConfig : public ISystemConfig {
 public:
  BOOL IsHighDpi() override { return highDpi; }
  BOOL IsRemoteDebugging() override { return remoteDebugging; }
  BOOL highDpi = FALSE;
  BOOL remoteDebugging = FALSE;
};

class TestQuoteConfig : public IQuoteConfig {
 public:
  ITextTable* GetTextTable() override { return nullptr; }
  ISystemConfig* GetSystemConfig() override { return system; }
  ISystemConfig* system = nullptr;
};

// What the parent window received; texts copied during the call.
struct ParentMessage {
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::string wText, lText;
};

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the manager on the fake engine.
  bool StartManager(bool aloneTrade = false);
  // A created browser whose engine browser exists, at `url` when not empty.
  CCef3Browser* OpenBrowser(const char* name, const std::string& url = "https://trade.example.com/page");
  // Handles every message queued for the test's thread.
  void Pump();
  std::vector<ParentMessage> ParentMessages();
  // The engine browser made last.
  qx::FakeBrowserPtr EngineBrowser();

  qx::CFakeEngine m_engine;
  CCefManager m_manager;
  RecordingMainWnd m_mainWnd;
  TestSystemConfig m_system;
  TestQuoteConfig m_quoteConfig;
  HWND m_parent = nullptr;
  // The answer the parent gives to a sent message.
  std::function<LRESULT(const ParentMessage&)> m_parentAnswer;

 private:
  static LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static BrowserTest* s_current;
  std::mutex m_lock;
  std::vector<ParentMessage> m_parentMessages;  // guarded by m_lock
};

}  // namespace qx::test
