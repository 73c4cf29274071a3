// A full day of slicing: one slice a second for four hours (14,400 buy
// orders of 100 shares), run by the time-sliced order frame on an injected
// clock and message pump, against a trading core that records each order and
// answers it filled; beside the same loop written as plain function calls
// with the same decisions (due second, target and carry, lot, price, log
// line, order record), in the same run; each five times, interleaved, the
// best of each compared.
//
//   build/release/bench/slicing_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/interleaved.h"
#include "libs/interfaces/trading_client.h"
#include "libs/interfaces/trading_request.h"
#include "libs/platform/module.h"
#include "libs/trading_framework/framework_clock.h"
#include "libs/trading_framework/system_func.h"
#include "modules/trading/solvane_frame.h"

namespace {

// Times of day are written as HHMMSS numbers: 93000 is 09:30:00 and 133000 is 13:30:00. The span
// has to stay equal to kSlices seconds, as Finish expects one order for each of them.
constexpr int kStart = 93000;
constexpr int kEnd = 133000;
constexpr int kSlices = 4 * 3600;
// 14,400 slices of 100 shares make 1,440,000, so an even split leaves each order at 100, the
// quantity Finish looks for.
constexpr int64_t kTarget = int64_t{kSlices} * 100;
// The price is in thousandths: 10500 comes out as the text "10.50", which Finish compares with the
// last order.
constexpr int32_t kAsk1 = 10500;

// The orders the trading core received: quantity and price of each.
struct OrderRecord {
  // PlaceOrder fills this by position, so the order of the fields matters.
  std::string market, code, direction, kind, quantity, price;
};
// Both benchmarks write here and clear it at the start of each iteration, so Finish sees the
// orders of the last iteration alone.
std::vector<OrderRecord> g_orders;

// Answers every order filled.
class FilledRow final : public qx::InterfacedObject, public IDataItemBase {
 public:
  QX_IMPLEMENT_INTERFACED
  std::string ReadAttr(const std::string& name) override {
    // The filled amount is the text that OrderRequest::Execute stored, and the error number is a
    // constant "0". Other names read as empty.
    return name == "error_no" ? "0" : name == "business_amount" ? m_sAmount : std::string();
  }
  void WriteAttr(const std::string&, const std::string&) override {}
  void GetXML(std::string& text) override { text.clear(); }
  bool Insert() override { return false; }
  bool Delete() override { return false; }
  void Assign(IInterface*) override {}
  std::string Value(int) override { return {}; }
  void SetValue(int, const std::string&) override {}
  std::string DisplayValue(int) override { return {}; }
  void SetDisplayValue(int, const std::string&) override {}
  std::string ErrorNo() override { return "0"; }
  std::string ErrorInfo() override { return {}; }
  std::string TempData() override { return {}; }
  void SetTempData(const std::string&) override {}
  int UserIndex() override { return -1; }
  void SetUserIndex(int) override {}
  void SetErrorNo(const std::string&) override {}
  void SetErrorInfo(const std::string&) override {}
  std::string m_sAmount;

 protected:
  void* GetInterface(const TGUID& iid) override {
    // The result travels as a bare void pointer, so the cast to the interface base must come
    // first. One pointer serves all three ids, and an unknown id gets null.
    return iid == IInterface::IID || iid == IDataItem::IID || iid == IDataItemBase::IID
               ? static_cast<IDataItemBase*>(this)
               : nullptr;
  }
};

// The answer of a request, made once with it and filled at each execution.
class FilledAnswer final : public qx::InterfacedObject, public IDataListBase {
 public:
  // The row is kept twice: m_row holds the reference that keeps it alive, and m_pRow gives
  // SetAmount the concrete type.
  FilledAnswer() : m_pRow(new FilledRow) { m_row = qx::IntfRef<IDataItemBase>::Share(m_pRow); }
  void SetAmount(const std::string& amount) { m_pRow->m_sAmount = amount; }
  QX_IMPLEMENT_INTERFACED
  void Column(int, IColumn** out) override { *out = nullptr; }
  int ColumnCount() override { return 0; }
  void ItemByColumnValue(int, const std::string&, IDataItem** out) override { *out = nullptr; }
  void Item(int index, IDataItem** out) override {
    *out = index == 0 ? m_row.Get() : nullptr;
    // The caller receives a reference of its own and has to release it. An index other than 0
    // gives null and no reference.
    if (*out != nullptr) (*out)->AddRef();
  }
  int Count() override { return 1; }
  void GetEnumerator(IDataListEnumerator** out) override { *out = nullptr; }
  void Append(IInterface*, IDataItem** out) override { *out = nullptr; }
  void Insert(int, IInterface*, IDataItem** out) override { *out = nullptr; }
  void Remove(IDataItem*) override {}
  void ItemByAttr(const std::string&, const std::string&, IDataItem** out) override { *out = nullptr; }
  void FindByValues(const std::vector<std::string>&, const std::vector<std::string>&,
                    IDataItem** out) override {
    *out = nullptr;
  }
  void FindByItemValue(IDataItem*, const std::string&, IDataItem** out, bool) override { *out = nullptr; }
  void FindByItem(IDataItem*, const std::vector<std::string>&, IDataItem** out, bool) override {
    *out = nullptr;
  }
  bool Exists(IDataItem*, const std::vector<std::string>&) override { return false; }
  bool IsSuccess() override { return true; }
  bool GetError(std::string& text) override {
    text.clear();
    return false;
  }
  bool GetCached() override { return true; }
  void SetCached(bool) override {}
  void ItemBase(int index, IDataItemBase** out) override {
    *out = index == 0 ? m_row.Get() : nullptr;
    if (*out != nullptr) (*out)->AddRef();
  }

 protected:
  void* GetInterface(const TGUID& iid) override {
    return iid == IInterface::IID || iid == IDataList::IID || iid == IDataListBase::IID
               ? static_cast<IDataListBase*>(this)
               : nullptr;
  }

 private:
  FilledRow* m_pRow;  // held by m_row
  qx::IntfRef<IDataItemBase> m_row;
};

// A request that collects the order through its setters, records it on Execute and then offers the
// answer. One object can serve many orders, with Reset between them.
class OrderRequest final : public qx::InterfacedObject, public ICoreTradingReq {
 public:
  OrderRequest() : m_pAnswer(new FilledAnswer) { m_answer = qx::IntfRef<IDataListBase>::Share(m_pAnswer); }
  QX_IMPLEMENT_INTERFACED
  void GetErrorMessage(std::string& text) override { text.clear(); }
  int GetErrorCode() override { return 0; }
  // Execute has no failing path, so one flag tells both that the request was answered and that it
  // succeeded.
  bool GetSucceeded() override { return m_bAnswered; }
  bool GetAnswered() override { return m_bAnswered; }
  void ReadUnit(const std::string&, std::string& value) override { value.clear(); }
  void SetUnit(const std::string&, const std::string&) override {}
  int GetFunctionNo() override { return 7002; }
  void Reset() override {
    // All fields are blanked, so a value the next order fails to set shows up empty in its record
    // instead of being left over from the previous order.
    m_order = OrderRecord();
    m_bAnswered = false;
  }
  void AnswerUnit(const std::string&, std::string& value) override { value.clear(); }
  void SetSection3Param(const std::string&, const std::string&) override {}
  bool TryGetUnit(const std::string&, std::string&) override { return false; }
  bool Execute(int) override {
    // The record is copied, so a later Reset does not touch what was logged. The quantity's own
    // text then becomes the filled amount: an order of "100" reports "100" filled.
    g_orders.push_back(m_order);
    m_pAnswer->SetAmount(m_order.quantity);
    m_bAnswered = true;
    return true;
  }
  bool ExecuteAsync(const TReqCallback&) override { return false; }
  bool ExecuteNoReply() override { return false; }
  void SetAccount(IAccount*) override {}
  HWND GetReplyWindow() override { return nullptr; }
  int GetElapsed() override { return 0; }
  void SetParam(const std::string&, const std::string&) override {}
  void SetMarket(const std::string& value) override { m_order.market = value; }
  void SetCode(const std::string& value) override { m_order.code = value; }
  void SetDirection(const std::string& value) override { m_order.direction = value; }
  void SetQuantity(const std::string& value) override { m_order.quantity = value; }
  void SetPrice(const std::string& value) override { m_order.price = value; }
  void SetPriceKind(const std::string& value) override { m_order.kind = value; }
  void SetOpCode(const std::string&) override {}
  // Null until Execute has run. The same answer object is handed out each time, so an answer kept
  // from an earlier order shows the amount of the newest one.
  void AnswerData(IDataListBase** out) override {
    *out = m_bAnswered ? m_answer.Get() : nullptr;
    if (*out != nullptr) (*out)->AddRef();
  }

 protected:
  void* GetInterface(const TGUID& iid) override {
    return iid == IInterface::IID || iid == ITradingReq::IID || iid == ICoreTradingReq::IID
               ? static_cast<ICoreTradingReq*>(this)
               : nullptr;
  }

 private:
  OrderRecord m_order;
  // Needed beside the reference because SetAmount is not part of the interface.
  FilledAnswer* m_pAnswer;  // held by m_answer
  qx::IntfRef<IDataListBase> m_answer;
  bool m_bAnswered = false;
};

}  // namespace

// The program plays the trading client and its trading core: the framework
// finds the loader, and the core's "ItemByID", among the program's exports.
extern "C" __attribute__((visibility("default"))) HMODULE BenchLoadLibraryEx(const char* fileName) __asm__(
    "LoadLibraryEx");
// The assembler label exports the function as LoadLibraryEx while the C++ name stays distinct.
// Whatever file is asked for, the handle is that of the program itself, so later lookups search
// its own exports.
HMODULE BenchLoadLibraryEx(const char*) {
  return GetModuleHandleA(nullptr);
}

extern "C" __attribute__((visibility("default"))) void ItemByID(IInterface** out, const TGUID* iid, int) {
  *out = nullptr;
  // Only the trading request is served. For a null or different id the caller finds null in its
  // output, which was cleared first.
  if (iid == nullptr || !(*iid == ICoreTradingReq::IID)) return;
  auto* request = new OrderRequest;
  // This reference belongs to the caller, who gets a new request from each call.
  request->AddRef();
  *out = static_cast<ICoreTradingReq*>(request);
}

namespace {

// Turns HHMMSS into seconds since midnight: 93000 gives 9 * 3600 + 30 * 60 = 34200 and 133000
// gives 48600, which are 14400 apart.
int SecondsOf(int hhmmss) {
  return hhmmss / 10000 * 3600 + hhmmss % 10000 / 100 * 60 + hhmmss % 100;
}

// Tick count and time of day read the same counter, in milliseconds since midnight, so they cannot
// drift apart. The end of the run, 48,600,000, fits well within 32 bits.
class BenchClock final : public IFrameworkClock {
 public:
  uint64_t TickMs() override { return m_ms; }
  uint32_t TimeOfDayMs() override { return m_ms; }
  uint32_t m_ms = 0;
};

// Each pass: the thread's queue, then one second on.
class BenchPump final : public IMessagePump {
 public:
  explicit BenchPump(BenchClock& clock) : m_clock(clock) {}
  // During a run time moves only here, so four hours pass without any waiting. The queue is
  // emptied before the step, so its messages are still handled in the old second.
  void ProcessMessages(qx::vcl::TStrings* log) override {
    TSystemFunc::PumpQueue(log);
    m_clock.m_ms += 1000;
  }

 private:
  BenchClock& m_clock;
};

// A quote of zeros apart from one price. The snapshot starts at byte 85, and the price lies 64
// bytes into it, where BM_PlainLoop reads it back as price 4.
std::vector<BYTE> QuoteRecord() {
  std::vector<BYTE> record(200, 0);
  const auto ask = static_cast<uint32_t>(kAsk1);
  // The lowest byte goes first: 10500 is 0x2904, so 0x04 and 0x29 are stored, followed by two
  // zeros.
  for (int i = 0; i < 4; ++i) record[85 + 64 + static_cast<size_t>(i)] = static_cast<BYTE>(ask >> (8 * i));
  return record;
}

// Best seconds per iteration of each side. Zero means that it has not run, which both Finish and
// main test for.
double g_frame = 0, g_plain = 0;

void Finish(benchmark::State& state, std::chrono::steady_clock::time_point start, double& seconds) {
  // The best of the repetitions, which run interleaved with the baseline's.
  const double run = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                     static_cast<double>(state.iterations());
  // The first call has nothing to compare with and is taken as it is. Without that test the
  // initial zero would stay the minimum.
  seconds = seconds > 0 ? std::min(seconds, run) : run;
  state.SetItemsProcessed(state.iterations() * kSlices);
  // The number of orders and the last one stand for the whole day. A slice missed or merged with
  // its neighbour changes the count.
  if (g_orders.size() != static_cast<size_t>(kSlices) || g_orders.back().quantity != "100" ||
      g_orders.back().price != "10.50") {
    state.SkipWithError("orders lost or wrong");
  }
}

// Times the frame from construction to deletion. The clock and the pump are locals installed
// globally, so they must be in place before the first frame and taken out before the function
// returns.
void BM_Frame(benchmark::State& state) {
  BenchClock clock;
  BenchPump pump(clock);
  SetFrameworkClock(&clock);
  TSystemFunc::SetMessagePump(&pump);
  const std::vector<BYTE> quote = QuoteRecord();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    g_orders.clear();
    auto* frame = TfrmMultiLangFrame::Construct<TfrmSolvane>(nullptr);
    frame->SetFunctionID(7002);
    // The quote goes in before the click, so that a price is at hand for the first order.
    TfrmSolvane::OnQuoteData(frame, quote.data(), static_cast<int>(quote.size()));
    frame->edt1->SetText("600000");
    frame->edt4->SetText(std::to_string(kStart));
    frame->edt5->SetText(std::to_string(kEnd));
    frame->edt6->SetText("1");
    frame->edt7->SetText("1");
    frame->edt8->SetText(std::to_string(kTarget));
    // The previous iteration left the clock at the end of its day, so it is set back to 09:30:00,
    // or 34,200,000 ms, before each start.
    clock.m_ms = static_cast<uint32_t>(SecondsOf(kStart)) * 1000;
    frame->btn1->Click();
    // The totals are read straight after the click, so the whole day has to be over by the time
    // Click returns.
    if (frame->Totals().placed != kTarget) state.SkipWithError("target not placed");
    delete frame;
  }
  Finish(state, start, g_frame);
  // Both objects are about to go out of scope, and the framework must not be left pointing at
  // them.
  TSystemFunc::SetMessagePump(nullptr);
  SetFrameworkClock(nullptr);
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// The plain loop: the same decisions and texts, the order a function call.
bool PlaceOrder(const std::string& market, const std::string& code, const std::string& direction,
                int64_t quantity, const std::string& price, int64_t& filled) {
  g_orders.push_back(OrderRecord{market, code, direction, "0", std::to_string(quantity), price});
  filled = quantity;
  return true;
}

// Setup of the log, the snapshot and the plan is inside the timed loop, as the building of the
// frame is in BM_Frame.
void BM_PlainLoop(benchmark::State& state) {
  const std::vector<BYTE> quote = QuoteRecord();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    g_orders.clear();
    std::vector<std::string> log;
    uint8_t snapshot[kQuoteSnapshotSize];
    std::memcpy(snapshot, quote.data() + 85, kQuoteSnapshotSize);
    TSliceRequest request{kStart, kEnd, 1, 1, kTarget, true};
    TSlicePlan plan;
    std::string error;
    PlanSlices(request, plan, error);
    const std::string code = "600000", market = "1", direction = "1";
    int64_t placed = 0, filled = 0, carry = 0;
    int last = 0, index = 0;
    // The end is exclusive: seconds 34200 to 48599 make exactly 14,400 passes.
    for (int s = SecondsOf(kStart); s < SecondsOf(kEnd); ++s) {
      // Back to HHMMSS, the form that IsSliceDue is given: 34261 becomes 9 * 10000 + 31 * 100 + 1
      // = 93101.
      const int now = s / 3600 * 10000 + s % 3600 / 60 * 100 + s % 60;
      if (!IsSliceDue(request, now, last) || placed >= kTarget) continue;
      // The second bound keeps the total from passing the target: with 1,439,900 placed, at most
      // 100 more may go out, whatever is carried.
      int64_t quantity = std::min(plan.sliceQuantity + carry, kTarget - placed);
      // Rounds down to whole lots.
      quantity -= quantity % kLot;
      // The carried shares are now part of this quantity. Leaving them in would order them again
      // with the next slice.
      carry = 0;
      const std::string price = PriceText(QuotePriceAt(snapshot, 4));
      log.push_back("第" + std::to_string(index + 1) + "笔单子：时间" + std::to_string(now) + " 代码" + code +
                    " 市场" + market + " 买卖" + direction + " 数量" + std::to_string(quantity) + " 价格" +
                    price + " ");
      int64_t done = 0;
      if (PlaceOrder(market, code, direction, quantity, price, done)) {
        log.push_back("委托成功！");
        placed += quantity;
        filled += done;
      } else {
        // A refused order is put off whole and joins the next due slice.
        carry = quantity;
      }
      // Remembers the second just served, which IsSliceDue needs to judge the next one.
      last = now;
      ++index;
    }
    log.push_back("--------------------算法交易结束！---------------");
    // Nothing else reads the log, so this keeps the compiler from dropping the work of building
    // it.
    benchmark::DoNotOptimize(log.data());
    if (placed != kTarget || filled != kTarget) state.SkipWithError("target not placed");
  }
  Finish(state, start, g_plain);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the check of unrecognised arguments, since it leaves in argv only what the
  // library did not take.
  qx::InitializeInterleaved(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A command-line filter may leave one side out, and then there is no ratio to print.
  if (g_frame > 0 && g_plain > 0) {
    std::printf("\n4 hours, a slice a second (14,400 orders): frame %.2f ms, plain loop %.2f ms\n",
                g_frame * 1e3, g_plain * 1e3);
    // Times are divided baseline first, so a higher figure is better: 2 ms for the plain loop
    // against 8 ms for the frame prints 0.25.
    std::printf("speed relative to the plain loop: %.2f (target: at least 0.2)\n", g_plain / g_frame);
  }
  return 0;
}
