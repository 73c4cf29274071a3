// The module's entry: the checked opening of addresses in the user's
// browser, the three commands against the use-internal-browser flag, the
// window names of GetEntityInstance and the single-instance and
// most-recent pointers.

#include <cstring>

#include "libs/interfaces/cef_manager.h"
#include "libs/interfaces/entity_module.h"
#include "libs/platform/process.h"
#include "libs/platform/window.h"
#include "modules/webdialogs/dialog_plexor.h"
#include "modules/webdialogs/dialog_site_browse.h"
#include "modules/webdialogs/shell_open.h"
#include "modules/webdialogs/talvis_app.h"
#include "modules/webdialogs/tests/web_fixture.h"
#include "standins/host/host.h"

namespace qx::test {
namespace {

using Argv = std::vector<std::string>;

TEST(ShellOpenTest, OnlyPlainWebAddressesReachTheBrowserAsOneArgument) {
  // The refused rows cover a scheme with nothing after it, other schemes, no scheme at all, and a
  // forbidden byte inside the address. A blank in front also refuses, since the scheme must stand
  // at the very start.
  struct Case {
    std::string url;
    bool opens;
  } cases[] = {
      {"http://www.example.com/a?b=1&c=2", true},
      {"HTTPS://Example.com/", true},
      {"https://x", true},
      {"http://\xC4\xE3\xBA\xC3.example/\xD6\xD0", true},  // GBK bytes pass
      {"http://", false},
      {"https://", false},
      {"ftp://example.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"", false},
      {"http://a b", false},
      {"http://a\"b", false},
      {"http://a\\b", false},
      {"http://a\tb", false},
      {"http://a\x7F", false},
      {"http://example.com/\x01page", false},
      {" http://example.com", false},
      {"--help http://example.com", false},
  };
  g_shellRuns.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The record grows through the loop, so each row compares with its own starting size. An
    // accepted row must add exactly one run: IsWebAddress only checks, and ShellOpenWebAddress
    // starts the program once.
    const size_t before = g_shellRuns.size();
    EXPECT_EQ(IsWebAddress(c.url), c.opens);
    EXPECT_EQ(ShellOpenWebAddress(c.url), c.opens);
    if (c.opens) {
      ASSERT_EQ(g_shellRuns.size(), before + 1);
      EXPECT_EQ(g_shellRuns.back(), (Argv{"xdg-open", c.url}));
      // The command line the platform starts splits back into the same vector.
      EXPECT_EQ(SplitCommandLine("xdg-open " + c.url), (Argv{"xdg-open", c.url}));
    } else {
      EXPECT_EQ(g_shellRuns.size(), before);
    }
  }
}

TEST(ShellOpenTest, TheSeparatorSplitsAddressAndPageName) {
  // Some literals below are cut after \x01 because a hex escape takes every hex digit that
  // follows: "\x01b" would be the single byte 0x1B, not byte 1 and a "b".
  struct Case {
    std::string param, before, after;
  } cases[] = {
      {"http://a\x01page", "http://a", "page"},
      {"page", "page", ""},
      {"\x01page", "", "page"},
      {"http://a\x01", "http://a", ""},
      {"a\x01"
       "b\x01"
       "c",
       "a",
       "b\x01"
       "c"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextBeforeSeparator(c.param), c.before) << c.param;
    EXPECT_EQ(TextAfterSeparator(c.param), c.after) << c.param;
  }
}

class CommandsTest : public WebDialogsTest {};

// Each command with the flag off and on: what reached the user's browser and
// what the host was asked.
TEST_F(CommandsTest, CommandsFollowTheInternalBrowserFlag) {
  const char* const kUrl = "http://www.example.com/news";
  // The two lists hold the expected argument vectors and the expected host calls, in order.
  // "Talvis.WebPop" gives the same result under both flag values. With the flag off, "news_page"
  // has no byte 1, is taken whole as an address and is refused, so nothing runs. The last row
  // shows that command names are compared with case.
  struct Case {
    const char* command;
    std::string param;
    BOOL internal;
    std::vector<Argv> shell;
    Lines calls;
  } cases[] = {
      {"Talvis.Web", kUrl, FALSE, {{"xdg-open", kUrl}}, {}},
      {"Talvis.Web", "file:///etc/passwd", FALSE, {}, {}},
      {"Talvis.Web", kUrl, TRUE, {}, {"ShowPage quote_site_browse 1 public_owner -1"}},
      {"Talvis.WebPop", kUrl, TRUE, {{"xdg-open", kUrl}}, {}},
      {"Talvis.WebPop", kUrl, FALSE, {{"xdg-open", kUrl}}, {}},
      {"Talvis.WebPop", "calc.exe", TRUE, {}, {}},
      // Only the address before character 1 goes to the user's browser.
      {"Talvis.Plexor", std::string(kUrl) + "\x01news_page", FALSE, {{"xdg-open", kUrl}}, {}},
      {"Talvis.Plexor", "news_page", FALSE, {}, {}},
      {"Talvis.Plexor",
       std::string(kUrl) + "\x01news_page",
       TRUE,
       {},
       {"FindPage news_page public_owner", "ShowPage news_page 1 public_owner -1"}},
      {"Talvis.Plexor",
       "news_page",
       TRUE,
       {},
       {"FindPage news_page public_owner", "ShowPage news_page 1 public_owner -1"}},
      {"Talvis.Other", kUrl, TRUE, {}, {}},
      {"talvis.web", kUrl, TRUE, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.param + (c.internal ? " internal" : " external"));
    GetTalvisApp().m_bUseInternalBrowser = c.internal;
    // Both records are emptied before the command, so a row is compared only with what its own
    // command caused.
    g_shellRuns.clear();
    TakeCalls();
    EXPECT_EQ(OnMenuMessage(c.command, c.param.c_str()), 1);
    EXPECT_EQ(g_shellRuns, c.shell);
    EXPECT_EQ(TakeCalls(), c.calls);
  }
  // The export answers 1 whatever the command did. A null command returns at once, and a null
  // parameter is replaced before a std::string is built from it.
  EXPECT_EQ(OnMenuMessage(nullptr, kUrl), 1);
  EXPECT_EQ(OnMenuMessage("Talvis.Web", nullptr), 1);
}

TEST_F(CommandsTest, PlexorTakesThePageNameAndNavigatesOnlyANewPage) {
  const std::string url = "https://trade.example.com/ticket";
  // No browser dialog exists yet, so this command leaves only the page name behind; its address is
  // not kept for the dialog opened below.
  OnMenuMessage("Talvis.Plexor", (url + "\x01ticket_page").c_str());
  EXPECT_EQ(GetTalvisApp().m_strPendingPage, "ticket_page");
  // The host makes the page through "WndPlexor", which takes that name.
  IBizWindow* window = Open("WndPlexor");
  ASSERT_NE(window, nullptr);
  auto* manager = static_cast<ICefManager*>(Host::Instance().FindObject("Plexor.CefManager"));
  ASSERT_NE(manager, nullptr);
  IPlexor* browser = manager->GetBrowserByName("ticket_page");
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(static_cast<CDialogPlexor*>(window)->Browser(), browser);
  std::vector<FakeBrowserPtr> made = NewBrowsers();
  ASSERT_EQ(made.size(), 1u);

  // FindPage still reports no such page and m_pPlexor is now set, so the same command reaches
  // Navigate this time and gives the one history entry.
  OnMenuMessage("Talvis.Plexor", (url + "\x01ticket_page").c_str());
  Settle();
  EXPECT_EQ(made[0]->History(), (Lines{url}));
  // A page the host already has keeps its address.
  m_mainWnd.findAnswer = 1;
  // The address is acceptable and differs from the first, so an unchanged history can only mean
  // that the answer 1 from FindPage kept OnMenuMessage from navigating.
  OnMenuMessage("Talvis.Plexor", "https://trade.example.com/other\x01ticket_page");
  Settle();
  EXPECT_EQ(made[0]->History(), (Lines{url}));
}

// An address that is not http or https reaches neither the browser dialog
// nor the user's browser, whatever the flag; the host shows no page for it.
TEST_F(CommandsTest, PlexorRefusesAddressesThatAreNotWebAddresses) {
  GetTalvisApp().m_strPendingPage = "ticket_page";
  IBizWindow* window = Open("WndPlexor");
  ASSERT_NE(window, nullptr);
  std::vector<FakeBrowserPtr> made = NewBrowsers();
  ASSERT_EQ(made.size(), 1u);
  // One accepted address first shows that this dialog does navigate; without it, the unchanged
  // history checked below would prove little.
  OnMenuMessage("Talvis.Plexor", "https://trade.example.com/ticket\x01ticket_page");
  Settle();
  ASSERT_EQ(made[0]->History(), (Lines{"https://trade.example.com/ticket"}));
  // The last two have a good scheme and fail only on a control byte. Neither holds byte 1, so
  // OnMenuMessage still cuts the parameter in the right place. The final literal is split because
  // "\x02b" would be read as the byte 0x2B.
  for (const char* url : {"javascript:document.title='x'", "file:///etc/passwd", "data:text/html,<b>x</b>",
                          "https://trade.example.com/\ta",
                          "https://a\x02"
                          "b"}) {
    // The refusal happens in different places: with the flag on, OnMenuMessage checks the address
    // before it calls FindPage or ShowPage; with it off, ShellOpenWebAddress refuses before the
    // runner is called.
    for (BOOL internal : {TRUE, FALSE}) {
      SCOPED_TRACE(std::string(url) + (internal ? " internal" : " external"));
      GetTalvisApp().m_bUseInternalBrowser = internal;
      g_shellRuns.clear();
      TakeCalls();
      OnMenuMessage("Talvis.Plexor", (std::string(url) + "\x01ticket_page").c_str());
      Settle();
      EXPECT_TRUE(g_shellRuns.empty());
      EXPECT_TRUE(TakeCalls().empty());
      EXPECT_EQ(made[0]->History(), (Lines{"https://trade.example.com/ticket"}));
      // Nor through the dialog's own navigation.
      EXPECT_FALSE(static_cast<CDialogPlexor*>(window)->Navigate(url));
    }
  }
  // Inside the loop the history is read before the direct Navigate, so the last of those calls is
  // covered only by this final look.
  Settle();
  EXPECT_EQ(made[0]->History(), (Lines{"https://trade.example.com/ticket"}));
}

// A second browser dialog asked for under a page name in use shows a page of
// its own, not an empty window.
TEST_F(CommandsTest, TwoBrowserDialogsOfOnePageNameBothShowPages) {
  // Set once for both dialogs: opening the first does not use the name up, so the second asks for
  // the same one.
  GetTalvisApp().m_strPendingPage = "news";
  IBizWindow* first = Open("WndPlexor");
  IBizWindow* second = Open("WndPlexor");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  IPlexor* firstBrowser = static_cast<CDialogPlexor*>(first)->Browser();
  IPlexor* secondBrowser = static_cast<CDialogPlexor*>(second)->Browser();
  ASSERT_NE(firstBrowser, nullptr);
  ASSERT_NE(secondBrowser, nullptr);
  EXPECT_NE(firstBrowser, secondBrowser);
  auto* manager = static_cast<ICefManager*>(Host::Instance().FindObject("Plexor.CefManager"));
  // The name keeps pointing to the first browser; the second has a page of its own but is not the
  // one found by name.
  EXPECT_EQ(manager->GetBrowserByName("news"), firstBrowser);
  std::vector<FakeBrowserPtr> made = NewBrowsers();
  ASSERT_EQ(made.size(), 2u);
  // The address follows m_pPlexor, the dialog made last, and not the browser registered under the
  // name. That is why made[1] gets it and made[0] stays without history.
  OnMenuMessage("Talvis.Plexor", "https://trade.example.com/n\x01news");
  Settle();
  EXPECT_TRUE(made[0]->History().empty());
  EXPECT_EQ(made[1]->History(), (Lines{"https://trade.example.com/n"}));
  // Each dialog's browser closes with its window.
  DestroyWindow(second->GetHWnd());
  Settle();
  EXPECT_TRUE(made[1]->IsClosed());
  EXPECT_FALSE(made[0]->IsClosed());
}

TEST_F(CommandsTest, WebOpensInTheSiteBrowserOnlyWhenItExists) {
  // ShowPage of the test's main window makes no dialog, so m_pSiteBrowse stays null and
  // OnMenuMessage drops the address.
  OnMenuMessage("Talvis.Web", "http://www.example.com/");
  EXPECT_EQ(GetTalvisApp().m_pSiteBrowse, nullptr);
  IBizWindow* window = Open("WndSiteBrowse");
  ASSERT_NE(window, nullptr);
  OnMenuMessage("Talvis.Web", "http://www.example.com/");
  Settle();
  auto* site = static_cast<CDialogSiteBrowse*>(window);
  // Exactly one tab: the address sent before the dialog existed was not saved up and opened later.
  ASSERT_EQ(site->TabCount(), 1);
  EXPECT_EQ(site->Page(0)->m_strRequestedUrl, "http://www.example.com/");
}

TEST_F(CommandsTest, WindowNames) {
  HWND parent = m_frame.GetSafeHwnd();
  EXPECT_EQ(GetEntityInstance(nullptr, parent), nullptr);
  EXPECT_EQ(GetEntityInstance("WndUnknown", parent), nullptr);
  EXPECT_EQ(GetEntityInstance("wndsitebrowse", parent), nullptr);
  void* site = GetEntityInstance("WndSiteBrowse", parent);
  ASSERT_NE(site, nullptr);
  // The site browser is one shared object while its window lives, whereas each "WndSeavoTool"
  // request below makes a new dialog.
  EXPECT_EQ(GetEntityInstance("WndSiteBrowse", parent), site);
  void* tool1 = GetEntityInstance("WndSeavoTool", parent);
  void* tool2 = GetEntityInstance("WndSeavoTool", parent);
  ASSERT_NE(tool1, nullptr);
  ASSERT_NE(tool2, nullptr);
  EXPECT_NE(tool1, tool2);
  for (const char* name : {"CefManager", "WndSiteBrowse", "", "ActionCommandMgr"})
    EXPECT_EQ(GetServiceObject(name, 0), nullptr) << name;
  EXPECT_EQ(GetServiceObject(nullptr, 0), nullptr);

  // Once its window is gone, the site browser is made anew.
  DestroyWindow(static_cast<IBizWindow*>(site)->GetHWnd());
  // The pointer has to be gone by the time DestroyWindow returns, since the dialog frees itself
  // with its window and the next request would use a freed object.
  EXPECT_EQ(GetTalvisApp().m_pSiteBrowse, nullptr);
  void* again = GetEntityInstance("WndSiteBrowse", parent);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(IsWindow(static_cast<IBizWindow*>(again)->GetHWnd()));
  // A parent that is not a window is not used: the assistant, a child
  // window, cannot be made without one.
  EXPECT_EQ(GetEntityInstance("WndSeavoTool", reinterpret_cast<HWND>(0x4321)), nullptr);
}

// Destroying an older browser dialog must not lose the newer one.
TEST_F(CommandsTest, TheNewestBrowserDialogKeepsGettingAddresses) {
  GetTalvisApp().m_strPendingPage = "first";
  IBizWindow* first = Open("WndPlexor");
  GetTalvisApp().m_strPendingPage = "second";
  IBizWindow* second = Open("WndPlexor");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::vector<FakeBrowserPtr> made = NewBrowsers();
  ASSERT_EQ(made.size(), 2u);
  // The first dialog reports its end through OnPlexorGone, which clears m_pPlexor only for the
  // dialog it holds. By now that is the second, so the pointer must survive.
  DestroyWindow(first->GetHWnd());
  Settle();
  EXPECT_TRUE(made[0]->IsClosed());
  ASSERT_EQ(GetTalvisApp().m_pPlexor, static_cast<CDialogPlexor*>(second));
  OnMenuMessage("Talvis.Plexor", "https://trade.example.com/x\x01second");
  Settle();
  EXPECT_EQ(made[1]->History(), (Lines{"https://trade.example.com/x"}));
}

TEST_F(CommandsTest, TheFlagComesFromTheSystemConfiguration) {
  // FALSE comes first because TRUE is the member's default and would not show that the
  // configuration was read. InitInstance may be called again and reads the flag anew.
  m_config.system.internalBrowser = FALSE;
  GetTalvisApp().InitInstance();
  EXPECT_EQ(GetTalvisApp().m_bUseInternalBrowser, FALSE);
  m_config.system.internalBrowser = TRUE;
  GetTalvisApp().InitInstance();
  EXPECT_EQ(GetTalvisApp().m_bUseInternalBrowser, TRUE);
  // Without a configuration the flag stays as it is.
  Host::Instance().UnregisterObject("Cantrel.QuoteConfig");
  // FALSE is set by hand so that a fall back to the default TRUE would be noticed.
  GetTalvisApp().m_bUseInternalBrowser = FALSE;
  GetTalvisApp().InitInstance();
  EXPECT_EQ(GetTalvisApp().m_bUseInternalBrowser, FALSE);
  // Registered again because the host object is reached through a global instance and this test
  // took the entry out of it.
  Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&m_config));
}

TEST_F(CommandsTest, WithoutTheMainWindowInTerminalCommandsDoNothing) {
  Host::Instance().UnregisterObject("IMainWnd");
  OnMenuMessage("Talvis.Web", "http://www.example.com/");
  OnMenuMessage("Talvis.Plexor", "http://www.example.com/\x01page");
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_TRUE(g_shellRuns.empty());
  // OnMenuMessage stores the page name only after it has found the main window, so a command that
  // stops at that lookup leaves the name untouched.
  EXPECT_EQ(GetTalvisApp().m_strPendingPage, "");
  Host::Instance().RegisterObject("IMainWnd", static_cast<IMainWnd*>(&m_mainWnd));
}

}  // namespace
}  // namespace qx::test
