#pragma once
// The web dialogs' test fixture: the dialogs built into this program with
// the module's entry, the real cef/Plexor.dll started once on the fake
// engine module (whose engine is also the one the site browser and the
// assistant run on), Mirelle.dll for the tab menu's texts, and doubles of
// the host's objects. Every call the dialogs make to the host lands in one
// log of text lines; addresses handed to the user's browser are recorded,
// never opened.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "libs/interfaces/biz_window.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/interfaces/quote_config.h"
#include "libs/interfaces/trade_object.h"
#include "libs/platform/wnd.h"
#include "modules/browser/fake/fake_engine.h"

namespace qx::test {

using Lines = std::vector<std::string>;

// What the dialogs did to the host, one line a call.
extern Lines g_calls;
// Argument vectors handed to the user's browser.
extern std::vector<std::vector<std::string>> g_shellRuns;

class FakeSystemConfig : public ISystemConfig {
 public:
  BOOL IsHighDpi() override { return FALSE; }
  BOOL IsRemoteDebugging() override { return FALSE; }
  std::string GetTradePageName() override { return tradePage; }
  BOOL UseInternalBrowser() override { return internalBrowser; }
  std::string GetSeavoToolUrl() override { return seavoUrl; }
  std::string GetTradeObjectName() override { return tradeObject; }

  BOOL internalBrowser = TRUE;
  std::string seavoUrl;
  std::string tradeObject = "Trade.Object";
  std::string tradePage = "trade_page";
};

class FakeQuoteConfig : public IQuoteConfig {
 public:
  ITextTable* GetTextTable() override { return nullptr; }
  ISystemConfig* GetSystemConfig() override { return &system; }
  FakeSystemConfig system;
};

class FakeMainWnd : public IMainWnd {
 public:
  int ExecuteCommand(const char* module, const char* function, const char* text) override;
  int ShowPage(const char* page, int mode, const char* owner, int reserved) override;
  int FindPage(const char* page, const char* owner) override;

  int showAnswer = 1;
  int findAnswer = 0;
};

// The owner of the frame's windows and its hub.
class FakeOwner : public IBizOwner, public IBizOwnerHub {
 public:
  IBizOwnerHub* GetHub() override { return this; }
  std::string GetOwnerName(IBizWindow* window) override { return "owner"; }
  int DispatchLinkage(int msgId, ILinkageParam* param, int reserved, int post) override { return 0; }
  void RegisterNotify(int msgId, IBizWindow* window) override;
  void UnregisterNotify(int msgId, IBizWindow* window) override;
  std::map<int, IBizWindow*> registered;
};

// A trade object of the right kind, and one of another kind.
class FakeTradeObject : public IDoLogin, public ITransferMsgHQJY20 {
 public:
  bool IsLoggedIn(int kind) override;
  bool loggedIn = false;
};
class FakeOtherLogin : public IDoLogin {};

void Pump();

class WebDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static CFakeEngine& Engine();
  // Lets the engine and this (the UI) thread handle everything queued.
  static void Settle();
  // The fake browsers made since the test began, in order.
  std::vector<FakeBrowserPtr> NewBrowsers();
  Lines TakeCalls();
  // The module's window by name, initialised with the doubles.
  IBizWindow* Open(const char* name);

  FakeQuoteConfig m_config;
  FakeMainWnd m_mainWnd;
  FakeOwner m_owner;
  FakeTradeObject m_trade;
  qx::CWnd m_frame;
  size_t m_browsersBefore = 0;
};

}  // namespace qx::test
