#pragma once
// CDialogHisToolBar ("WndHisToolBar"): the thin control bar of the history
// replay page ("react_of_history"). It holds the replay moment (a date, a
// time of day), a replay speed and six buttons: back 60 s, back 1 s,
// forward 1 s, forward 60 s, and play or stop (one of them shown). Every
// change of the moment is sent through the host's main window as linkage
// 10003 to the replay layout "DiagramReactOfHistory" of the page's pop-up
// view; the player moves the moment on a 100 ms timer while the page is
// shown.
//
// A tick is worth speed / 10 replayed seconds: at 10 the moment moves one
// second a tick, at 25 two (whole seconds of a step of one second or more),
// below 10 one second every few ticks. The speed is kept within 0-10000; 0
// or a text that is not a number stops the player.
//
// UI thread only; the timer runs on the platform's tick source.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "libs/bizdialog/qx_biz_dialog.h"
#include "libs/platform/controls/common_controls.h"
#include "libs/platform/thread_checker.h"

class CDialogHisToolBar : public CQXBizDialog {
 public:
  // Template and control ids.
  static constexpr UINT kTemplateId = 4012;
  static constexpr int kDatePicker = 4074;
  static constexpr int kTimePicker = 4032;
  static constexpr int kSpeedSpin = 4076;
  static constexpr int kSpeedEdit = 4036;
  static constexpr int kBack60 = 4061;
  static constexpr int kBack1 = 4062;
  static constexpr int kForward1 = 4063;
  static constexpr int kForward60 = 4064;
  static constexpr int kPlay = 4065;
  static constexpr int kStop = 4066;
  static constexpr UINT_PTR kTimerId = 1000;
  static constexpr UINT kTimerPeriod = 100;  // ms
  static constexpr int kMaxSpeed = 10000;

  // Seconds since 1970-01-01 00:00 UTC.
  using Clock = int64_t (*)();

  // autoDelete: the object deletes itself after its window is destroyed
  // (as the module's entry makes it).
  explicit CDialogHisToolBar(qx::CWnd* parent = nullptr, BOOL autoDelete = FALSE);
  ~CDialogHisToolBar() override;

  // The clock the replay moment starts from (NULL: the system's).
  static void SetClock(Clock clock);
  // The bar's template, built in code.
  static const qx::DialogTemplate& Template();
  // The module whose "PNG" resources, by the buttons' ids, picture the
  // buttons (NULL: the module the bar is built into).
  static void SetPictureModule(HMODULE module);
  // The picture a button shows, NULL when the module has none.
  HBITMAP GetButtonPicture(int id) const;

  // A child of `parent`, shown. FALSE when the window could not be made.
  BOOL CreateBar(HWND parent);

  // Sends the replay moment (linkage 10003) with "Show" = show.
  void SendReplayTime(int show);

  int64_t GetReplayTime() const { return m_replayTime; }
  int GetSpeed() const { return m_nSpeed; }
  BOOL IsPlaying() const { return m_timerId != 0; }

  // CQXBizDialog: activation sends the moment with "Show" 1; the host's
  // keyboard object never sees the bar's keys.
  void OnBizActivate(BOOL active) override;
  BOOL GetKeyboardContext(KeyboardContext* context) override;

 protected:
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnTimer(UINT_PTR id) override;
  LRESULT OnNotifyMsg(WPARAM wParam, LPARAM lParam);
  QX_DECLARE_MESSAGE_MAP()

 private:
  // Each button draws its picture over its face after its own painting.
  static LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void LoadButtonPictures();
  void FreeButtonPictures();
  void SetReplayTime(int64_t time, bool updatePickers);
  void ShowPickers();
  void Step(int seconds);
  void Play();
  void Stop();
  void StartTimer();
  void KillPlayer();
  void ShowPlay(bool play);
  void OnSpeedChanged();
  void OnDateChanged(const SYSTEMTIME& picked);
  void OnTimeChanged(const SYSTEMTIME& picked);
  void Tick();

  int64_t m_replayTime = 0;
  UINT_PTR m_timerId = 0;
  double m_dAccumulator = 0;  // replayed seconds pending for the next step
  int m_nSpeed = 10;
  struct ButtonPicture {
    HWND button = nullptr;
    WNDPROC previous = nullptr;  // the button's procedure before ours
    HBITMAP picture = nullptr;   // owned
    int width = 0;
    int height = 0;
  };
  std::vector<ButtonPicture> m_pictures;  // the bar's buttons with a picture
  // Every pictured button of the module's bars, by window (UI thread).
  static std::map<HWND, ButtonPicture>& ButtonPictures();
  // False once the bar is destroyed: a tick sends through the host, whose
  // answer may close the page (a self-deleting bar is then gone).
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  qx::ThreadChecker m_thread;
};
