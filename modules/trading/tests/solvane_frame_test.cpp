// The time-sliced order frame on an injected clock and message pump (a pass
// of the run is one second), against the container's quote service and the
// trading core's scripted answers: the slices placed and logged, the orders
// bounded by the target whatever the answers, stopping and freeing the frame
// mid-run, bad fields, quotes, and the module's export.

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/message.h"
#include "libs/platform/msgbox.h"
#include "libs/platform/window.h"
#include "libs/trading_framework/framework_clock.h"
#include "libs/trading_framework/system_func.h"
#include "libs/trading_framework/tests/trading_test_support.h"
#include "libs/trading_framework/vcl/hidden_window.h"
#include "modules/trading/solvane_frame.h"
#include "standins/dlls/trading/ambrel_control.h"
#include "standins/dlls/trading/nucleo/nucleo_control.h"

namespace {

constexpr int kOrderFunction = 7002;

int SecondsOf(int hhmmss) {
  return hhmmss / 10000 * 3600 + hhmmss % 10000 / 100 * 60 + hhmmss % 100;
}

// The time of day the frame reads; moved on by the pump.
class FakeClock final : public IFrameworkClock {
 public:
  uint64_t TickMs() override { return m_ms; }
  uint32_t TimeOfDayMs() override { return m_ms; }
  void Set(int hhmmss) { m_ms = static_cast<uint32_t>(SecondsOf(hhmmss)) * 1000; }
  int Now() const { return TimeOfDayHhmmss(m_ms); }
  void Advance(uint32_t ms) { m_ms += ms; }

 private:
  uint32_t m_ms = 0;
};

// Each pass: the thread's queue as the framework pumps it, then the test's
// hook for the second the pass ran in, then one second on.
class StepPump final : public IMessagePump {
 public:
  explicit StepPump(FakeClock& clock) : m_clock(clock) {}
  void ProcessMessages(qx::vcl::TStrings* log) override {
    TSystemFunc::PumpQueue(log);
    ++m_nPasses;
    if (m_hook) m_hook(m_clock.Now());
    m_clock.Advance(1000);
  }
  std::function<void(int now)> m_hook;
  int m_nPasses = 0;

 private:
  FakeClock& m_clock;
};

// A quote record as the container delivers it: the quote block at 85.
std::vector<BYTE> QuoteRecord(int32_t last, int32_t ask1, int32_t bid1, size_t length = 200) {
  std::vector<BYTE> record(length, 0);
  auto put = [&](size_t at, int32_t value) {
    if (85 + at + 4 > record.size()) return;
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) record[85 + at + static_cast<size_t>(i)] = static_cast<BYTE>(v >> (8 * i));
  };
  put(12, last);
  put(64, ask1);
  put(24, bid1);
  return record;
}

struct Fields {
  std::string code = "600000";
  std::string market = "1";
  std::string direction = "1";
  std::string start = "93000";
  std::string end = "93100";
  std::string interval = "5";
  std::string buffer = "2";
  std::string target = "100000";
  std::string pov = "0.1";
  std::string limit = "17";
  std::string mode = "1";
};

class SolvaneFrameTest : public qxtest::StandinFolderTest {
 protected:
  void SetUp() override {
    StandinFolderTest::SetUp();
    m_core = Export<PFN_QxNucleoControl>("Nucleo.dll", "QxNucleoControl")();
    m_container = Export<PFN_QxAmbrelControl>("Ambrel.dll", "QxAmbrelControl")();
    ASSERT_NE(m_core, nullptr);
    ASSERT_NE(m_container, nullptr);
    m_core->Reset();
    m_container->Reset();
    SetFrameworkClock(&m_clock);
    TSystemFunc::SetMessagePump(&m_pump);
    qx::SetMessageBoxAnswerSource([this](HWND, const std::string& text, const std::string&, UINT) {
      m_boxes.push_back(text);
      return IDOK;
    });
    m_frame = TfrmMultiLangFrame::Construct<TfrmSolvane>(nullptr);
    m_frame->SetFunctionID(kOrderFunction);
    m_frame->edt1->SetText("600000");  // quotes of the code from now on
  }
  void TearDown() override {
    qx::vcl::FreeObject(m_frame);
    StandinFolderTest::TearDown();
  }
  void Fill(const Fields& f) {
    m_frame->edt1->SetText(f.code);
    m_frame->edt2->SetText(f.market);
    m_frame->edt3->SetText(f.direction);
    m_frame->edt4->SetText(f.start);
    m_frame->edt5->SetText(f.end);
    m_frame->edt6->SetText(f.interval);
    m_frame->edt7->SetText(f.buffer);
    m_frame->edt8->SetText(f.target);
    m_frame->edt9->SetText(f.pov);
    m_frame->edt10->SetText(f.limit);
    m_frame->edt11->SetText(f.mode);
  }
  void Quote(int32_t last, int32_t ask1, int32_t bid1) {
    const std::vector<BYTE> record = QuoteRecord(last, ask1, bid1);
    ASSERT_EQ(m_container->DeliverQuote(record.data(), static_cast<int>(record.size())), 1);
  }
  // Runs from `from` (HHMMSS) to the end.
  void Run(const Fields& f, int from) {
    Fill(f);
    m_clock.Set(from);
    m_frame->btn1->Click();
  }
  std::vector<std::string> LogLines() { return m_frame->mmo1->Lines()->Lines(); }
  std::vector<std::string> Orders() {
    std::vector<std::string> items;
    for (int i = 0; i < m_core->ItemCount(); ++i) items.push_back(m_core->Item(i));
    return items;
  }
  // The quantity of each order sent.
  std::vector<int64_t> OrderQuantities() {
    std::vector<int64_t> quantities;
    for (const std::string& item : Orders()) {
      const size_t at = item.find(";Quantity=");
      quantities.push_back(at == std::string::npos ? -1 : std::atoll(item.c_str() + at + 10));
    }
    return quantities;
  }

  FakeClock m_clock;
  StepPump m_pump{m_clock};
  INucleoControl* m_core = nullptr;
  IAmbrelControl* m_container = nullptr;
  TfrmSolvane* m_frame = nullptr;
  std::vector<std::string> m_boxes;
};

const std::string kEnd = "--------------------算法交易结束！---------------";

std::string OrderCalls(const std::string& direction, int64_t quantity, const std::string& price) {
  return "fn=7002;Reset;Market=1;Code=600000;Direction=" + direction +
         ";PriceKind=0;Quantity=" + std::to_string(quantity) + ";Price=" + price + ";Execute=-1";
}

TEST_F(SolvaneFrameTest, WorkedExamplePlacesThirteenSlicesAtAskOne) {
  for (int i = 0; i < 13; ++i) m_core->ScriptItem(kOrderFunction, INucleoControl::kItemFilled, "");
  Quote(10480, 10500, 10470);
  Run(Fields(), 92958);

  const int due[] = {93000, 93005, 93010, 93015, 93020, 93025, 93030,
                     93035, 93040, 93045, 93050, 93055, 93058};
  std::vector<std::string> expected;
  for (int i = 0; i < 13; ++i) {
    expected.push_back("第" + std::to_string(i + 1) + "笔单子：时间" + std::to_string(due[i]) +
                       " 代码600000 市场1 买卖1 数量7600 价格10.48 ");
    expected.push_back("委托成功！");
  }
  expected.push_back(kEnd);
  EXPECT_EQ(LogLines(), expected);
  EXPECT_EQ(Orders(), std::vector<std::string>(13, OrderCalls("1", 7600, "10.50")));
  EXPECT_EQ(m_frame->Totals().placed, 13 * 7600);
  EXPECT_EQ(m_frame->Totals().filled, 13 * 7600);
  EXPECT_FALSE(m_frame->Running());
  EXPECT_TRUE(m_frame->btn1->Enabled());
  EXPECT_EQ(m_clock.Now(), 93100);  // the run ended when the end came
}

TEST_F(SolvaneFrameTest, SellingPricesAtBidOneAndKeepsTheQuantityUnrounded) {
  for (int i = 0; i < 13; ++i) m_core->ScriptItem(kOrderFunction, INucleoControl::kItemFilled, "");
  Quote(10480, 10500, 10470);
  Fields f;
  f.direction = "2";
  f.limit = "10";  // a sell below 10.00 would be refused
  Run(f, 93000);
  EXPECT_EQ(Orders(), std::vector<std::string>(13, OrderCalls("2", 7692, "10.47")));
}

TEST_F(SolvaneFrameTest, LogModeWritesFiveLinesPerSliceAndSendsNothing) {
  Quote(10480, 10500, 10470);
  Fields f;
  f.mode = "0";
  f.start = "93000";
  f.end = "93010";
  Run(f, 93000);
  // (10 - 2) div 5 + 1 + 1 = 3 slices of 33300 (rounded to the lot).
  std::vector<std::string> expected;
  const int due[] = {93000, 93005, 93008};
  for (int i = 0; i < 3; ++i) {
    const std::string fields = std::to_string(due[i]) + " 代码600000 市场1 买卖1 数量33300 价格 ";
    expected.push_back("第" + std::to_string(i + 1) + "笔单子：时间" + fields + "本方盘1 ");
    for (int side = 2; side <= 5; ++side) {
      expected.push_back("         ：时间" + fields + "本方盘" + std::to_string(side) + " ");
    }
  }
  expected.push_back(kEnd);
  EXPECT_EQ(LogLines(), expected);
  EXPECT_TRUE(Orders().empty());
}

// Five slices of 200 over 93000-93020 (interval 5, buffer 2, target 1000,
// buying), answered as scripted: what each order carries and what counts.
TEST_F(SolvaneFrameTest, OrdersNeverGoBeyondTheTargetWhateverTheAnswers) {
  using R = INucleoControl;
  const struct {
    const char* name;
    std::vector<R::ItemReply> replies;
    std::vector<int64_t> quantities;   // of the orders sent
    std::vector<std::string> results;  // the line after each slice's line ("" : none)
    int64_t placed;
    int64_t filled;
  } cases[] = {
      {"all filled",
       {R::kItemFilled, R::kItemFilled, R::kItemFilled, R::kItemFilled, R::kItemFilled},
       {200, 200, 200, 200, 200},
       {"委托成功！", "委托成功！", "委托成功！", "委托成功！", "委托成功！"},
       1000,
       1000},
      {"a refused slice goes into the next",
       {R::kItemRefused, R::kItemFilled, R::kItemFilled, R::kItemFilled, R::kItemFilled},
       {200, 400, 200, 200, 200},
       {"委托失败！", "委托成功！", "委托成功！", "委托成功！", "委托成功！"},
       1000,
       1000},
      {"an unanswered slice counts: it may have reached the market",
       {R::kItemNoAnswer, R::kItemFilled, R::kItemNoAnswer, R::kItemFilled, R::kItemFilled},
       {200, 200, 200, 200, 200},
       {"委托无应答！", "委托成功！", "委托无应答！", "委托成功！", "委托成功！"},
       1000,
       600},
      {"partly filled orders count whole",
       {R::kItemPartlyFilled, R::kItemPartlyFilled, R::kItemFilled, R::kItemPartlyFilled, R::kItemFilled},
       {200, 200, 200, 200, 200},
       {"委托成功！", "委托成功！", "委托成功！", "委托成功！", "委托成功！"},
       1000,
       700},
      {"refusals carried to the last slice",
       {R::kItemRefused, R::kItemRefused, R::kItemRefused, R::kItemRefused, R::kItemFilled},
       {200, 400, 600, 800, 1000},
       {"委托失败！", "委托失败！", "委托失败！", "委托失败！", "委托成功！"},
       1000,
       1000},
      {"the core refuses everything (more than the account allows)",
       {R::kItemRefused, R::kItemRefused, R::kItemRefused, R::kItemRefused, R::kItemRefused},
       {200, 400, 600, 800, 1000},
       {"委托失败！", "委托失败！", "委托失败！", "委托失败！", "委托失败！"},
       0,
       0},
      {"a failing send is unanswered",
       {R::kItemSendFails, R::kItemFilled, R::kItemFilled, R::kItemFilled, R::kItemFilled},
       {200, 200, 200, 200, 200},
       {"委托无应答！", "委托成功！", "委托成功！", "委托成功！", "委托成功！"},
       1000,
       800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_core->Reset();
    m_frame->mmo1->Lines()->Clear();
    for (R::ItemReply reply : c.replies) m_core->ScriptItem(kOrderFunction, reply, "超出可用数量");
    Quote(10480, 10500, 10470);
    Fields f;
    f.end = "93020";
    f.target = "1000";
    Run(f, 93000);
    EXPECT_EQ(OrderQuantities(), c.quantities);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2 * c.results.size() + 1);
    for (size_t i = 0; i < c.results.size(); ++i) EXPECT_EQ(lines[2 * i + 1], c.results[i]) << i;
    EXPECT_EQ(m_frame->Totals().placed, c.placed);
    EXPECT_EQ(m_frame->Totals().filled, c.filled);
    // What may be on the market never exceeds the target.
    int64_t outstanding = 0;
    for (size_t i = 0; i < c.replies.size(); ++i) {
      if (c.replies[i] != R::kItemRefused) outstanding += c.quantities[i];
    }
    EXPECT_LE(outstanding, 1000);
  }
}

TEST_F(SolvaneFrameTest, SlicesAreNotPlacedWithoutAPriceOrBeyondTheLimit) {
  for (int i = 0; i < 3; ++i) m_core->ScriptItem(kOrderFunction, INucleoControl::kItemFilled, "");
  Fields f;
  f.end = "93010";
  Run(f, 93000);  // no quote yet
  EXPECT_TRUE(Orders().empty());
  ASSERT_GE(LogLines().size(), 2u);
  EXPECT_EQ(LogLines()[0], "第1笔单子：时间93000 代码600000 市场1 买卖1 数量33300 价格0 ");
  EXPECT_EQ(LogLines()[1], "没有行情价格，未下单！");

  m_frame->mmo1->Lines()->Clear();
  Quote(17480, 17500, 17470);  // above the limit of 17
  Run(f, 93000);
  EXPECT_TRUE(Orders().empty());
  EXPECT_EQ(LogLines()[1], "价格超出限制价格，未下单！");

  // Within the limit again: the held back quantity goes with the next slice.
  m_frame->mmo1->Lines()->Clear();
  m_pump.m_hook = [this](int now) {
    if (now == 93000) Quote(16480, 16500, 16470);
  };
  Quote(17480, 17500, 17470);
  Run(f, 93000);
  EXPECT_EQ(OrderQuantities(), (std::vector<int64_t>{66600, 33300}));
}

TEST_F(SolvaneFrameTest, StopEndsTheRunAtTheNextPassAndStartIsNotReentered) {
  for (int i = 0; i < 13; ++i) m_core->ScriptItem(kOrderFunction, INucleoControl::kItemFilled, "");
  Quote(10480, 10500, 10470);
  m_pump.m_hook = [this](int now) {
    // Clicks as the user makes them: through the windows' queues; and a
    // start reached some other way while the button is disabled.
    if (now == 93006) PostMessageA(m_frame->btn1->Handle(), qx::vcl::BM_CLICK, 0, 0);
    if (now == 93007) m_frame->btn1->Click();
    if (now == 93012) PostMessageA(m_frame->btn2->Handle(), qx::vcl::BM_CLICK, 0, 0);
  };
  Run(Fields(), 93000);
  EXPECT_EQ(OrderQuantities(), (std::vector<int64_t>{7600, 7600, 7600}));
  EXPECT_EQ(LogLines().back(), kEnd);
  EXPECT_EQ(LogLines().size(), 7u);  // three slices, their results, one end line
  EXPECT_FALSE(m_frame->Running());
  EXPECT_EQ(m_clock.Now(), 93014);  // the stop came with the pass after 93012
}

// Passes that keep the clock where it is: the run must wait for the next
// second itself. The waiter asks the thread's queue whether a wait would
// return at once (a message no pump takes would make every pass spin) and
// then moves the clock to the next second.
class StillPump final : public IMessagePump {
 public:
  void ProcessMessages(qx::vcl::TStrings* log) override {
    TSystemFunc::PumpQueue(log);
    ++m_nPasses;
    if (m_hook) m_hook();
  }
  std::function<void()> m_hook;
  int m_nPasses = 0;
};
class CountingWaiter final : public ISliceRunWaiter {
 public:
  explicit CountingWaiter(FakeClock& clock) : m_clock(clock) {}
  void WaitForInput(uint32_t ms) override {
    ++m_nWaits;
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT) != WAIT_TIMEOUT) ++m_nWokenAtOnce;
    m_clock.Advance(ms);
  }
  int m_nWaits = 0;
  int m_nWokenAtOnce = 0;

 private:
  FakeClock& m_clock;
};

// A message above the framework pump's range (WM_APP + 1) is dispatched by
// the run, and the wait between seconds finds nothing left to wake it: one
// pass a second, each ending in a wait that blocks.
TEST_F(SolvaneFrameTest, QueuedHighMessagesAreDispatchedAndTheRunIdlesBetweenSeconds) {
  std::vector<UINT> dispatched;
  HWND target = qx::vcl::AllocateHWnd([&](qx::vcl::TMessage& m) {
    if (m.Msg >= WM_APP) dispatched.push_back(m.Msg);
  });
  ASSERT_NE(target, nullptr);
  StillPump pump;
  CountingWaiter waiter(m_clock);
  TSystemFunc::SetMessagePump(&pump);
  SetSliceRunWaiter(&waiter);
  pump.m_hook = [&] {
    if (pump.m_nPasses == 3) PostMessageA(target, WM_APP + 1, 0, 0);
    if (pump.m_nPasses == 5) PostMessageA(target, 0xC123, 0, 0);  // a registered message's range
  };
  Fields f;
  f.mode = "0";  // logs only
  f.end = "93010";
  Run(f, 93000);
  SetSliceRunWaiter(nullptr);
  TSystemFunc::SetMessagePump(&m_pump);
  qx::vcl::DeallocateHWnd(target);

  EXPECT_EQ(dispatched, (std::vector<UINT>{WM_APP + 1, 0xC123}));
  EXPECT_EQ(pump.m_nPasses, 10);  // 09:30:00 to 09:30:09, one pass each
  EXPECT_EQ(waiter.m_nWaits, 10);
  EXPECT_EQ(waiter.m_nWokenAtOnce, 0);
  EXPECT_EQ(LogLines().back(), kEnd);
}

// A quit message ends the run and stays queued for the thread's own loop.
TEST_F(SolvaneFrameTest, AQuitMessageEndsTheRunAndStaysQueued) {
  m_pump.m_hook = [](int now) {
    if (now == 93003) PostQuitMessage(7);
  };
  Fields f;
  f.mode = "0";
  Run(f, 93000);
  EXPECT_FALSE(m_frame->Running());
  EXPECT_EQ(m_pump.m_nPasses, 4);
  EXPECT_EQ(LogLines().back(), kEnd);
  MSG msg{};
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
}

TEST_F(SolvaneFrameTest, FreeingTheFrameFromItsOwnRunEndsTheRun) {
  for (int i = 0; i < 13; ++i) m_core->ScriptItem(kOrderFunction, INucleoControl::kItemFilled, "");
  Quote(10480, 10500, 10470);
  m_pump.m_hook = [this](int now) {
    if (now == 93007) {
      qx::vcl::FreeObject(m_frame);
      m_frame = nullptr;
    }
  };
  Run(Fields(), 93000);
  EXPECT_EQ(m_frame, nullptr);
  EXPECT_EQ(m_pump.m_nPasses, 8);  // no pass after the frame went
  EXPECT_EQ(OrderQuantities(), (std::vector<int64_t>{7600, 7600}));
  // Its quote registration went with it.
  EXPECT_EQ(m_container->Call(m_container->CallCount() - 1), "Unregister 1");
}

TEST_F(SolvaneFrameTest, BadFieldsStartNothing) {
  const struct {
    const char* name;
    std::function<void(Fields&)> change;
    const char* box;
  } cases[] = {
      {"interval 0", [](Fields& f) { f.interval = "0"; }, "时间间隔必须大于0"},
      {"negative interval", [](Fields& f) { f.interval = "-5"; }, "时间间隔必须大于0"},
      {"interval beyond the window", [](Fields& f) { f.interval = "86400"; }, nullptr},
      {"target 0", [](Fields& f) { f.target = "0"; }, "目标数量必须大于0"},
      {"negative target", [](Fields& f) { f.target = "-100"; }, "目标数量必须大于0"},
      {"target below a lot per slice", [](Fields& f) { f.target = "1299"; }, "每笔数量不足"},
      {"target beyond an integer", [](Fields& f) { f.target = "99999999999"; },
       "'99999999999' is not a valid integer value"},
      {"target not a number", [](Fields& f) { f.target = "1万"; }, "'1万' is not a valid integer value"},
      {"end before start", [](Fields& f) { f.end = "92900"; }, "结束时间必须晚于开始时间加缓冲时间"},
      {"window no longer than the buffer", [](Fields& f) { f.end = "93002"; },
       "结束时间必须晚于开始时间加缓冲时间"},
      {"negative buffer", [](Fields& f) { f.buffer = "-1"; }, "缓冲时间不能小于0"},
      {"start empty", [](Fields& f) { f.start = ""; }, "'' is not a valid integer value"},
      {"POV not a number", [](Fields& f) { f.pov = "10%"; }, "'10%' is not a valid floating point value"},
      {"limit not a number", [](Fields& f) { f.limit = "nan"; }, "'nan' is not a valid floating point value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_boxes.clear();
    m_frame->mmo1->Lines()->Clear();
    Fields f;
    c.change(f);
    Quote(10480, 10500, 10470);
    m_core->ScriptItem(kOrderFunction, INucleoControl::kItemFilled, "");
    Run(f, 93000);
    if (c.box != nullptr) {
      EXPECT_EQ(m_boxes, std::vector<std::string>{c.box});
      EXPECT_TRUE(LogLines().empty());
      EXPECT_TRUE(Orders().empty());
      EXPECT_FALSE(m_frame->Running());
    } else {
      // One slice at the start and the buffer's: bounded by the target.
      int64_t total = 0;
      for (int64_t q : OrderQuantities()) total += q;
      EXPECT_LE(total, 100000);
    }
    m_core->Reset();
  }
}

TEST_F(SolvaneFrameTest, QuoteRegistrationFollowsTheCode) {
  qx::vcl::FreeObject(m_frame);
  m_container->Reset();
  m_frame = TfrmMultiLangFrame::Construct<TfrmSolvane>(nullptr);
  m_frame->edt1->SetText("60000");  // not six characters: nothing
  EXPECT_EQ(m_frame->QuoteID(), -1);
  m_frame->edt1->SetText("600000");
  EXPECT_EQ(m_frame->QuoteID(), 1);
  m_frame->edt1->SetText("000001");
  EXPECT_EQ(m_frame->QuoteID(), 1);
  std::vector<std::string> calls;
  for (int i = 0; i < m_container->CallCount(); ++i) calls.push_back(m_container->Call(i));
  EXPECT_EQ(calls, (std::vector<std::string>{"Register 1 1 1000:600000", "Refresh", "Move 1 1 1000:000001",
                                             "Refresh"}));

  // A short record is ignored; a whole one replaces the snapshot.
  const std::vector<BYTE> shortRecord = QuoteRecord(12340, 0, 0, 196);
  m_container->DeliverQuote(shortRecord.data(), static_cast<int>(shortRecord.size()));
  EXPECT_EQ(QuotePriceAt(m_frame->Quote(), 5), 0);
  m_frame->Button1->Click();
  Quote(12340, 12350, 12330);
  EXPECT_EQ(QuotePriceAt(m_frame->Quote(), 5), 12340);
  EXPECT_EQ(QuotePriceAt(m_frame->Quote(), 4), 12350);
  EXPECT_EQ(QuotePriceAt(m_frame->Quote(), 6), 12330);
  m_frame->Button1->Click();
  EXPECT_EQ(m_boxes, (std::vector<std::string>{"行情订阅失败！", "行情订阅成功！"}));
}

// The container calls quote callbacks on the UI thread; one from another
// thread would write the snapshot while a run reads it, so it ends the
// process in builds with the thread checks.
using SolvaneFrameDeathTest = SolvaneFrameTest;

TEST_F(SolvaneFrameDeathTest, AQuoteFromAnotherThreadEndsTheProcess) {
#ifdef NDEBUG
  GTEST_SKIP() << "thread checks are off in release builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<BYTE> record = QuoteRecord(12340, 12350, 12330);
  auto offThread = [&] {
    std::thread other([&] { m_container->DeliverQuote(record.data(), static_cast<int>(record.size())); });
    other.join();
  };
  EXPECT_DEATH(offThread(), "thread check: .* called off its thread at .*solvane_frame.cpp");
  // On the frame's own thread the same record is taken.
  Quote(12340, 12350, 12330);
  EXPECT_EQ(QuotePriceAt(m_frame->Quote(), 5), 12340);
#endif
}

TEST_F(SolvaneFrameTest, InitFrameSetsTheWindowAndRunsTheRiskCheck) {
  m_clock.Set(93015);
  EXPECT_TRUE(m_frame->InitFrame());  // no parameters: nothing to check
  EXPECT_EQ(m_frame->edt4->Text(), "93015");
  EXPECT_EQ(m_frame->edt5->Text(), "93115");
  m_clock.Set(235930);
  m_frame->InitFrame();
  EXPECT_EQ(m_frame->edt5->Text(), "235959");  // never past midnight

  // The container's risk check runs: with no account to check, the frame
  // may not be used.
  class Params final : public qx::InterfacedObject, public IFrameParams {
   public:
    QX_IMPLEMENT_INTERFACED
    void GetValue(const std::string& key, std::string& value) override {
      value = key == "InquireFundRiskGrade" ? "1" : "";
    }

   protected:
    void* GetInterface(const TGUID& iid) override {
      return iid == IInterface::IID || iid == IFrameParams::IID ? static_cast<IFrameParams*>(this) : nullptr;
    }
  };
  auto params = qx::IntfRef<IFrameParams>::Share(new Params);
  m_frame->SetParamIntf(params.Get());
  m_core->SetLoggedIn(false);
  EXPECT_FALSE(m_frame->InitFrame());
}

TEST_F(SolvaneFrameTest, ModuleExportsTheFrameClassAndHoldsFormwell) {
  m_folder.Copy("Solvane.dll", qxtest::StandinModule("Solvane.dll"));
  const std::string formwell = m_folder.Path() + "Formwell.dll";
  ASSERT_EQ(GetModuleHandleA(formwell.c_str()), nullptr);
  HMODULE module = LoadLibraryA((m_folder.Path() + "Solvane.dll").c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetModuleHandleA(formwell.c_str()), nullptr);
  auto frameClass = reinterpret_cast<PFN_DllSolvaneFrame>(GetProcAddress(module, "DllSolvaneFrame"));
  ASSERT_NE(frameClass, nullptr);
  const TTraderFrameClass* cls = frameClass();
  ASSERT_NE(cls, nullptr);
  EXPECT_STREQ(cls->className, "TfrmSolvane");
  ITraderFrame* frame = cls->create();
  ASSERT_NE(frame, nullptr);
  frame->SetFunctionID(kOrderFunction);
  EXPECT_EQ(frame->GetFunctionID(), kOrderFunction);
  EXPECT_TRUE(frame->IsReady());
  cls->destroy(frame);
  reinterpret_cast<PFN_ClearSingletons>(GetProcAddress(module, "ClearSingletons"))();
  FreeLibrary(module);
}

}  // namespace
