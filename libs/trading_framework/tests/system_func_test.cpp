// System functions: the pump, message boxes, protocol pages, the clock, the
// locked lists and the constant tables.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/interfaces/trading_client.h"
#include "libs/platform/msgbox.h"
#include "libs/trading_framework/ambrel_entry.h"
#include "libs/trading_framework/contnr_list.h"
#include "libs/trading_framework/framework_clock.h"
#include "libs/trading_framework/system_const.h"
#include "libs/trading_framework/system_func.h"
#include "libs/trading_framework/tests/trading_test_support.h"
#include "libs/trading_framework/vcl/hidden_window.h"

namespace {

using qx::vcl::TMessage;
using qx::vcl::TStrings;

class SystemFuncTest : public qxtest::FrameworkTest {
 protected:
  void SetUp() override {
    // The copies must be in place before the library is loaded from that folder.
    qxtest::CopyFullStandins(m_folder);
    m_folder.Enter();
    ASSERT_NE(LoadLibraryA((m_folder.Path() + "Ambrel.dll").c_str()), nullptr);
  }
  // The boxes shown, as "caption|text|flags"; each answered with `answer`.
  void RecordBoxes(int answer) {
    // The answer is captured by value, so it outlives this call. Calling the method again replaces
    // the source, which lets a test change the answer between cases.
    qx::SetMessageBoxAnswerSource(
        [this, answer](HWND, const std::string& text, const std::string& caption, UINT type) {
          m_boxes.push_back(caption + "|" + text + "|" + std::to_string(type));
          return answer;
        });
  }
  qxtest::InstallFolder m_folder;
  std::vector<std::string> m_boxes;
};

TEST_F(SystemFuncTest, ProcessMessagesDispatchesTheFilterRangeAndKeepsQuit) {
  std::vector<UINT> handled;
  HWND hwnd = qx::vcl::AllocateHWnd([&](TMessage& m) {
    // Messages below WM_USER, such as those sent while a window is created, are left out so that
    // the list holds just the posted ones.
    if (m.Msg >= WM_USER) handled.push_back(m.Msg);
  });
  ASSERT_NE(hwnd, nullptr);
  PostMessageA(hwnd, WM_QX_LANGUAGE_CHANGED, 0, 0);
  PostMessageA(hwnd, 0x7E00, 0, 5);
  PostMessageA(hwnd, 32512, 0, 0);  // above the range: stays queued
  PostQuitMessage(3);
  TStrings log;
  TSystemFunc::ProcessMessages(&log);
  EXPECT_EQ(handled, (std::vector<UINT>{32510, 0x7E00}));
  // The log receives message numbers as decimal text, in the order of dispatch: 0x7E00 appears as
  // "32256".
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"32510", "32256"}));

  // The quit request is still there for the thread's loop, after the message above the range.
  MSG msg{};
  // The posted message comes out first, because the quit request is delivered once no posted
  // message is left.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, 32512u);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  // wParam carries the exit code given to PostQuitMessage, so the pump must not swallow the
  // request or replace it with another code.
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
  qx::vcl::DeallocateHWnd(hwnd);
}

TEST_F(SystemFuncTest, PumpMessageWithNothingWaiting) {
  MSG msg{};
  // Returns at once with false instead of waiting for a message.
  EXPECT_FALSE(TSystemFunc::PumpMessage(msg, 0, 32511));
  TStrings log;
  TSystemFunc::ProcessMessages(&log);
  EXPECT_EQ(log.Count(), 0);
}

TEST_F(SystemFuncTest, ShowMessageKindCaptionsAndFlags) {
  RecordBoxes(IDYES);
  EXPECT_EQ(TSystemFunc::ShowMessageKind(0, "已保存", nullptr), IDYES);
  EXPECT_EQ(TSystemFunc::ShowMessageKind(1, "通讯连接失败！", nullptr), IDYES);
  EXPECT_EQ(TSystemFunc::ShowMessageKind(2, "继续？", nullptr), IDYES);
  // A kind outside 0 to 2 shows no box and returns -1, which differs from the 0 returned for a
  // blank text.
  EXPECT_EQ(TSystemFunc::ShowMessageKind(3, "never shown", nullptr), -1);
  EXPECT_EQ(TSystemFunc::ShowMessageKind(-1, "never shown", nullptr), -1);
  // Thirteen blanks count as no text: no box, and 0 as the answer.
  EXPECT_EQ(TSystemFunc::ShowMessageKind(0, "             ", nullptr), 0);
  EXPECT_EQ(TSystemFunc::ShowMessageKind(0, "            ", nullptr), IDYES);  // twelve blanks are shown
  // The last number is the sum of the box flags: 64 is the information icon, 48 the warning icon,
  // and 36 is the question icon (32) plus yes/no buttons (4).
  EXPECT_EQ(m_boxes, (std::vector<std::string>{"消息|已保存|64", "注意|通讯连接失败！|48", "询问|继续？|36",
                                               "消息|            |64"}));
}

TEST_F(SystemFuncTest, ShowMessageFixedAnswers) {
  // The result is true just for kind 2 answered with yes. An unknown kind gives false and no box,
  // even though the source would have answered yes; a null box stands for that.
  struct Case {
    int kind;
    int answer;
    bool result;
    const char* box;
  } cases[] = {
      {0, IDOK, false, "提示|t|64"}, {1, IDOK, false, "警告|t|48"}, {2, IDYES, true, "选择|t|36"},
      {2, IDNO, false, "选择|t|36"}, {5, IDYES, false, nullptr},
  };
  for (const Case& c : cases) {
    m_boxes.clear();
    RecordBoxes(c.answer);
    EXPECT_EQ(TSystemFunc::ShowMessageFixed("t", c.kind), c.result) << c.kind;
    EXPECT_EQ(m_boxes, c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{}) << c.kind;
  }
  m_boxes.clear();
  // Kind 2 with a yes waiting would give true, had the box been shown.
  EXPECT_FALSE(TSystemFunc::ShowMessageFixed("             ", 2));
  EXPECT_TRUE(m_boxes.empty());
}

TEST_F(SystemFuncTest, ProtocolPagePaths) {
  const std::string app = m_folder.Path();
  const std::string params = app + "Params/";
  // The <ExePath> mark, in either case, stands for the application folder; a plain name goes under
  // Params/ and an absolute path stays where it is. Letters become lower case, backslashes become
  // slashes, and the language suffix and ".htm" are added. Web addresses come back untouched. In
  // the two-byte case, a backslash that is the second half of a character must not become a slash.
  struct Case {
    std::string page;
    std::string path;
  } cases[] = {
      {"<ExePath>Risk", app + "risk_cn.htm"},
      {"<EXEPATH>Docs\\Risk", app + "docs/risk_cn.htm"},
      {"risk", params + "risk_cn.htm"},
      {"Sub/风险Ab", params + "sub/风险ab_cn.htm"},
      {"Sub\\\x95\\Ab\\\xBA[", params + "sub/\x95\\ab/\xBA[_cn.htm"},  // trail bytes '\\' and '['
      {"/opt/Pages/Risk", "/opt/pages/risk_cn.htm"},
      {"http://Broker.example/Risk?Id=A", "http://Broker.example/Risk?Id=A"},
      {"HTTPS://Broker.example/Risk", "HTTPS://Broker.example/Risk"},
      {"", params + "_cn.htm"},
  };
  for (const Case& c : cases) EXPECT_EQ(TSystemFunc::ProtocolPagePath(c.page), c.path) << c.page;

  // The suffix follows the language engine.
  auto switchLanguage = reinterpret_cast<void (*)(const char*)>(
      qxtest::ExportOf(app + "Resource.dll", "QxLingvaneSwitchLanguage"));
  ASSERT_NE(switchLanguage, nullptr);
  switchLanguage("_en");
  EXPECT_EQ(TSystemFunc::ProtocolPagePath("risk"), params + "risk_en.htm");
  // The language belongs to the loaded module, not to this test, so it is set back.
  switchLanguage("_cn");
}

TEST_F(SystemFuncTest, ClockAndPumpAreInjected) {
  struct FakeClock : IFrameworkClock {
    uint64_t TickMs() override { return now; }
    // 34200000 ms is 9.5 hours, that is 09:30:00.
    uint32_t TimeOfDayMs() override { return 34200000; }
    uint64_t now = 1000;
  } clock;
  struct CountingPump : IMessagePump {
    void ProcessMessages(TStrings* log) override {
      ++passes;
      // Time moves only here, by 500 ms a pass, so the minute costs no real waiting: 60000 / 500 =
      // 120 passes. Without the injected pump the loop below would not end.
      clock->now += 500;
      if (log != nullptr) log->Add("pass");
    }
    int passes = 0;
    // A local struct cannot use the enclosing function's variables, so the clock is handed over as
    // a pointer.
    FakeClock* clock = nullptr;
  } pump;
  pump.clock = &clock;
  SetFrameworkClock(&clock);
  TSystemFunc::SetMessagePump(&pump);

  // A wait of a minute on the UI thread, pumping as it waits, in 120 passes.
  const uint64_t start = TSystemFunc::GetTickCountMs();
  while (TSystemFunc::GetTickCountMs() - start < 60000) TSystemFunc::ProcessMessages();
  EXPECT_EQ(pump.passes, 120);
  EXPECT_EQ(FrameworkClock()->TimeOfDayMs(), 34200000u);

  // Both fakes live on this function's stack and must be taken out before it returns.
  SetFrameworkClock(nullptr);
  TSystemFunc::SetMessagePump(nullptr);
  EXPECT_NE(FrameworkClock(), &clock);
  EXPECT_LT(FrameworkClock()->TimeOfDayMs(), 86400000u);
}

TEST_F(SystemFuncTest, LockedListsUnderTwoThreads) {
  TContnrList* list = ContnrList();
  EXPECT_EQ(list->Add(nullptr), -1);
  // Each LockList needs its UnlockList, even when just the count is read.
  EXPECT_EQ(list->LockList()->Count(), 0);
  list->UnlockList();

  constexpr int kPerThread = 2000;
  // Sized once, so the element addresses stay valid as list items. The writer takes the first half
  // and this thread the second, so no pointer is added twice.
  std::vector<int> values(2 * kPerThread);
  // Starts at -1, so a final 0 also proves that the locked section ran.
  std::atomic<int> seenDuringWalk{-1};
  std::thread writer([&] {
    for (int i = 0; i < kPerThread; ++i) list->Add(&values[static_cast<size_t>(i)]);
  });
  for (int i = 0; i < kPerThread; ++i) {
    list->Add(&values[static_cast<size_t>(kPerThread + i)]);
    if (i == kPerThread / 2) {
      // While the list is held, the other thread cannot change it.
      qx::vcl::TList* held = list->LockList();
      const int count = held->Count();
      // The yields give the writer ample chance to run; an Add that got past the lock would raise
      // the count.
      for (int spin = 0; spin < 1000; ++spin) std::this_thread::yield();
      seenDuringWalk = held->Count() - count;
      list->UnlockList();
    }
  }
  writer.join();
  EXPECT_EQ(seenDuringWalk.load(), 0);
  EXPECT_EQ(list->LockList()->Count(), 2 * kPerThread);
  list->UnlockList();
  // The index depends on how the two threads interleaved, so the test asks just for a found item,
  // not for its position.
  EXPECT_GE(list->Remove(&values[0]), 0);
  EXPECT_EQ(list->Remove(&values[0]), -1);
  list->Clear();
  EXPECT_EQ(list->LockList()->Count(), 0);
  list->UnlockList();
}

// A locked list whose Clear also tells; the registry's freeing must reach it.
int g_clears = 0;
class TTellingList : public TContnrList {
  QX_SINGLETON_CLASS(TTellingList)

 public:
  void Clear() override {
    ++g_clears;
    TContnrList::Clear();
  }
};

TEST_F(SystemFuncTest, FreeingALockedListRunsItsOwnClear) {
  g_clears = 0;
  int item = 0;
  SingletonOf<TTellingList>()->Add(&item);
  FreeSingleton(TTellingList::Class());
  // Inside a base destructor a virtual call would reach TContnrList's own Clear. A count of 1
  // therefore needs Clear to be called while the derived object is still whole.
  EXPECT_EQ(g_clears, 1);
}

struct Counted : qx::vcl::TObject {
  explicit Counted(int* alive) : m_alive(alive) { ++*m_alive; }
  ~Counted() override { --*m_alive; }
  int* m_alive;
};

struct CountedComponent : qx::vcl::TComponent {
  explicit CountedComponent(int* alive) : TComponent(nullptr), m_alive(alive) { ++*m_alive; }
  ~CountedComponent() override { --*m_alive; }
  int* m_alive;
};

TEST_F(SystemFuncTest, ObjectListOwnsAndComponentListForgets) {
  int alive = 0;
  TContnrObjList* objects = ContnrObjList();
  // The cast gives the null pointer the type of an object, so the call is resolved as one with a
  // TObject.
  EXPECT_EQ(objects->Add(static_cast<qx::vcl::TObject*>(nullptr)), -1);
  auto* first = new Counted(&alive);
  objects->Add(first);
  objects->Add(new Counted(&alive));
  // Returns the index the object had and deletes it, so first must not be used afterwards; alive
  // drops from 2 to 1.
  EXPECT_EQ(objects->RemoveObject(first), 0);  // freed by the list
  EXPECT_EQ(alive, 1);
  FreeSingleton(TContnrObjList::Class());
  EXPECT_EQ(alive, 0);

  TContnrCompList* components = ContnrCompList();
  auto* kept = new CountedComponent(&alive);
  auto* gone = new CountedComponent(&alive);
  components->Add(kept);
  components->Add(gone);
  delete gone;  // freed elsewhere: dropped from the list
  // The deleted component has left the list by itself, so no stale pointer stays behind.
  EXPECT_EQ(components->LockList()->Count(), 1);
  components->UnlockList();
  // The container entry frees this list when it goes; the components stay.
  AmbrelEntry();
  FreeSingleton(TAmbrelEntry::Class());
  // The list is gone but kept is alive, so the test still owns it and deletes it.
  EXPECT_EQ(alive, 1);
  delete kept;
}

TEST(ConstantTablesTest, Texts) {
  EXPECT_STREQ(kProxyKinds[0], "Socks4");
  EXPECT_STREQ(kProxyKinds[6], "No Proxy");
  EXPECT_STREQ(kBusinessKinds[0], "");
  EXPECT_STREQ(kBusinessKinds[4], "RZRQ");
  // Ten characters of two bytes each; in UTF-8 they would take thirty.
  EXPECT_EQ(std::string(kUpperDigits).size(), 20u);
  EXPECT_EQ(std::string(kMoneyUnits).size(), 30u);
  EXPECT_EQ(std::string(kUpperDigits).substr(0, 2), "\xC1\xE3");  // 零 in GBK
  // Choices are separated by CR LF, each a text, an equals sign and a one-letter code.
  EXPECT_EQ(std::string(kMarketPriceTypes2), "最优五档即时成交剩余撤销=U\r\n最优五档即时成交剩余转限价=R");
}

}  // namespace
