// The tabbed site browser on the fake engine: opening addresses (once per
// address), tab texts and tooltips (GBK character boundaries), closing tabs
// and reusing their pages reset, back and forward by the engine's
// navigation state, new windows as new tabs, linkage 1010, the tab menu,
// keys, layout, tabs closed while their pages load, and many tabs.

#include <cstring>

#include "libs/interfaces/entity_module.h"
#include "libs/linkage/linkage_param.h"
#include "libs/platform/controls/button.h"
#include "libs/platform/controls/tab_control.h"
#include "libs/platform/controls/tooltip.h"
#include "libs/platform/input.h"
#include "libs/platform/keys.h"
#include "libs/platform/menu.h"
#include "libs/platform/message.h"
#include "libs/platform/window.h"
#include "modules/webdialogs/dialog_site_browse.h"
#include "modules/webdialogs/talvis_app.h"
#include "modules/webdialogs/tests/web_fixture.h"
#include "modules/webdialogs/web_text.h"

namespace qx::test {
namespace {

// The limit is eight characters, not bytes, and the dots are added only when something was cut.
// "ab新闻cdefgh" has ten characters, so the first eight, "ab新闻cdef", stay and get the dots, while
// the eight bytes of "新闻中心" are just four characters.
TEST(TabTextTest, EightCharactersWithGbkCountedWhole) {
  struct Case {
    std::string text, tab;
  } cases[] = {
      {"abcdefghi", "abcdefgh..."},
      {"abcdefgh", "abcdefgh"},
      {"新闻中心", "新闻中心"},
      {"一二三四五六七八九", "一二三四五六七八..."},
      {"一二三四五六七八", "一二三四五六七八"},
      {"ab新闻cdefgh", "ab新闻cdef..."},
      {"", ""},
      {"abc\x81", "abc"},  // a lead byte without its trail byte is dropped
  };
  for (const Case& c : cases) EXPECT_EQ(TabText(c.text), c.tab) << c.text;
}

// Here the limit counts bytes, and the longest run of whole characters within it is kept. With
// "新闻" and 3 the first character takes two bytes and the second would end at four, so only "新"
// fits; with 1 nothing does. A lead byte at the very end is dropped even when the limit leaves
// room, as "ab\xC4" with 8 shows.
TEST(TabTextTest, ByteCutsNeverSplitACharacter) {
  struct Case {
    std::string text;
    size_t max;
    std::string cut;
  } cases[] = {
      {"abc", 2, "ab"}, {"a新", 2, "a"},     {"a新", 3, "a新"}, {"新闻", 3, "新"},
      {"新闻", 1, ""},  {"ab\xC4", 8, "ab"}, {"", 5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GbkPrefixBytes(c.text, c.max), c.cut) << c.text << " " << c.max;
}

// Every test starts with an open browser window that has no tabs. A failed assertion in SetUp
// keeps the test body from running, so the bodies use m_site and m_tab unchecked.
class SiteBrowseTest : public WebDialogsTest {
 protected:
  void SetUp() override {
    WebDialogsTest::SetUp();
    IBizWindow* window = Open("WndSiteBrowse");
    ASSERT_NE(window, nullptr);
    m_site = static_cast<CDialogSiteBrowse*>(window);
    m_hwnd = window->GetHWnd();
    m_tab = GetDlgItem(m_hwnd, IDC_SITE_TAB);
    ASSERT_NE(m_tab, nullptr);
  }

  // Asks the tab control itself, so the tests compare the text the strip holds and not a copy kept
  // by the dialog.
  std::string TabLabel(int index) {
    char text[256] = {};
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(m_tab, TCM_GETITEMA, index, reinterpret_cast<LPARAM>(&item));
    return text;
  }
  std::string Tip(int index) {
    char text[1024] = {};
    TOOLINFOA info{};
    info.cbSize = sizeof info;
    info.hwnd = m_tab;
    // Tools are numbered from one, so tab 0 has the tool 1. After a tab is closed the tools of the
    // later tabs must move down as well, or this would read a neighbour's text.
    info.uId = static_cast<UINT_PTR>(index + 1);
    info.lpszText = text;
    SendMessageA(m_site->ToolTip(), TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&info));
    return text;
  }
  int ToolCount() { return static_cast<int>(SendMessageA(m_site->ToolTip(), TTM_GETTOOLCOUNT, 0, 0)); }
  int Selected() { return static_cast<int>(SendMessageA(m_tab, TCM_GETCURSEL, 0, 0)); }
  // Looks at the window's own style bit. IsWindowVisible would also depend on every parent being
  // visible.
  static bool Shown(HWND w) { return (GetWindowLongA(w, GWL_STYLE) & WS_VISIBLE) != 0; }
  bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(m_hwnd, id)) != FALSE; }
  // Gives null when there is no page at that index. Indexes shift when a tab is closed, so a
  // browser needed beyond that is held by its pointer.
  FakeBrowserPtr BrowserOf(int index) {
    CHtmlDialogChild* page = m_site->Page(index);
    return page ? std::static_pointer_cast<CFakeBrowser>(page->Control().Browser()) : nullptr;
  }
  void Select(int index) {
    SendMessageA(m_tab, TCM_SETCURSEL, index, 0);
    // TCM_SETCURSEL sends no notification by itself, so TCN_SELCHANGE is sent by hand to make the
    // dialog switch pages as after a click.
    NMHDR header{m_tab, static_cast<UINT_PTR>(IDC_SITE_TAB), TCN_SELCHANGE};
    SendMessageA(m_hwnd, WM_NOTIFY, IDC_SITE_TAB, reinterpret_cast<LPARAM>(&header));
  }
  void Click(int id) {
    SendMessageA(m_hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(m_hwnd, id)));
    Settle();
  }
  // Returns what OpenUrl answered at once; the load and the title arrive during Settle and do not
  // change that result.
  bool OpenAndSettle(const std::string& url) {
    const bool opened = m_site->OpenUrl(url);
    Settle();
    return opened;
  }

  // Dangles once the window is destroyed, because the browser object frees itself with its window.
  CDialogSiteBrowse* m_site = nullptr;
  HWND m_hwnd = nullptr;
  HWND m_tab = nullptr;
};

TEST_F(SiteBrowseTest, AnAddressAlreadyOpenIsSelectedNotLoadedAgain) {
  ASSERT_TRUE(OpenAndSettle("http://a.example/"));
  ASSERT_TRUE(OpenAndSettle("http://b.example/"));
  EXPECT_EQ(Selected(), 1);
  ASSERT_TRUE(OpenAndSettle("http://a.example/"));
  EXPECT_EQ(m_site->TabCount(), 2);
  EXPECT_EQ(Selected(), 0);
  // A single entry shows that the second request for this address only selected the tab.
  EXPECT_EQ(BrowserOf(0)->History(), (Lines{"http://a.example/"}));
  EXPECT_TRUE(Shown(m_site->Page(0)->GetSafeHwnd()));
  EXPECT_FALSE(Shown(m_site->Page(1)->GetSafeHwnd()));
  // Case matters.
  ASSERT_TRUE(OpenAndSettle("http://A.example/"));
  EXPECT_EQ(m_site->TabCount(), 3);
}

TEST_F(SiteBrowseTest, OnlyWebAddressesOpen) {
  for (const char* url :
       {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,<b>x</b>", "", "about:blank",
        "http://a b/", "http://a.example/\x01page", "http://a.example/\r\nx"}) {
    EXPECT_FALSE(OpenAndSettle(url)) << url;
  }
  EXPECT_EQ(m_site->TabCount(), 0);
  // A refused address is turned away before an engine browser is made for it, not merely left
  // unloaded in a new tab.
  EXPECT_EQ(NewBrowsers().size(), 0u);

  // Nor does a page's own control load one, whoever asks it.
  ASSERT_TRUE(OpenAndSettle("http://a.example/"));
  for (const char* url :
       {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,x", "http://a.example/\x02"}) {
    // Goes past OpenUrl to the page itself, so the check has to hold there too; otherwise the
    // history below would grow.
    m_site->Page(0)->Navigate(url, 0);
    Settle();
  }
  EXPECT_EQ(BrowserOf(0)->History(), (Lines{"http://a.example/"}));
}

TEST_F(SiteBrowseTest, TitlesBecomeTabTextsAndWholeToolTips) {
  std::string longTitle;
  // Longer than a tip may be: 254 of the 400 bytes are kept, which is 127 whole characters.
  for (int i = 0; i < 200; ++i) longTitle += "新";  // 400 bytes of GBK
  struct Case {
    std::string title;  // GBK
    std::string tab;
    std::string tip;
  } cases[] = {
      {"abcdefghi", "abcdefgh...", "abcdefghi"},
      {"新闻中心", "新闻中心", "新闻中心"},
      {"行情报价资讯中心首页", "行情报价资讯中心...", "行情报价资讯中心首页"},
      {"", "http://t...", "http://t3.example/"},  // no title: the address
      {longTitle, "新新新新新新新新...", longTitle.substr(0, 254)},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string url = "http://t" + std::to_string(i) + ".example/";
    // The engine speaks UTF-8 while tab and tip are compared in GBK. The title has to be known
    // before the address opens, since the load reports it.
    Engine().SetPageTitle(url, WebGbkToUtf8(c.title));
    ASSERT_TRUE(OpenAndSettle(url));
    const int index = static_cast<int>(i);
    EXPECT_EQ(TabLabel(index), c.tab) << i;
    EXPECT_EQ(Tip(index), c.tip) << i;
  }
  EXPECT_EQ(ToolCount(), static_cast<int>(std::size(cases)));
  // A title change that is no change leaves the tab alone.
  Engine().PageTitle(BrowserOf(1), WebGbkToUtf8("新闻中心"));
  Settle();
  EXPECT_EQ(TabLabel(1), "新闻中心");
  Engine().PageTitle(BrowserOf(1), "x");
  Settle();
  EXPECT_EQ(TabLabel(1), "x");
  EXPECT_EQ(Tip(1), "x");
}

TEST_F(SiteBrowseTest, ClosingTabsSelectsANeighbourAndRenumbers) {
  for (const char* name : {"a", "b", "c"}) {
    const std::string url = std::string("http://") + name + ".example/";
    Engine().SetPageTitle(url, std::string("title ") + name);
    ASSERT_TRUE(OpenAndSettle(url));
  }
  // An index outside the tabs closes nothing and gives -1; a successful close gives back the index
  // that was closed.
  EXPECT_EQ(m_site->CloseTab(3), -1);
  EXPECT_EQ(m_site->CloseTab(-1), -1);
  // The selected last tab: the one before it comes.
  EXPECT_EQ(m_site->CloseTab(2), 2);
  EXPECT_EQ(Selected(), 1);
  EXPECT_EQ(ToolCount(), 2);
  // Opens c again at the end, which takes the pooled page, so the tabs are a, b and c once more.
  ASSERT_TRUE(OpenAndSettle("http://c.example/"));
  Select(0);
  // The selected first tab: the next one comes; the others move down.
  EXPECT_EQ(m_site->CloseTab(0), 0);
  EXPECT_EQ(Selected(), 0);
  ASSERT_EQ(m_site->TabCount(), 2);
  // A page keeps its own index, and it has to follow the page's place in the strip after each
  // close.
  EXPECT_EQ(m_site->Page(0)->m_nIndex, 0);
  EXPECT_EQ(m_site->Page(1)->m_nIndex, 1);
  EXPECT_EQ(TabLabel(0), "title b");
  EXPECT_EQ(TabLabel(1), "title c");
  EXPECT_EQ(Tip(0), "title b");
  EXPECT_EQ(Tip(1), "title c");
  EXPECT_EQ(ToolCount(), 2);
  EXPECT_TRUE(Shown(m_site->Page(0)->GetSafeHwnd()));
  EXPECT_EQ(m_site->CloseTab(1), 1);
  EXPECT_EQ(m_site->CloseTab(0), 0);
  EXPECT_EQ(m_site->TabCount(), 0);
  // Only three pages were ever made: c went into the pool and was taken out again, then a, c and b
  // were closed, which leaves three.
  EXPECT_EQ(m_site->PoolSize(), 3);
  EXPECT_EQ(ToolCount(), 0);
}

TEST_F(SiteBrowseTest, AReusedPageStartsAfresh) {
  ASSERT_TRUE(OpenAndSettle("http://a.example/"));
  // Held here to see later that this browser is closed and not handed to the next address.
  FakeBrowserPtr first = BrowserOf(0);
  Engine().PageNavigate(first, "http://a.example/next");
  Settle();
  EXPECT_TRUE(Enabled(IDC_WEB_BACK));
  // The pointer stays good after CloseTab, because a closed page is hidden and kept in the pool
  // instead of being freed.
  CHtmlDialogChild* page = m_site->Page(0);
  ASSERT_EQ(m_site->CloseTab(0), 0);
  EXPECT_FALSE(Enabled(IDC_WEB_BACK));
  EXPECT_FALSE(Shown(page->GetSafeHwnd()));

  // With loads held, the test can look at the page between the request and its completion, when
  // anything left over from the old address would show.
  Engine().HoldLoads(true);
  ASSERT_TRUE(OpenAndSettle("http://b.example/"));
  EXPECT_EQ(m_site->PoolSize(), 0);
  ASSERT_EQ(m_site->Page(0), page);
  EXPECT_TRUE(first->IsClosed());
  FakeBrowserPtr second = BrowserOf(0);
  // The page is the same but its browser is new, so the old history cannot be reached with Back
  // from b.
  ASSERT_NE(second, first);
  EXPECT_EQ(second->History(), (Lines{"http://b.example/"}));
  EXPECT_FALSE(page->m_bCanGoBack);
  EXPECT_FALSE(page->m_bCanGoForward);
  EXPECT_FALSE(Enabled(IDC_WEB_BACK));
  EXPECT_EQ(page->m_strTitle, "");
  EXPECT_EQ(page->m_strCurrentUrl, "");
  // The requested address is set at once, the current one only when the load completes; until then
  // the tab shows the loading text.
  EXPECT_EQ(page->m_strRequestedUrl, "http://b.example/");
  EXPECT_EQ(TabLabel(0), "正在加载...");
  Engine().CompleteLoads();
  Settle();
  EXPECT_EQ(page->m_strCurrentUrl, "http://b.example/");
}

TEST_F(SiteBrowseTest, BackAndForwardFollowTheSelectedTab) {
  ASSERT_TRUE(OpenAndSettle("http://a.example/"));
  ASSERT_TRUE(OpenAndSettle("http://b.example/"));
  EXPECT_FALSE(Enabled(IDC_WEB_BACK));
  EXPECT_FALSE(Enabled(IDC_WEB_FORWARD));
  // A tab in the background changes nothing on the tool bar.
  Engine().PageNavigate(BrowserOf(0), "http://a.example/2");
  Settle();
  // The background page notes its own state, and the tool bar takes it over when the tab is
  // selected.
  EXPECT_TRUE(m_site->Page(0)->m_bCanGoBack);
  EXPECT_FALSE(Enabled(IDC_WEB_BACK));
  Select(0);
  EXPECT_TRUE(Enabled(IDC_WEB_BACK));
  EXPECT_FALSE(Enabled(IDC_WEB_FORWARD));
  Click(IDC_WEB_BACK);
  EXPECT_EQ(BrowserOf(0)->HistoryIndex(), 0);
  EXPECT_FALSE(Enabled(IDC_WEB_BACK));
  EXPECT_TRUE(Enabled(IDC_WEB_FORWARD));
  Click(IDC_WEB_FORWARD);
  EXPECT_EQ(BrowserOf(0)->HistoryIndex(), 1);
  EXPECT_TRUE(Enabled(IDC_WEB_BACK));
  // Reload loads the current address again.
  Click(IDC_WEB_RELOAD);
  // The second entry for page 2 comes from the reload, which goes through an ordinary navigation
  // and so adds to the history.
  EXPECT_EQ(BrowserOf(0)->History(),
            (Lines{"http://a.example/", "http://a.example/2", "http://a.example/2"}));
  Select(1);
  EXPECT_FALSE(Enabled(IDC_WEB_BACK));
}

TEST_F(SiteBrowseTest, ANewWindowBecomesANewTab) {
  ASSERT_TRUE(OpenAndSettle("http://a.example/"));
  EXPECT_TRUE(
      Engine().PagePopup(BrowserOf(0), "http://b.example/x", WindowOpenDisposition::NewForegroundTab));
  Settle();
  ASSERT_EQ(m_site->TabCount(), 2);
  EXPECT_EQ(Selected(), 1);
  EXPECT_EQ(BrowserOf(1)->History(), (Lines{"http://b.example/x"}));
  // No title was set for this address, so the tip shows the address itself.
  EXPECT_EQ(Tip(1), "http://b.example/x");
  // Other schemes open nothing.
  EXPECT_TRUE(Engine().PagePopup(BrowserOf(0), "javascript:alert(1)", WindowOpenDisposition::NewPopup));
  EXPECT_TRUE(Engine().PagePopup(BrowserOf(0), "file:///etc/passwd", WindowOpenDisposition::NewWindow));
  Settle();
  EXPECT_EQ(m_site->TabCount(), 2);
  // Pages show no context menu.
  EXPECT_TRUE(Engine().PageContextMenu(BrowserOf(0)).empty());
}

TEST_F(SiteBrowseTest, LinkageTenTenOpensItsAddress) {
  EXPECT_EQ(m_owner.registered.count(CDialogSiteBrowse::kLinkageWebUrl), 1u);
  // The counts add up over the rows: the file address opens nothing, the repeated address selects
  // its tab and the count stays at 1, and the last one makes 2.
  struct Case {
    std::string url;
    int tabs;
  } cases[] = {{"http://news.example/", 1},
               {"file:///etc/shadow", 1},
               {"http://news.example/", 1},
               {"https://news.example/2", 2}};
  for (const Case& c : cases) {
    CLinkageParam param;
    param.SetValue("web_url", c.url);
    param.Stamp(CDialogSiteBrowse::kLinkageWebUrl, LINKAGE_SENT, "other");
    // The parameter lives on the stack and travels as a bare pointer. SendMessageA returns only
    // after the window has handled it, so the pointer is good for the whole call.
    EXPECT_EQ(SendMessageA(m_hwnd, WM_BIZ_LINKAGE, reinterpret_cast<WPARAM>(&param), 0), 0);
    Settle();
    EXPECT_EQ(m_site->TabCount(), c.tabs) << c.url;
  }
  // Other messages open nothing.
  CLinkageParam other;
  other.SetValue("web_url", "http://other.example/");
  // Carries the same key with a web address, so the message number alone makes the difference.
  other.Stamp(1011, LINKAGE_SENT, "other");
  SendMessageA(m_hwnd, WM_BIZ_LINKAGE, reinterpret_cast<WPARAM>(&other), 0);
  Settle();
  EXPECT_EQ(m_site->TabCount(), 2);
  TakeCalls();
  DestroyWindow(m_hwnd);
  EXPECT_EQ(TakeCalls(), (Lines{"UnregisterNotify 1010"}));
  // The fake owner erases an entry only for the window that registered it, so an empty map shows
  // that the browser passed itself both times.
  EXPECT_TRUE(m_owner.registered.empty());
}

TEST_F(SiteBrowseTest, EscapeAndTheCloseButtonCloseTheFramePage) {
  ASSERT_TRUE(OpenAndSettle("http://a.example/"));
  TakeCalls();
  // The key is aimed at the window of the page inside the tab, where the focus would be while
  // reading, and must still close the frame page.
  MSG esc{m_site->Page(0)->GetSafeHwnd(), WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
  EXPECT_TRUE(GetTalvisApp().PreTranslateMessage(&esc));
  Click(IDC_WEB_CLOSE);
  EXPECT_EQ(TakeCalls(), (Lines{"ShowPage quote_site_browse 3 public_owner -1",
                                "ShowPage quote_site_browse 3 public_owner -1"}));
  MSG other{m_site->Page(0)->GetSafeHwnd(), WM_KEYDOWN, 'A', 0, 0, {}};
  GetTalvisApp().PreTranslateMessage(&other);
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(SiteBrowseTest, TheTabMenuActsOnTheTabUnderTheCursor) {
  ASSERT_TRUE(OpenAndSettle("http://a.example/"));
  ASSERT_TRUE(OpenAndSettle("http://b.example/"));
  Engine().PageNavigate(BrowserOf(0), "http://a.example/2");
  Settle();
  // Right clicks the middle of a tab and answers the menu with the given choice. The real cursor
  // is moved there because the browser finds the tab by the cursor position. The states of the
  // back and forward items are read while the menu exists.
  auto rightClick = [&](int index, UINT choice, UINT* backState, UINT* forwardState) {
    RECT rc{};
    SendMessageA(m_tab, TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&rc));
    POINT at{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    ClientToScreen(m_tab, &at);
    SetCursorPos(at.x, at.y);
    SetMenuChooser([&](HWND, HMENU menu, POINT, UINT) {
      *backState = GetMenuState(menu, ID_TAB_BACK, MF_BYCOMMAND);
      *forwardState = GetMenuState(menu, ID_TAB_FORWARD, MF_BYCOMMAND);
      return choice;
    });
    NMHDR header{m_tab, static_cast<UINT_PTR>(IDC_SITE_TAB), static_cast<UINT>(NM_RCLICK)};
    SendMessageA(m_hwnd, WM_NOTIFY, IDC_SITE_TAB, reinterpret_cast<LPARAM>(&header));
    // The chooser holds references to this call's locals, so it must not stay installed after the
    // return.
    SetMenuChooser(nullptr);
    Settle();
  };
  UINT back = 0, forward = 0;
  // Tab 1 is selected, yet the states belong to tab 0: it stands on the second of two entries, so
  // Back is active and Forward is grey.
  rightClick(0, ID_TAB_BACK, &back, &forward);
  EXPECT_FALSE(back & MF_GRAYED);
  EXPECT_TRUE(forward & MF_GRAYED);
  EXPECT_EQ(BrowserOf(0)->HistoryIndex(), 0);
  rightClick(1, ID_TAB_RELOAD, &back, &forward);
  EXPECT_TRUE(back & MF_GRAYED);
  EXPECT_EQ(BrowserOf(1)->History(), (Lines{"http://b.example/", "http://b.example/"}));
  rightClick(0, ID_TAB_CLOSE, &back, &forward);
  EXPECT_EQ(m_site->TabCount(), 1);
  EXPECT_EQ(m_site->Page(0)->m_strRequestedUrl, "http://b.example/");
}

// The page closes while the tab menu is up (its loop dispatches the
// closing): the browser, which frees itself with its window, acts on no
// tab afterwards, whatever was chosen.
TEST_F(SiteBrowseTest, APageClosedWhileTheTabMenuIsUpIsLeftAlone) {
  ASSERT_TRUE(OpenAndSettle("http://a.example/"));
  RECT rc{};
  SendMessageA(m_tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&rc));
  POINT at{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  ClientToScreen(m_tab, &at);
  SetCursorPos(at.x, at.y);
  bool gone = false;
  // The flag is written when the browser object goes, so it has to outlive the window.
  m_site->WatchLifetime(&gone);
  const HWND hwnd = m_hwnd;
  // Destroys the window inside the handler that put up the menu and then still answers with a real
  // choice. The handler thus comes back to a freed object and must notice that before acting on
  // the choice.
  SetMenuChooser([&](HWND, HMENU, POINT, UINT) {
    ::DestroyWindow(hwnd);
    return static_cast<UINT>(ID_TAB_CLOSE);
  });
  NMHDR header{m_tab, static_cast<UINT_PTR>(IDC_SITE_TAB), static_cast<UINT>(NM_RCLICK)};
  SendMessageA(hwnd, WM_NOTIFY, IDC_SITE_TAB, reinterpret_cast<LPARAM>(&header));
  SetMenuChooser(nullptr);
  m_site = nullptr;
  Settle();
  EXPECT_TRUE(gone);
  EXPECT_FALSE(::IsWindow(hwnd));
}

TEST_F(SiteBrowseTest, LayoutFollowsTheWidth) {
  ASSERT_TRUE(OpenAndSettle("http://a.example/"));
  auto rectOf = [&](HWND w) {
    RECT rc{};
    GetWindowRect(w, &rc);
    POINT tl{rc.left, rc.top};
    ScreenToClient(m_hwnd, &tl);
    return RECT{tl.x, tl.y, tl.x + rc.right - rc.left, tl.y + rc.bottom - rc.top};
  };
  auto same = [](RECT a, RECT b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  MoveWindow(m_hwnd, 0, 0, 300, 200, TRUE);
  // At a width of 300 the buttons on the left take 95 and the strip ends 35 before the right edge,
  // at 265, which leaves 270 to 295 for the close button.
  EXPECT_TRUE(same(rectOf(m_tab), RECT{95, 0, 265, 25}));
  EXPECT_TRUE(same(rectOf(GetDlgItem(m_hwnd, IDC_WEB_RELOAD)), RECT{65, 0, 90, 25}));
  EXPECT_TRUE(same(rectOf(GetDlgItem(m_hwnd, IDC_WEB_CLOSE)), RECT{270, 0, 295, 25}));
  EXPECT_TRUE(same(rectOf(m_site->Page(0)->GetSafeHwnd()), RECT{0, 25, 300, 200}));
  MoveWindow(m_hwnd, 0, 0, 24, 200, TRUE);
  // A width of 24 has no room for the bar: the strip shrinks to nothing and the page starts at the
  // top, with the full height of 200.
  EXPECT_TRUE(same(rectOf(m_tab), RECT{0, 0, 0, 0}));
  EXPECT_TRUE(same(rectOf(m_site->Page(0)->GetSafeHwnd()), RECT{0, 0, 24, 200}));
  // A tab opened now takes the rectangle of the first page.
  ASSERT_TRUE(OpenAndSettle("http://b.example/"));
  EXPECT_TRUE(same(rectOf(m_site->Page(1)->GetSafeHwnd()), RECT{0, 0, 24, 200}));
}

// Tabs closed while their pages load: the late reports of their pages
// change no tab, and the pages come back clean.
TEST_F(SiteBrowseTest, TabsClosedWhileLoading) {
  Engine().HoldLoads(true);
  for (const char* name : {"a", "b", "c"}) {
    const std::string url = std::string("http://") + name + ".example/";
    Engine().SetPageTitle(url, std::string("title ") + name);
    ASSERT_TRUE(OpenAndSettle(url));
  }
  // Closing index 0 twice removes a and then b, since b moves down after the first close.
  ASSERT_EQ(m_site->CloseTab(0), 0);
  ASSERT_EQ(m_site->CloseTab(0), 0);
  // All three loads finish, two of them for tabs that are gone; only the report for c may reach
  // the strip.
  EXPECT_EQ(Engine().CompleteLoads(), 3u);
  Settle();
  ASSERT_EQ(m_site->TabCount(), 1);
  EXPECT_EQ(TabLabel(0), "title c");
  EXPECT_EQ(Tip(0), "title c");
  EXPECT_EQ(ToolCount(), 1);
  // Closing the window while loads are still on their way.
  ASSERT_TRUE(OpenAndSettle("http://d.example/"));
  ASSERT_TRUE(OpenAndSettle("http://e.example/"));
  DestroyWindow(m_hwnd);
  // Loads are still held from the start of the test, so d and e were both waiting when their
  // window went.
  EXPECT_EQ(Engine().CompleteLoads(), 2u);
  Settle();
}

// Many tabs (the strip lays every tab out on each query, so the count is
// kept to what a sanitized build runs in a second; the strip still reaches
// past 32767 pixels).
TEST_F(SiteBrowseTest, ManyTabs) {
  constexpr int kTabs = 800;
  constexpr int kMiddle = kTabs / 2;
  auto url = [](int i) { return "http://t" + std::to_string(i) + ".example/"; };
  for (int i = 0; i < kTabs; ++i) {
    // Calls OpenUrl directly, since settling after each of the 800 tabs would cost far more; the
    // loop settles after every 200 instead.
    ASSERT_TRUE(m_site->OpenUrl(url(i)));
    if (i % 200 == 199) Settle();  // the loop runs meanwhile, as it would for a user
  }
  Settle();
  ASSERT_EQ(m_site->TabCount(), kTabs);
  EXPECT_EQ(Selected(), kTabs - 1);
  EXPECT_EQ(ToolCount(), kTabs);
  EXPECT_EQ(Tip(kTabs - 1), url(kTabs - 1));
  EXPECT_EQ(m_site->Page(kTabs - 1)->m_nIndex, kTabs - 1);
  // Opening a known address has to find tab 400 among all the others and select it without adding
  // one.
  ASSERT_TRUE(OpenAndSettle(url(kMiddle)));
  EXPECT_EQ(Selected(), kMiddle);
  EXPECT_EQ(m_site->CloseTab(kMiddle), kMiddle);
  // Tab 401 moves into the gap, so its page, its stored index and its tip must all be found at 400
  // now.
  EXPECT_EQ(m_site->Page(kMiddle)->m_strRequestedUrl, url(kMiddle + 1));
  EXPECT_EQ(m_site->Page(kMiddle)->m_nIndex, kMiddle);
  EXPECT_EQ(Tip(kMiddle), url(kMiddle + 1));
}

}  // namespace
}  // namespace qx::test
