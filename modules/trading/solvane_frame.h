#pragma once
// The time-sliced order frame: the user enters a security, a direction, a
// time window and a target quantity; the run splits the target into equal
// slices (slice_schedule.h) and, at each slice's second, places a limit
// order at the best opposite price through the trading core, or, in any
// order mode but "1", only logs what it would do.
//
// The run stays on the UI thread: each pass reads the framework's clock
// (framework_clock.h), takes a due slice, and dispatches every waiting
// message (TSystemFunc::ProcessAllMessages: the framework's pump, then the
// messages above its range) so that the stop button and the rest of the
// window respond; when the clock still shows the second of the last pass it
// waits for input until the next second (TSliceRunWaiter), which, with the
// queue empty, blocks. A quit message ends the run and stays queued for the
// thread's loop. Tests and benchmarks inject the clock and the pump and run
// hours in milliseconds.
//
// What the run places is bounded by the target: each slice is capped at what
// is left of it, and an order counts against it as soon as it may have
// reached the market (accepted, or sent without an answer); only an order
// the trading core refused, or one not sent at all (no price, beyond the
// limit price, no request object), is not counted, and its quantity is
// added to the next slice. A start while running, or a frame freed from a
// message the pump dispatched, ends the run cleanly.

#include <cstdint>
#include <memory>
#include <string>

#include "libs/trading_framework/trader_base_frame.h"
#include "libs/trading_framework/vcl/std_controls.h"
#include "modules/trading/slice_schedule.h"

// What the run does when a pass finds the clock on the second of the last
// one. The default waits for input to the thread's queue for at most `ms`.
class ISliceRunWaiter {
 public:
  virtual void WaitForInput(uint32_t ms) = 0;

 protected:
  ~ISliceRunWaiter() = default;
};
// Replaces the waiter (borrowed; NULL: the default).
void SetSliceRunWaiter(ISliceRunWaiter* waiter);

// Totals of a run.
struct TSliceRunTotals {
  int slices = 0;      // slices taken (logged)
  int orders = 0;      // orders accepted by the trading core
  int refused = 0;     // orders the trading core refused
  int unanswered = 0;  // orders sent without an answer
  int64_t placed = 0;  // quantity counted against the target
  int64_t filled = 0;  // quantity the answers report as done
};

class TfrmSolvane : public TfrmTraderBaseFrame {
  QX_VCL_PUBLISHED(TfrmSolvane)

 public:
  explicit TfrmSolvane(qx::vcl::TComponent* owner);
  ~TfrmSolvane() override;

  // Clears the run flag, fills the start and end times (now and a minute
  // on), then runs the base frame's risk check and returns its result.
  bool InitFrame() override;

  // The slicing run; returns when the end time has come or stop was pressed.
  void btn1Click(qx::vcl::TObject* sender);
  // Stops a run at its next pass.
  void btn2Click(qx::vcl::TObject* sender);
  // Tells whether a quote has arrived for the code.
  void Button1Click(qx::vcl::TObject* sender);
  // A six-character code registers (or moves) the frame's quote registration.
  void edt1Change(qx::vcl::TObject* sender);

  // Registers the code record (kQuoteCodeInfoSize bytes) with the
  // container's quote service, or moves the registration there.
  void RegisterCodeInfo(const BYTE* codeInfo, bool doRefresh, BYTE kind);
  // The quote service's callback: a record of at least 197 bytes gives the
  // 112-byte quote block at offset 85; a shorter one is ignored.
  static void OnQuoteData(void* frame, const BYTE* record, int length);

  bool Running() const { return m_bRunning; }
  int QuoteID() const { return m_nQuoteID; }
  const uint8_t (&Quote() const)[kQuoteSnapshotSize] { return m_quote; }
  const TSliceRunTotals& Totals() const { return m_totals; }

  qx::vcl::TLabel *lbl1, *lbl2, *lbl3, *lbl4, *lbl5, *lbl6, *lbl7, *lbl8, *lbl9, *lbl10, *lbl11, *lbl12;
  qx::vcl::TLabel* Label1;
  qx::vcl::TEdit *edt1, *edt2, *edt3, *edt4, *edt5, *edt6, *edt7, *edt8, *edt9, *edt10, *edt11, *Edit1;
  qx::vcl::TMemo* mmo1;
  qx::vcl::TButton *btn1, *btn2, *Button1;

 private:
  struct TRun;
  // What one slice does; false when the frame was freed meanwhile.
  bool TakeSlice(TRun& run, int now, int index);
  enum class TPlaceResult { kNotSent, kAccepted, kRefused, kUnanswered };
  TPlaceResult PlaceOrder(TRun& run, int64_t quantity, const std::string& price, int64_t& filled);
  void Log(const std::string& line) { mmo1->Lines()->Add(line); }
  static void ShowMessage(const std::string& text);

  bool m_bRunning = false;
  int m_nQuoteID = -1;
  uint8_t m_quote[kQuoteSnapshotSize] = {};
  TSliceRunTotals m_totals;
  // Cleared by the destructor: a run whose pump freed the frame sees it and
  // touches nothing of the frame again.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The frame's class as the module exports it (DllSolvaneFrame).
const TTraderFrameClass& SolvaneFrameClass();
