/*
 * Runs a sliced order from the fields of a form, on the form's own thread. The start button's
 * handler reads and checks the fields, then follows the clock until the end time and hands each
 * due slice to TakeSlice, which prices it from the latest quote snapshot and sends it through
 * PlaceOrder. The loop dispatches window messages as it goes, so a stop click or even the
 * destruction of the frame can happen inside it. After such a point the shared alive flag has to
 * be tested before any member is touched.
 */
#include "modules/trading/solvane_frame.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "libs/platform/message.h"
#include "libs/platform/msgbox.h"
#include "libs/trading_framework/ambrel_entry.h"
#include "libs/trading_framework/framework_clock.h"
#include "libs/trading_framework/nucleo_entry.h"
#include "libs/trading_framework/system_func.h"
#include "libs/trading_framework/vcl/exceptions.h"
#include "libs/trading_framework/vcl/variant.h"

QX_VCL_NO_PUBLISHED(TfrmSolvane, TfrmTraderBaseFrame);

namespace {

using qx::vcl::TButton;
using qx::vcl::TEdit;
using qx::vcl::TLabel;
using qx::vcl::TMemo;

class InputWaiter final : public ISliceRunWaiter {
 public:
  // With no handles to wait for, this returns after ms or as soon as new input arrives, so a click
  // on the stop button does not have to wait for the next second.
  void WaitForInput(uint32_t ms) override { MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT); }
};

InputWaiter g_inputWaiter;
std::atomic<ISliceRunWaiter*> g_pWaiter{&g_inputWaiter};

const char kEndLine[] = "--------------------算法交易结束！---------------";
// Records of the quote service: the quote block starts here.
constexpr int kQuoteBlockOffset = 85;
constexpr BYTE kQuoteKind = 1;
constexpr uint16_t kCodeMarketKind = 0x1000;

int NowHhmmss() {
  return TimeOfDayHhmmss(FrameworkClock()->TimeOfDayMs());
}

// The text as an integer, or EConvertError.
int64_t IntegerField(const std::string& text) {
  // strtoll sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // The text must be used up to its end, so "12x" is refused. The 32-bit range lets btn1Click cast
  // the result to int without loss.
  if (text.empty() || end == text.c_str() || *end != '\0' || errno == ERANGE || value < INT32_MIN ||
      value > INT32_MAX) {
    throw qx::vcl::EConvertError("'" + text + "' is not a valid integer value");
  }
  return value;
}

double FloatField(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod also accepts "inf" and "nan", which would make the later limit comparisons meaningless.
  if (text.empty() || end == text.c_str() || *end != '\0' || !std::isfinite(value)) {
    throw qx::vcl::EConvertError("'" + text + "' is not a valid floating point value");
  }
  return value;
}

// "<lead>时间<now> 代码<code> 市场<market> 买卖<direction> 数量<quantity> 价格<price> ",
// made in one buffer: it is written for every slice.
std::string SliceLine(const std::string& lead, int now, const std::string& code, const std::string& market,
                      const std::string& direction, int64_t quantity, const std::string& price) {
  char numbers[48];
  // Both numbers are formatted in one call and split at the blank: "93005 7600" gives the time
  // 93005 and the quantity 7600.
  const int n = std::snprintf(numbers, sizeof numbers, "%d %lld", now, static_cast<long long>(quantity));
  const std::string_view both(numbers, n > 0 ? static_cast<size_t>(n) : 0);
  const size_t blank = both.find(' ');
  std::string line;
  line.reserve(lead.size() + code.size() + market.size() + direction.size() + price.size() + 64);
  line.append(lead).append("时间").append(both.substr(0, blank)).append(" 代码").append(code);
  line.append(" 市场").append(market).append(" 买卖").append(direction).append(" 数量");
  line.append(both.substr(blank + 1)).append(" 价格").append(price).append(" ");
  return line;
}

}  // namespace

// Null brings back the default, so the stored pointer is never null. The waiter is not owned here
// and has to live for as long as a run may use it.
void SetSliceRunWaiter(ISliceRunWaiter* waiter) {
  g_pWaiter.store(waiter != nullptr ? waiter : &g_inputWaiter);
}

// The state of one run, a local of btn1Click. Later edits of the fields do not change a run under
// way, and the data outlives a frame that is destroyed during it.
struct TfrmSolvane::TRun {
  std::string code, market, direction, orderMode;
  TSliceRequest request;
  TSlicePlan plan;
  double maxPov = 0;
  double limitPrice = 0;
  double participation = 0;  // nothing measures participation yet: stays 0
  int64_t carry = 0;         // refused or unsent quantity, added to the next slice
  // The run's order request, made at its first order and reset for each.
  qx::IntfRef<ICoreTradingReq> orderRequest;
};

TfrmSolvane::TfrmSolvane(qx::vcl::TComponent* owner) : TfrmTraderBaseFrame(owner) {
  SetName("frmSolvane");
  SetBounds(0, 0, 766, 392);
  struct Field {
    TLabel** label;
    const char* labelName;
    const char* caption;
    TEdit** edit;
    const char* editName;
    const char* text;
  } fields[] = {
      {&lbl1, "lbl1", "证券代码：", &edt1, "edt1", ""},
      {&lbl2, "lbl2", "市场类别：", &edt2, "edt2", "1"},
      {&lbl3, "lbl3", "委托方向：", &edt3, "edt3", "1"},
      {&lbl4, "lbl4", "开始时间：", &edt4, "edt4", ""},
      {&lbl5, "lbl5", "结束时间：", &edt5, "edt5", ""},
      {&lbl6, "lbl6", "时间间隔：", &edt6, "edt6", "5"},
      {&lbl7, "lbl7", "缓冲时间：", &edt7, "edt7", "2"},
      {&lbl8, "lbl8", "目标数量：", &edt8, "edt8", "100000"},
      {&lbl9, "lbl9", "最大POV：", &edt9, "edt9", "0.1"},
      {&lbl10, "lbl10", "限制价格：", &edt10, "edt10", "17"},
      {&lbl11, "lbl11", "挂单方式：", &edt11, "edt11", "1"},
      {&lbl12, "lbl12", "尾单处理：", &Edit1, "Edit1", "1"},
  };
  int top = 16;
  for (const Field& f : fields) {
    *f.label = new TLabel(this);
    (*f.label)->SetName(f.labelName);
    (*f.label)->SetParent(this);
    (*f.label)->SetBounds(16, top + 4, 80, 16);
    (*f.label)->SetCaption(f.caption);
    *f.edit = new TEdit(this);
    (*f.edit)->SetName(f.editName);
    (*f.edit)->SetParent(this);
    (*f.edit)->SetBounds(100, top, 120, 22);
    (*f.edit)->SetText(f.text);
    top += 28;
  }
  Label1 = new TLabel(this);
  Label1->SetName("Label1");
  Label1->SetParent(this);
  Label1->SetBounds(240, 16, 120, 16);
  Label1->SetCaption("算法交易过程：");
  mmo1 = new TMemo(this);
  mmo1->SetName("mmo1");
  mmo1->SetParent(this);
  mmo1->SetBounds(240, 36, 510, 300);
  struct Button {
    TButton** button;
    const char* name;
    const char* caption;
    void (TfrmSolvane::*click)(qx::vcl::TObject*);
    int left;
  } buttons[] = {{&btn1, "btn1", "开始", &TfrmSolvane::btn1Click, 240},
                 {&btn2, "btn2", "结束", &TfrmSolvane::btn2Click, 340},
                 {&Button1, "Button1", "行情", &TfrmSolvane::Button1Click, 440}};
  for (const Button& b : buttons) {
    *b.button = new TButton(this);
    (*b.button)->SetName(b.name);
    (*b.button)->SetParent(this);
    (*b.button)->SetBounds(b.left, 348, 80, 28);
    (*b.button)->SetCaption(b.caption);
    // Copied out because the lambda outlives this local table.
    auto click = b.click;
    (*b.button)->OnClick = [this, click](qx::vcl::TObject* sender) { (this->*click)(sender); };
  }
  // Set last, so that the default texts above register nothing.
  edt1->OnChange = [this](qx::vcl::TObject* sender) { edt1Change(sender); };
}

TfrmSolvane::~TfrmSolvane() {
  *m_alive = false;
  // The flag above comes first in the destructor: a run further up the call stack holds its own
  // reference to it and learns there that the members are gone.
  m_bRunning = false;
  if (m_nQuoteID != -1) {
    qx::IntfRef<IInterface> service;
    AmbrelEntry()->RegIntf(service);
    // The registration holds this frame as a raw pointer, so it has to end before the frame does.
    if (auto quotes = qx::QueryIntf<IQuoteReg>(service.Get())) quotes->Unregister(m_nQuoteID);
    m_nQuoteID = -1;
  }
}

bool TfrmSolvane::InitFrame() {
  QX_CHECK_THREAD(m_thread);
  m_bRunning = false;
  const uint32_t nowMs = FrameworkClock()->TimeOfDayMs();
  // Proposes a window of one minute from the current whole second. The cap is 23:59:59, since an
  // end past midnight would come out earlier than the start.
  const uint32_t endMs = std::min<uint32_t>(nowMs / 1000 * 1000 + 60000, 86399000);
  edt4->SetText(std::to_string(TimeOfDayHhmmss(nowMs)));
  edt5->SetText(std::to_string(TimeOfDayHhmmss(endMs)));
  return TfrmTraderBaseFrame::InitFrame();
}

void TfrmSolvane::ShowMessage(const std::string& text) {
  MessageBoxA(nullptr, text.c_str(), "", MB_OK);
}

void TfrmSolvane::btn2Click(qx::vcl::TObject*) {
  QX_CHECK_THREAD(m_thread);
  // Only clears the flag. The loop in btn1Click sees it after dispatching its messages, so a slice
  // already being taken is finished first.
  m_bRunning = false;
}

void TfrmSolvane::Button1Click(qx::vcl::TObject*) {
  QX_CHECK_THREAD(m_thread);
  // Judges by the last price in the snapshot, so it reports success only once a quote with a price
  // above 0 has been stored.
  ShowMessage(QuotePriceAt(m_quote, 5) > 0 ? "行情订阅成功！" : "行情订阅失败！");
}

void TfrmSolvane::edt1Change(qx::vcl::TObject*) {
  QX_CHECK_THREAD(m_thread);
  const std::string code = edt1->Text();
  // Codes of any other length, such as one still being typed, leave the earlier registration as it
  // is.
  if (code.size() != 6) return;
  BYTE record[kQuoteCodeInfoSize];
  // Low byte first: 0x1000 is written as 00 10, and the six characters of the code follow.
  record[0] = static_cast<BYTE>(kCodeMarketKind & 0xFF);
  record[1] = static_cast<BYTE>(kCodeMarketKind >> 8);
  std::memcpy(record + 2, code.data(), 6);
  RegisterCodeInfo(record, true, kQuoteKind);
}

void TfrmSolvane::RegisterCodeInfo(const BYTE* codeInfo, bool doRefresh, BYTE kind) {
  QX_CHECK_THREAD(m_thread);
  qx::IntfRef<IInterface> service;
  AmbrelEntry()->RegIntf(service);
  auto quotes = qx::QueryIntf<IQuoteReg>(service.Get());
  if (!quotes) return;
  // A frame keeps one registration and moves it to the new code, so the destructor has a single
  // one to end. If Register gives -1, the next change tries again.
  if (m_nQuoteID == -1) {
    m_nQuoteID = quotes->Register(codeInfo, kind, TQuoteCallback{&TfrmSolvane::OnQuoteData, this});
  } else {
    quotes->Move(m_nQuoteID, codeInfo, kind);
  }
  if (doRefresh) quotes->Refresh(nullptr);
}

void TfrmSolvane::OnQuoteData(void* frame, const BYTE* record, int length) {
  // A record needs at least 85 + 112 = 197 bytes; a shorter one leaves the snapshot as it was. The
  // cast keeps the comparison signed, so a negative length fails too.
  if (frame == nullptr || record == nullptr ||
      length < kQuoteBlockOffset + static_cast<int>(kQuoteSnapshotSize))
    return;
  QX_CHECK_THREAD(static_cast<TfrmSolvane*>(frame)->m_thread);
  std::memcpy(static_cast<TfrmSolvane*>(frame)->m_quote, record + kQuoteBlockOffset, kQuoteSnapshotSize);
}

void TfrmSolvane::btn1Click(qx::vcl::TObject*) {
  QX_CHECK_THREAD(m_thread);
  if (m_bRunning) return;  // a click the run's own pump dispatched
  TRun run;
  // All fields are converted before any state changes, so a bad one leaves the frame idle with the
  // button enabled.
  try {
    run.code = edt1->Text();
    run.market = edt2->Text();
    run.direction = edt3->Text();
    run.request.start = static_cast<int>(IntegerField(edt4->Text()));
    run.request.end = static_cast<int>(IntegerField(edt5->Text()));
    run.request.interval = static_cast<int>(IntegerField(edt6->Text()));
    run.request.buffer = static_cast<int>(IntegerField(edt7->Text()));
    run.request.target = IntegerField(edt8->Text());
    run.maxPov = FloatField(edt9->Text());
    run.limitPrice = FloatField(edt10->Text());
    run.orderMode = edt11->Text();
  } catch (const qx::vcl::EConvertError& e) {
    ShowMessage(e.Message());
    return;
  }
  run.request.roundToLot = run.direction == "1";
  std::string error;
  if (!PlanSlices(run.request, run.plan, error)) {
    ShowMessage(error);
    return;
  }

  m_bRunning = true;
  m_totals = TSliceRunTotals();
  btn1->SetEnabled(false);
  // A separate reference, because the member itself goes away with the frame.
  const std::shared_ptr<bool> alive = m_alive;
  int now = NowHhmmss();
  int lastSlice = 0;
  int index = 0;
  while (SencondsBetween(now, run.request.end) > 0) {
    // Since participation stays 0, the last condition only asks for a maximum POV above 0; with 0
    // in that field no slice is taken.
    if (IsSliceDue(run.request, now, lastSlice) && m_totals.placed < run.request.target &&
        run.participation < run.maxPov) {
      // False means the frame was destroyed during the order, so the handler leaves without
      // touching a member.
      if (!TakeSlice(run, now, index)) return;
      // The second in which the slice was due, not the time after the order. New input may bring
      // the loop round again within that second; 0 seconds since the last slice then keep it from
      // being taken twice.
      lastSlice = now;
      ++index;
    }
    // Every waiting message, so that the wait below blocks until the next
    // second or new input.
    TSystemFunc::ProcessAllMessages();
    // Has to come before the tests of m_bRunning, which belongs to the frame.
    if (!*alive) return;
    if (TSystemFunc::QuitPending()) m_bRunning = false;  // the thread's loop is ending
    if (!m_bRunning) break;
    int next = NowHhmmss();
    if (next == now) {
      // Waits for the rest of the current second: at 250 ms into it, 750 ms. If the slice and the
      // messages took the clock into another second, there is no wait at all.
      g_pWaiter.load()->WaitForInput(1000 - FrameworkClock()->TimeOfDayMs() % 1000);
      next = NowHhmmss();
    }
    now = next;
  }
  Log(kEndLine);
  m_bRunning = false;
  btn1->SetEnabled(true);
}

// Takes one slice and returns false only when the frame was destroyed while the order was out. A
// slice that places nothing still returns true, and the run goes on.
bool TfrmSolvane::TakeSlice(TRun& run, int now, int index) {
  // What earlier slices could not place is added, but never beyond what the target has left: 7600
  // with a carry of 7600 asks for 15200, or for 8800 when only that much remains.
  int64_t quantity = std::min(run.plan.sliceQuantity + run.carry, run.request.target - m_totals.placed);
  // Rounded again, since the rest of the target need not be a whole number of lots.
  if (run.request.roundToLot) quantity -= quantity % kLot;
  // The carry is now part of the quantity. The branches that fail to place it put the whole
  // quantity back.
  run.carry = 0;
  ++m_totals.slices;
  const std::string lead = "第" + std::to_string(index + 1) + "笔单子：";
  if (run.orderMode != "1") {
    Log(SliceLine(lead, now, run.code, run.market, run.direction, quantity, " 本方盘1"));
    for (const char* side : {" 本方盘2", " 本方盘3", " 本方盘4", " 本方盘5"}) {
      Log(SliceLine("         ：", now, run.code, run.market, run.direction, quantity, side));
    }
    return true;
  }
  const bool buying = run.direction == "1";
  // Index 4 is ask 1, the lowest price a buyer can take; index 6 is bid 1, the highest a seller
  // can get.
  const int32_t price = QuotePriceAt(m_quote, buying ? 4 : 6);
  const std::string priceText = PriceText(price);
  // The line shows the last price; the order goes at the best opposite one.
  const std::string lastPrice = qx::vcl::FloatToText(QuotePriceAt(m_quote, 5) / 1000.0);
  Log(SliceLine(lead, now, run.code, run.market, run.direction, quantity, lastPrice));
  if (quantity <= 0) return true;
  if (price <= 0) {
    Log("没有行情价格，未下单！");
    run.carry = quantity;
    return true;
  }
  // Quotes are whole thousandths, while a decimal such as 17.01 may not be exact as a double.
  // Rounding keeps a price equal to the limit within it. A limit of 0 or less switches the test
  // off.
  const double limit = std::round(run.limitPrice * 1000);
  if (run.limitPrice > 0 && (buying ? price > limit : price < limit)) {
    Log("价格超出限制价格，未下单！");
    run.carry = quantity;
    return true;
  }
  const std::shared_ptr<bool> alive = m_alive;
  int64_t filled = 0;
  const TPlaceResult result = PlaceOrder(run, quantity, priceText, filled);
  // Log and the totals belong to the frame, so this test comes before the outcome is recorded.
  if (!*alive) return false;
  switch (result) {
    case TPlaceResult::kAccepted:
      Log("委托成功！");
      ++m_totals.orders;
      m_totals.placed += quantity;
      m_totals.filled += filled;
      break;
    case TPlaceResult::kRefused:
      Log("委托失败！");
      ++m_totals.refused;
      run.carry = quantity;
      break;
    // An order without an answer may still have gone out. Its quantity counts as placed and is not
    // carried, so it is not ordered a second time.
    case TPlaceResult::kUnanswered:
      Log("委托无应答！");
      ++m_totals.unanswered;
      m_totals.placed += quantity;
      break;
    // The request object could not be had; run.orderRequest is still empty, so the next slice
    // tries again with this quantity added.
    case TPlaceResult::kNotSent:
      run.carry = quantity;
      break;
  }
  return true;
}

TfrmSolvane::TPlaceResult TfrmSolvane::PlaceOrder(TRun& run, int64_t quantity, const std::string& price,
                                                  int64_t& filled) {
  filled = 0;
  if (!run.orderRequest) {
    qx::IntfRef<IInterface> item;
    if (!GetTradingItem(kCoreRequestIID, GetFunctionID(), item)) return TPlaceResult::kNotSent;
    // Detach gives up the reference and Adopt takes it over without adding one, so the object is
    // released once, with the run.
    run.orderRequest = qx::IntfRef<ICoreTradingReq>::Adopt(reinterpret_cast<ICoreTradingReq*>(item.Detach()));
  }
  ICoreTradingReq* request = run.orderRequest.Get();
  request->Reset();
  request->SetMarket(run.market);
  request->SetCode(run.code);
  request->SetDirection(run.direction);
  request->SetPriceKind("0");
  request->SetQuantity(std::to_string(quantity));
  request->SetPrice(price);
  // Two kinds of failure are told apart: without a completed exchange the fate of the order is
  // unknown, while an empty or unsuccessful answer below means it was refused.
  if (!request->Execute(-1) || !request->GetSucceeded()) return TPlaceResult::kUnanswered;
  qx::IntfRef<IDataListBase> answer;
  request->AnswerData(answer.Out());
  if (!answer || !answer->IsSuccess()) return TPlaceResult::kRefused;
  qx::IntfRef<IDataItemBase> row;
  answer->ItemBase(0, row.Out());
  // An accepted order without a row, or with an amount that is not a whole number, counts as
  // filled 0. The clamp keeps the amount within the order: 9999 reported for 7600 counts as 7600.
  if (row) {
    const std::string done = row->ReadAttr("business_amount");
    char* end = nullptr;
    const long long value = std::strtoll(done.c_str(), &end, 10);
    if (!done.empty() && end != nullptr && *end == '\0') filled = std::clamp<int64_t>(value, 0, quantity);
  }
  return TPlaceResult::kAccepted;
}

const TTraderFrameClass& SolvaneFrameClass() {
  static const TTraderFrameClass c{
      "TfrmSolvane",
      []() -> ITraderFrame* {
        // The framework gets null instead of an exception when the frame cannot be built.
        try {
          // The cast to the interface may shift the pointer, so the destroying function casts back
          // to TfrmSolvane before freeing.
          return static_cast<ITraderFrame*>(TfrmMultiLangFrame::Construct<TfrmSolvane>(nullptr));
        } catch (...) {
          return nullptr;
        }
      },
      [](ITraderFrame* frame) { qx::vcl::FreeObject(static_cast<TfrmSolvane*>(frame)); }};
  return c;
}
