// The history replay bar in a real window: its controls, the replay moment
// it sends, the step buttons and pickers, and the player on the platform's
// timer driven by a test tick source (minutes of replay in milliseconds).

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "libs/interfaces/main_wnd.h"
#include "libs/platform/controls/button.h"
#include "libs/platform/controls/date_time_picker.h"
#include "libs/platform/controls/up_down.h"
#include "libs/platform/message.h"
#include "libs/platform/time.h"
#include "libs/platform/window.h"
#include "modules/diagram/views/replay_toolbar.h"
#include "modules/diagram/views/tests/view_fixture.h"
#include "standins/dlls/skin/lacquera_probe.h"

namespace qx::test {
namespace {

// Runs the replay bar on two test clocks, one for the wall time and one for the timer, and records
// each moment it sends to a main window. The bar takes its starting moment from the wall clock at
// creation, so time zone and clock are set first, and a test that needs another start builds a new
// bar. Buttons, speed edit and pickers are worked through window messages, and RunTicks then lets
// the player's timer fire step by step. The wall clock stands still during play, which makes the
// replay moment easy to predict from it. Both clock values are globals because plain functions
// read them.
int64_t g_now = 0;
int64_t TestNow() {
  return g_now;
}

// Counts milliseconds and moves only when a test moves it, so no test waits in real time.
uint64_t g_ticks = 0;
uint64_t TestTicks() {
  return g_ticks;
}

// Turns local date parts into seconds since the epoch. The result depends on TZ, so it is right
// for these tests only after SetUp has set the zone.
int64_t Local(int year, int month, int day, int hour, int minute, int second) {
  struct tm parts {};
  // The C library counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // A negative value lets the library work out whether summer time applies.
  parts.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&parts));
}

class ReplayMainWnd : public IMainWnd {
 public:
  int ExecuteCommand(const char*, const char*, const char*) override { return 0; }
  BOOL IsPageShown(const char* page, const char* owner) override {
    pageAsks.push_back(std::string(page) + " " + owner);
    return pageShown ? TRUE : FALSE;
  }
  int SendLinkage(int msgId, ILinkageParam* param, int reserved, int post) override {
    sends.push_back(Entries(param));
    // The ids and flags go under "#", apart from the entries, so that one map comparison covers
    // the whole call. "10003 10003 0 0" reads as message id, the parameter's id, reserved and
    // post.
    sends.back()["#"] = std::to_string(msgId) + " " + std::to_string(param->GetMsgId()) + " " +
                        std::to_string(reserved) + " " + std::to_string(post);
    // Runs after the recording, so a send still counts when its answer destroys the bar.
    if (onSend) onSend();
    return 0;
  }
  std::vector<std::string> Times() const {
    std::vector<std::string> out;
    // Throws if a send carries no Time, so a test using this also requires the entry in each send.
    for (const auto& s : sends) out.push_back(s.at("Time"));
    return out;
  }
  bool pageShown = true;
  std::function<void()> onSend;  // the host's answer to a send (a test closes the page)
  std::vector<std::string> pageAsks;
  std::vector<std::map<std::string, std::string>> sends;
};

class ReplayToolBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    m_hadTz = tz != nullptr;
    // Copied, because the pointer from getenv may no longer be valid after setenv.
    if (m_hadTz) m_oldTz = tz;
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    // Comes after tzset, since the conversion uses the zone just set. The value is 9:30:05 on 5
    // March 2024, the start for most tests.
    g_now = Local(2024, 3, 5, 9, 30, 5);
    // Both clocks are in place before the bar is created and reads its start.
    CDialogHisToolBar::SetClock(&TestNow);
    g_ticks = 1000;
    SetTickSource(&TestTicks);
    // The parent has to be visible: IsWindowVisible also looks at the ancestors, so under a hidden
    // page each button would seem hidden.
    ASSERT_TRUE(
        m_parent.CreateEx(0, nullptr, "page", WS_POPUP | WS_VISIBLE, 0, 0, 800, 60, nullptr, nullptr));
    LacqueraStandin_TakeCalls(nullptr, 0);
    TakeSkinCalls();
    m_bar = std::make_unique<CDialogHisToolBar>();
    ASSERT_TRUE(m_bar->CreateBar(m_parent.m_hWnd));
    m_bar->Initialize(&m_main, nullptr, nullptr);
  }
  void TearDown() override {
    // The bar goes first, while its parent window and the main window it points to still exist.
    m_bar.reset();
    if (m_parent.m_hWnd) m_parent.DestroyWindow();
    SetTickSource(nullptr);
    CDialogHisToolBar::SetClock(nullptr);
    // An unset TZ and an empty one are different settings, so the flag decides between restoring
    // and removing.
    if (m_hadTz) {
      setenv("TZ", m_oldTz.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static std::string TakeSkinCalls() {
    // The call without a buffer gives the length. One more character leaves room for the
    // terminating null, and the text is cut at the first null below.
    std::string text(static_cast<size_t>(LacqueraStandin_TakeCalls(nullptr, 0)) + 1, '\0');
    LacqueraStandin_TakeCalls(text.data(), static_cast<int>(text.size()));
    text.resize(text.find('\0'));
    return text;
  }
  void Click(int id) { ::SendMessageA(m_bar->GetDlgItem(id), BM_CLICK, 0, 0); }
  // Setting the text of an edit control notifies its parent, so the bar reacts as it does to
  // typing.
  void TypeSpeed(const char* text) { m_bar->SetDlgItemText(CDialogHisToolBar::kSpeedEdit, text); }
  bool Visible(int id) const { return ::IsWindowVisible(m_bar->GetDlgItem(id)) != FALSE; }
  // Moves the tick source on by `ticks` timer periods, letting each fire.
  void RunTicks(int ticks) {
    // One period at a time, with the queue emptied after each. Timer messages do not pile up, so a
    // single jump over several periods would not give one tick for each.
    for (int i = 0; i < ticks; ++i) {
      g_ticks += CDialogHisToolBar::kTimerPeriod;
      TickSourceAdvanced();
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
  }
  SYSTEMTIME Picker(int id) {
    SYSTEMTIME st{};
    EXPECT_EQ(m_bar->SendDlgItemMessage(id, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&st)), GDT_VALID);
    return st;
  }
  // Hands the bar the notification a picker sends after a user's choice. The picker control itself
  // is not changed here, only told about.
  void PickerChanged(int id, SYSTEMTIME st) {
    NMDATETIMECHANGE change{};
    change.nmhdr.hwndFrom = m_bar->GetDlgItem(id);
    change.nmhdr.idFrom = static_cast<UINT_PTR>(id);
    change.nmhdr.code = DTN_DATETIMECHANGE;
    change.dwFlags = GDT_VALID;
    change.st = st;
    ::SendMessageA(m_bar->m_hWnd, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&change));
  }

  bool m_hadTz = false;
  std::string m_oldTz;
  qx::CWnd m_parent;
  ReplayMainWnd m_main;
  // Declared after the main window, so that it is destroyed before it even without TearDown.
  std::unique_ptr<CDialogHisToolBar> m_bar;
};

TEST_F(ReplayToolBarTest, StartsAtNowStoppedAtSpeedTen) {
  EXPECT_EQ(m_bar->GetReplayTime(), g_now);
  for (int id : {CDialogHisToolBar::kDatePicker, CDialogHisToolBar::kTimePicker}) {
    const SYSTEMTIME st = Picker(id);
    // Packs the parts into one readable number: 2024 * 10000 + 3 * 100 + 5 gives 20240305. The
    // time is packed alike, 9:30:05 as 93005.
    EXPECT_EQ(st.wYear * 10000 + st.wMonth * 100 + st.wDay, 20240305) << id;
    EXPECT_EQ(st.wHour * 10000 + st.wMinute * 100 + st.wSecond, 93005) << id;
  }
  std::string speed;
  m_bar->GetDlgItemText(CDialogHisToolBar::kSpeedEdit, speed);
  EXPECT_EQ(speed, "10");
  EXPECT_EQ(m_bar->GetSpeed(), 10);
  // Neither start value is an expected one, so a message that fills in nothing is noticed.
  int low = -1, high = -1;
  m_bar->SendDlgItemMessage(CDialogHisToolBar::kSpeedSpin, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low),
                            reinterpret_cast<LPARAM>(&high));
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 10000);
  EXPECT_TRUE(Visible(CDialogHisToolBar::kPlay));
  EXPECT_FALSE(Visible(CDialogHisToolBar::kStop));
  EXPECT_FALSE(m_bar->IsPlaying());
  EXPECT_TRUE(m_main.sends.empty());
  KeyboardContext ctx;
  EXPECT_FALSE(m_bar->GetKeyboardContext(&ctx));
}

TEST_F(ReplayToolBarTest, ButtonsAreSkinned) {
  m_bar.reset();
  // Drops what SetUp's bar left behind, since its creation calls have not been taken yet. Only the
  // new bar's calls are compared, including their order.
  TakeSkinCalls();
  m_bar = std::make_unique<CDialogHisToolBar>();
  ASSERT_TRUE(m_bar->CreateBar(m_parent.m_hWnd));
  EXPECT_EQ(TakeSkinCalls(),
            "init window 1\nsubclass window leftbig.btn.toolbar\nsubclass window left.btn.toolbar\n"
            "subclass window right.btn.toolbar\nsubclass window rightbig.btn.toolbar\n"
            "subclass window play.btn.toolbar\nsubclass window stop.btn.toolbar\n");
}

TEST_F(ReplayToolBarTest, ReplayMomentSentInLocalTime) {
  struct Case {
    int64_t time;
    const char* date;
    const char* clock;
  } cases[] = {
      {Local(2024, 3, 5, 9, 30, 5), "20240305", "93005"},
      {Local(2024, 12, 31, 23, 59, 59), "20241231", "235959"},
      {Local(2025, 1, 1, 0, 0, 7), "20250101", "7"},
      {Local(1999, 10, 1, 14, 5, 0), "19991001", "140500"},
  };
  for (const Case& c : cases) {
    m_bar.reset();
    g_now = c.time;
    // A new bar for each row, because the starting moment is read at creation and a later change
    // of the clock would not move it.
    m_bar = std::make_unique<CDialogHisToolBar>();
    ASSERT_TRUE(m_bar->CreateBar(m_parent.m_hWnd));
    m_bar->Initialize(&m_main, nullptr, nullptr);
    m_main.sends.clear();
    // Activation of the page shows the moment; a change only moves it.
    m_bar->OnBizActivate(FALSE);
    m_bar->OnBizActivate(TRUE);
    // A single send after both calls: being deactivated sends nothing.
    ASSERT_EQ(m_main.sends.size(), 1u);
    // Time is a number written without leading zeros, so seven seconds past midnight is "7", not
    // "000007".
    const std::map<std::string, std::string> expected{
        {"#", "10003 10003 0 0"},   {"diagram_layout_name", "DiagramReactOfHistory"},
        {"diagram_msg_id", "1014"}, {"Date", c.date},
        {"Time", c.clock},          {"Show", "1"}};
    EXPECT_EQ(m_main.sends[0], expected) << c.clock;
    Click(CDialogHisToolBar::kForward1);
    ASSERT_EQ(m_main.sends.size(), 2u);
    EXPECT_EQ(m_main.sends[1].at("Show"), "0");
  }
}

TEST_F(ReplayToolBarTest, StepButtonsMoveTheMomentAndBothPickers) {
  struct Case {
    int button;
    int64_t delta;
    const char* time;
  } cases[] = {{CDialogHisToolBar::kBack60, -60, "92905"},
               {CDialogHisToolBar::kBack1, -1, "93004"},
               {CDialogHisToolBar::kForward1, 1, "93006"},
               {CDialogHisToolBar::kForward60, 60, "93105"}};
  for (const Case& c : cases) {
    const int64_t before = m_bar->GetReplayTime();
    m_main.sends.clear();
    Click(c.button);
    EXPECT_EQ(m_bar->GetReplayTime(), before + c.delta) << c.button;
    EXPECT_EQ(m_main.Times(), (std::vector<std::string>{c.time})) << c.button;
    const SYSTEMTIME date = Picker(CDialogHisToolBar::kDatePicker);
    const SYSTEMTIME time = Picker(CDialogHisToolBar::kTimePicker);
    EXPECT_EQ(std::to_string(time.wHour * 10000 + time.wMinute * 100 + time.wSecond), c.time);
    // Both pickers hold the full moment, so the hidden time part of the date picker has to move
    // along.
    EXPECT_EQ(date.wHour * 10000 + date.wMinute * 100 + date.wSecond,
              time.wHour * 10000 + time.wMinute * 100 + time.wSecond);
    // The table is symmetric, so the opposite button sits at 3 minus the index: row 0, back 60, is
    // undone by row 3, forward 60.
    Click(cases[3 - (&c - cases)].button);  // back where it started
  }
  // Crossing midnight moves the date too.
  m_bar.reset();
  // Sixty seconds after 23:59:30 is 00:00:30 on the next day, so Date becomes 20240306 and Time
  // just "30".
  g_now = Local(2024, 3, 5, 23, 59, 30);
  m_bar = std::make_unique<CDialogHisToolBar>();
  ASSERT_TRUE(m_bar->CreateBar(m_parent.m_hWnd));
  m_bar->Initialize(&m_main, nullptr, nullptr);
  m_main.sends.clear();
  Click(CDialogHisToolBar::kForward60);
  ASSERT_EQ(m_main.sends.size(), 1u);
  EXPECT_EQ(m_main.sends[0].at("Date"), "20240306");
  EXPECT_EQ(m_main.sends[0].at("Time"), "30");
  EXPECT_EQ(Picker(CDialogHisToolBar::kDatePicker).wDay, 6);
}

TEST_F(ReplayToolBarTest, PickedDateOrTimeKeepsTheOtherPart) {
  struct Case {
    int picker;
    // The third member is the day of the week, left at 0, and the fourth is the day: {2024, 3, 0,
    // 5, ...} is 5 March. The rows for the time picker carry a date in 2001, which must be
    // ignored.
    SYSTEMTIME picked;
    int64_t after;  // 0: nothing sent
  } cases[] = {
      {CDialogHisToolBar::kDatePicker, {2024, 3, 0, 5, 0, 0, 0, 0}, 0},
      {CDialogHisToolBar::kDatePicker,
       {2024, 3, 0, 5, 15, 0, 0, 0},
       0},  // the date picker's time is not read
      {CDialogHisToolBar::kDatePicker, {2023, 11, 0, 20, 0, 0, 0, 0}, Local(2023, 11, 20, 9, 30, 5)},
      {CDialogHisToolBar::kTimePicker, {2001, 1, 0, 1, 9, 30, 5, 0}, 0},
      {CDialogHisToolBar::kTimePicker, {2001, 1, 0, 1, 14, 55, 0, 0}, Local(2024, 3, 5, 14, 55, 0)},
  };
  for (const Case& c : cases) {
    m_main.sends.clear();
    const int64_t before = m_bar->GetReplayTime();
    PickerChanged(c.picker, c.picked);
    if (c.after == 0) {
      // Picking what is already set must not send the same moment again.
      EXPECT_TRUE(m_main.sends.empty()) << c.picker << " " << c.picked.wHour;
      EXPECT_EQ(m_bar->GetReplayTime(), before);
    } else {
      EXPECT_EQ(m_bar->GetReplayTime(), c.after) << c.picker;
      EXPECT_EQ(m_main.sends.size(), 1u) << c.picker;
    }
    // Back to the start for the next case.
    PickerChanged(CDialogHisToolBar::kDatePicker, {2024, 3, 0, 5, 0, 0, 0, 0});
    PickerChanged(CDialogHisToolBar::kTimePicker, {2024, 3, 0, 5, 9, 30, 5, 0});
    // Each picker replaces only its own part, so it takes both calls to get back. Stopping here
    // keeps a failed reset from spoiling the rows that follow.
    ASSERT_EQ(m_bar->GetReplayTime(), Local(2024, 3, 5, 9, 30, 5));
  }
}

TEST_F(ReplayToolBarTest, PlayerStepsBySpeed) {
  struct Case {
    const char* speed;
    int ticks;
    // A tick is worth a tenth of the speed in seconds, and only whole seconds are sent. At 10000
    // that is 1000 s, or 16 min 40 s: 9:30:05 becomes 9:46:45, sent as "94645", and then 10:03:25.
    std::vector<std::string> times;  // sent, in order
  } cases[] = {
      {"10", 4, {"93006", "93007", "93008", "93009"}},
      {"25", 4, {"93007", "93009", "93011", "93013"}},  // 2.5 kept: 2 s a tick
      {"20", 2, {"93007", "93009"}},
      {"5", 6, {"93006", "93007"}},   // every third tick after the second
      {"1", 22, {"93006", "93007"}},  // ten tenths add up below 1: the eleventh tick
      {"15", 4, {"93006", "93007", "93008", "93009"}},
      {"10000", 2, {"94645", "100325"}},  // 1000 s a tick
  };
  for (const Case& c : cases) {
    // Also drops what the pickers sent when the previous row was put back to the start.
    m_main.sends.clear();
    TypeSpeed(c.speed);
    EXPECT_FALSE(m_bar->IsPlaying()) << c.speed;  // typing does not start the player
    Click(CDialogHisToolBar::kPlay);
    EXPECT_TRUE(m_bar->IsPlaying()) << c.speed;
    EXPECT_FALSE(Visible(CDialogHisToolBar::kPlay));
    EXPECT_TRUE(Visible(CDialogHisToolBar::kStop));
    RunTicks(c.ticks);
    EXPECT_EQ(m_main.Times(), c.times) << c.speed;
    Click(CDialogHisToolBar::kStop);
    EXPECT_FALSE(m_bar->IsPlaying());
    EXPECT_TRUE(Visible(CDialogHisToolBar::kPlay));
    EXPECT_FALSE(Visible(CDialogHisToolBar::kStop));
    // Stopped, the moment stays where it was.
    const size_t sent = m_main.sends.size();
    // Would bring further sends if Stop left the timer running.
    RunTicks(5);
    EXPECT_EQ(m_main.sends.size(), sent) << c.speed;
    // Back to the start for the next case.
    PickerChanged(CDialogHisToolBar::kTimePicker, {2024, 3, 0, 5, 9, 30, 5, 0});
    PickerChanged(CDialogHisToolBar::kDatePicker, {2024, 3, 0, 5, 0, 0, 0, 0});
  }
}

TEST_F(ReplayToolBarTest, AMinuteOfReplay) {
  // At speed 10 a minute is replayed in six seconds of play (60 ticks); at
  // speed 5 one second every third tick after the first two.
  struct Case {
    const char* speed;
    int ticks;
    // At speed 5 the sends fall on ticks 2, 5, 8 and so on to 179, since 2 + 59 * 3 = 179, which
    // makes 60 within 180 ticks. At speed 10 each tick sends.
    size_t sends;
  } cases[] = {{"5", 180, 60}, {"10", 60, 60}};
  for (const Case& c : cases) {
    m_bar.reset();
    m_main.sends.clear();
    // The questions are counted per tick, not per send: at speed 5 there are 180 of them for 60
    // sends.
    m_main.pageAsks.clear();
    m_bar = std::make_unique<CDialogHisToolBar>();
    ASSERT_TRUE(m_bar->CreateBar(m_parent.m_hWnd));
    m_bar->Initialize(&m_main, nullptr, nullptr);
    TypeSpeed(c.speed);
    Click(CDialogHisToolBar::kPlay);
    RunTicks(c.ticks);
    // The test clock has not moved, so it still holds the moment this bar started from.
    EXPECT_EQ(m_bar->GetReplayTime(), g_now + 60) << c.speed;
    ASSERT_EQ(m_main.sends.size(), c.sends) << c.speed;
    EXPECT_EQ(m_main.sends.back().at("Time"), "93105");
    EXPECT_EQ(m_main.sends.back().at("Show"), "0");
    const SYSTEMTIME shown = Picker(CDialogHisToolBar::kTimePicker);
    EXPECT_EQ(shown.wHour * 10000 + shown.wMinute * 100 + shown.wSecond, 93105);
    // The replay page's state was asked once a tick.
    EXPECT_EQ(m_main.pageAsks.size(), static_cast<size_t>(c.ticks));
    EXPECT_EQ(m_main.pageAsks.front(), "react_of_history public_owner");
  }
}

TEST_F(ReplayToolBarTest, SpeedZeroOrNoNumberStops) {
  // Text without a leading number and negative values count as 0 and stop the player. Digits
  // before other characters are used, so "12x" is 12, and anything above 10000 is held at 10000,
  // even a number too long for an integer.
  struct Case {
    const char* typed;
    bool playing;
    int speed;
  } cases[] = {
      {"0", false, 0},  {"abc", false, 0},      {"", false, 0},    {"-5", false, 0},
      {"30", true, 30}, {"99999", true, 10000}, {"12x", true, 12}, {"99999999999999999999", true, 10000}};
  for (const Case& c : cases) {
    // Each row begins with a running player, because the rule concerns what typing does to it.
    TypeSpeed("10");
    Click(CDialogHisToolBar::kPlay);
    ASSERT_TRUE(m_bar->IsPlaying());
    TypeSpeed(c.typed);
    EXPECT_EQ(m_bar->GetSpeed(), c.speed) << c.typed;
    EXPECT_EQ(m_bar->IsPlaying(), c.playing) << c.typed;
    EXPECT_EQ(Visible(CDialogHisToolBar::kPlay), !c.playing) << c.typed;
    EXPECT_EQ(Visible(CDialogHisToolBar::kStop), c.playing) << c.typed;
    Click(CDialogHisToolBar::kStop);
  }
  // Play at speed 0 leaves the bar stopped.
  TypeSpeed("0");
  m_main.sends.clear();
  Click(CDialogHisToolBar::kPlay);
  EXPECT_FALSE(m_bar->IsPlaying());
  EXPECT_TRUE(Visible(CDialogHisToolBar::kPlay));
  EXPECT_FALSE(Visible(CDialogHisToolBar::kStop));
  // Shows that the refused Play started no timer.
  RunTicks(3);
  EXPECT_TRUE(m_main.sends.empty());
}

TEST_F(ReplayToolBarTest, SpeedChangedWhilePlayingStartsOver) {
  TypeSpeed("5");
  Click(CDialogHisToolBar::kPlay);
  // One tick at speed 5 is worth half a second, too little to send.
  RunTicks(1);  // half a second pending
  EXPECT_TRUE(m_main.sends.empty());
  TypeSpeed("10");  // the pending half is dropped with the new start
  RunTicks(2);
  // Two ticks at speed 10 are two steps of one second, counted from 9:30:05.
  EXPECT_EQ(m_main.Times(), (std::vector<std::string>{"93006", "93007"}));
}

TEST_F(ReplayToolBarTest, HiddenPageOrNoMainWindowStopsThePlayer) {
  Click(CDialogHisToolBar::kPlay);
  RunTicks(2);
  ASSERT_EQ(m_main.sends.size(), 2u);
  m_main.pageShown = false;
  // The tick that finds the page hidden stops the player and sends nothing itself; the count
  // checked below is still 2.
  RunTicks(1);
  EXPECT_FALSE(m_bar->IsPlaying());
  EXPECT_TRUE(Visible(CDialogHisToolBar::kPlay));
  m_main.pageShown = true;
  // Showing the page again does not resume play, which needs another click.
  RunTicks(3);
  EXPECT_EQ(m_main.sends.size(), 2u);

  // A bar the host never initialised sends nothing and stops at its first tick.
  m_bar.reset();
  m_bar = std::make_unique<CDialogHisToolBar>();
  ASSERT_TRUE(m_bar->CreateBar(m_parent.m_hWnd));
  // Without Initialize the bar has no main window, so a step and an activation must pass without a
  // send.
  Click(CDialogHisToolBar::kForward1);
  m_bar->OnBizActivate(TRUE);
  Click(CDialogHisToolBar::kPlay);
  RunTicks(1);
  EXPECT_FALSE(m_bar->IsPlaying());
  EXPECT_EQ(m_main.sends.size(), 2u);
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// The host's answer to a tick's send closes the replay page: the
// self-deleting bar goes inside its own timer message and is left alone.
TEST_F(ReplayToolBarTest, PageClosedByATicksSendLeavesTheGoneBarAlone) {
  // This bar deletes itself along with its window, so it is held by a plain pointer: an owning one
  // would delete it a second time.
  auto* bar = new CDialogHisToolBar(nullptr, TRUE);
  ASSERT_TRUE(bar->CreateBar(m_parent.m_hWnd));
  // Kept as a copy, since the bar's members cannot be read once the window is destroyed.
  const HWND window = bar->m_hWnd;
  bar->Initialize(&m_main, nullptr, nullptr);
  ::SendMessageA(::GetDlgItem(window, CDialogHisToolBar::kPlay), BM_CLICK, 0, 0);
  m_main.sends.clear();
  // Destroys the window while the bar is still inside its send, so the tick's code returns to an
  // object that no longer exists and must not touch it.
  m_main.onSend = [window] { ::DestroyWindow(window); };
  RunTicks(1);
  m_main.onSend = nullptr;
  // Asks the system about the handle and leaves the bar pointer alone.
  EXPECT_FALSE(::IsWindow(window));
  EXPECT_EQ(m_main.sends.size(), 1u);
  RunTicks(2);  // no timer of the gone bar is left
  EXPECT_EQ(m_main.sends.size(), 1u);
}

}  // namespace
}  // namespace qx::test
