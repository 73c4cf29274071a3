// SlicingDemo: one algorithmic order of the time-sliced order frame, run
// over five minutes of injected time against the trading core's stand-in
// (Nucleo.dll of the program's folder), which answers the slices filled,
// partly filled, refused or not at all, in turn; prints each slice placed
// and the totals placed and filled. Exit code 0 when the run ended with
// everything it placed within the target.
//
// The program plays the trading client: the framework finds its DLLs
// through the container's loader (Ambrel.dll of the program's folder).

#include <cstdio>
#include <string>
#include <vector>

#include "libs/platform/codepage.h"
#include "libs/platform/module.h"
#include "libs/platform/msgbox.h"
#include "libs/trading_framework/framework_clock.h"
#include "libs/trading_framework/singleton.h"
#include "libs/trading_framework/system_func.h"
#include "modules/trading/solvane_frame.h"
#include "standins/dlls/trading/ambrel_control.h"
#include "standins/dlls/trading/nucleo/nucleo_control.h"

namespace {

constexpr int kOrderFunction = 7002;

// Five minutes from 09:30:00; the pump moves it a second a pass.
class DemoClock final : public IFrameworkClock {
 public:
  uint64_t TickMs() override { return m_ms; }
  uint32_t TimeOfDayMs() override { return m_ms; }
  uint32_t m_ms = (9 * 3600 + 29 * 60 + 58) * 1000;
};

class DemoPump final : public IMessagePump {
 public:
  explicit DemoPump(DemoClock& clock) : m_clock(clock) {}
  void ProcessMessages(qx::vcl::TStrings* log) override {
    TSystemFunc::PumpQueue(log);
    m_clock.m_ms += 1000;
  }

 private:
  DemoClock& m_clock;
};

// The frame's texts are GBK; the terminal reads UTF-8.
std::string Utf8(const std::string& gbk) {
  return qx::Utf16ToMultiByte(CP_UTF8, qx::MultiByteToUtf16(936, gbk));
}

template <typename F>
F ExportOf(const std::string& dll, const char* name) {
  HMODULE module = LoadLibraryA((qx::ExecutableFolder() + dll).c_str());
  return module != nullptr ? reinterpret_cast<F>(GetProcAddress(module, name)) : nullptr;
}

}  // namespace

int main() {
  // The container first: its loader finds the framework's other DLLs.
  auto ambrel = ExportOf<PFN_QxAmbrelControl>("Ambrel.dll", "QxAmbrelControl");
  auto nucleo = ExportOf<PFN_QxNucleoControl>("Nucleo.dll", "QxNucleoControl");
  if (ambrel == nullptr || nucleo == nullptr) {
    std::printf("SlicingDemo: the trading client's stand-ins are not installed\n");
    return 1;
  }
  INucleoControl* core = nucleo();
  core->Reset();
  const INucleoControl::ItemReply turns[] = {INucleoControl::kItemFilled, INucleoControl::kItemPartlyFilled,
                                             INucleoControl::kItemFilled, INucleoControl::kItemRefused,
                                             INucleoControl::kItemNoAnswer};
  for (int i = 0; i < 100; ++i) core->ScriptItem(kOrderFunction, turns[i % 5], "可用资金不足");
  qx::SetMessageBoxAnswerSource([](HWND, const std::string& text, const std::string&, UINT) {
    std::printf("SlicingDemo: message: %s\n", Utf8(text).c_str());
    return IDOK;
  });

  DemoClock clock;
  DemoPump pump(clock);
  SetFrameworkClock(&clock);
  TSystemFunc::SetMessagePump(&pump);

  int result = 1;
  {
    auto* frame = TfrmMultiLangFrame::Construct<TfrmSolvane>(nullptr);
    frame->SetFunctionID(kOrderFunction);
    frame->edt1->SetText("600000");
    std::vector<BYTE> quote(200, 0);
    const uint32_t ask1 = 10500, bid1 = 10490, last = 10495;
    for (int i = 0; i < 4; ++i) {
      quote[85 + 12 + i] = static_cast<BYTE>(last >> (8 * i));
      quote[85 + 24 + i] = static_cast<BYTE>(bid1 >> (8 * i));
      quote[85 + 64 + i] = static_cast<BYTE>(ask1 >> (8 * i));
    }
    ambrel()->DeliverQuote(quote.data(), static_cast<int>(quote.size()));
    frame->edt4->SetText("93000");
    frame->edt5->SetText("93500");
    frame->edt6->SetText("15");
    frame->edt7->SetText("5");
    frame->edt8->SetText("50000");
    std::printf("SlicingDemo: buy 50000 of 600000 from 09:30:00 to 09:35:00, a slice every 15 s\n");
    frame->btn1->Click();
    for (const std::string& line : frame->mmo1->Lines()->Lines()) std::printf("  %s\n", Utf8(line).c_str());
    const TSliceRunTotals& totals = frame->Totals();
    std::printf(
        "SlicingDemo: %d slices, %d orders accepted, %d refused, %d unanswered; "
        "placed %lld of 50000, filled %lld\n",
        totals.slices, totals.orders, totals.refused, totals.unanswered,
        static_cast<long long>(totals.placed), static_cast<long long>(totals.filled));
    result = totals.slices > 0 && totals.placed <= 50000 ? 0 : 1;
    qx::vcl::FreeObject(frame);
  }
  TSystemFunc::SetMessagePump(nullptr);
  SetFrameworkClock(nullptr);
  qx::SetMessageBoxAnswerSource(nullptr);
  FreeAllSingletons();
  return result;
}
