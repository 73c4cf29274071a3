/*
 * Runs a toolbar dialog that holds a replay time and broadcasts it to the history replay layout.
 * Pickers, step buttons and the play timer all change m_replayTime through SetReplayTime and then
 * announce it with SendReplayTime, as a linkage through the main window. Play, Stop and the speed
 * field control one timer, whose ticks move the time by whole seconds taken from an accumulator.
 * The step and play buttons are also subclassed to draw a picture over their skin; a map shared by
 * all bars leads from a button's window to its picture.
 */
#include "modules/diagram/views/replay_toolbar.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "libs/interfaces/main_wnd.h"
#include "libs/interfaces/skin_engine.h"
#include "libs/linkage/linkage_param.h"
#include "libs/platform/controls/button.h"
#include "libs/platform/controls/date_time_picker.h"
#include "libs/platform/controls/edit.h"
#include "libs/platform/controls/static.h"
#include "libs/platform/controls/up_down.h"
#include "libs/platform/dialog.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/image.h"
#include "libs/platform/message.h"
#include "libs/platform/module.h"
#include "libs/platform/resource.h"
#include "libs/platform/window.h"

namespace {

// Shared by all bars in the process; null means the system time.
CDialogHisToolBar::Clock g_clock = nullptr;
// Where the button pictures are looked up; null means the module this code is in.
HMODULE g_pictureModule = nullptr;

int64_t Now() {
  return g_clock != nullptr ? g_clock() : static_cast<int64_t>(std::time(nullptr));
}

// The parts follow the local time zone, and FromLocal is the way back.
struct tm LocalParts(int64_t time) {
  const time_t t = static_cast<time_t>(time);
  struct tm parts {};
  localtime_r(&t, &parts);
  return parts;
}

// Seconds since 1970 of a local date and time of day.
int64_t FromLocal(int year, int month, int day, int hour, int minute, int second) {
  struct tm parts {};
  // struct tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // Leaves it to mktime to find out whether daylight saving time applies on that date.
  parts.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&parts));
}

SYSTEMTIME ToSystemTime(const struct tm& parts) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(parts.tm_year + 1900);
  st.wMonth = static_cast<WORD>(parts.tm_mon + 1);
  // Both structures count weekdays from Sunday as 0, so this field needs no offset. The
  // milliseconds stay 0.
  st.wDayOfWeek = static_cast<WORD>(parts.tm_wday);
  st.wDay = static_cast<WORD>(parts.tm_mday);
  st.wHour = static_cast<WORD>(parts.tm_hour);
  st.wMinute = static_cast<WORD>(parts.tm_min);
  st.wSecond = static_cast<WORD>(parts.tm_sec);
  return st;
}

// The speed typed: a decimal integer kept within 0..max; 0 when the text
// is not a number.
int ReadSpeed(const std::string& text, int max) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  // No digits were read, as with an empty field. Text after a number is ignored, so "12x" gives
  // 12.
  if (end == begin) return 0;
  // strtol reports a number too large for a long through errno, and its sign tells which end of
  // the range to use.
  if (errno == ERANGE) return value < 0 ? 0 : max;
  if (value < 0) return 0;
  return value > max ? max : static_cast<int>(value);
}

// Replayed seconds a 100 ms tick is worth at a speed.
double StepOf(int speed) {
  // Speed 10 gives 1.0, speed 25 gives 2.5 and speed 5 gives 0.5.
  return speed * 100 / 1000.0;
}

qx::DialogItemTemplate Item(UINT id, const char* className, const char* text, DWORD style, int x, int y,
                            int cx, int cy) {
  qx::DialogItemTemplate item;
  item.id = id;
  item.className = className;
  item.text = text;
  item.style = WS_CHILD | WS_VISIBLE | style;
  // Takes a position and a size and stores edges: 10, 6, 72, 13 becomes left 10, top 6, right 82,
  // bottom 19.
  item.rect = RECT{x, y, x + cx, y + cy};
  return item;
}

// Used twice: for the skin names in OnInitDialog, and in LoadButtonPictures, where a control id is
// also the resource id of its picture.
const struct {
  int id;
  const char* skin;
} kButtonSkins[] = {{CDialogHisToolBar::kBack60, "leftbig.btn.toolbar"},
                    {CDialogHisToolBar::kBack1, "left.btn.toolbar"},
                    {CDialogHisToolBar::kForward1, "right.btn.toolbar"},
                    {CDialogHisToolBar::kForward60, "rightbig.btn.toolbar"},
                    {CDialogHisToolBar::kPlay, "play.btn.toolbar"},
                    {CDialogHisToolBar::kStop, "stop.btn.toolbar"}};

}  // namespace

QX_BEGIN_MESSAGE_MAP(CDialogHisToolBar, CQXBizDialog)
QX_ON_MESSAGE(WM_NOTIFY, &CDialogHisToolBar::OnNotifyMsg)
QX_END_MESSAGE_MAP()

CDialogHisToolBar::CDialogHisToolBar(qx::CWnd* parent, BOOL autoDelete)
    : CQXBizDialog(kTemplateId, parent, autoDelete) {
  // The template is a function-local static, so the pointer stays valid for as long as the dialog
  // may need it.
  SetTemplate(&Template());
}

// Order matters. The flag is cleared first so that an OnTimer still running can tell the bar is
// gone. The window goes next, which takes the buttons out of the shared map through WM_NCDESTROY.
// The bitmaps are deleted last, when no button can paint with them any more.
CDialogHisToolBar::~CDialogHisToolBar() {
  *m_alive = false;
  if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) DestroyWindow();
  FreeButtonPictures();
}

void CDialogHisToolBar::SetClock(Clock clock) {
  g_clock = clock;
}

// ButtonProc is static and gets nothing but a window handle, so the picture has to be found by
// handle.
std::map<HWND, CDialogHisToolBar::ButtonPicture>& CDialogHisToolBar::ButtonPictures() {
  static std::map<HWND, ButtonPicture> pictures;
  return pictures;
}

void CDialogHisToolBar::SetPictureModule(HMODULE module) {
  g_pictureModule = module;
}

// The bitmap stays the bar's and is deleted with it. NULL means that the button has no picture
// loaded.
HBITMAP CDialogHisToolBar::GetButtonPicture(int id) const {
  QX_CHECK_THREAD(m_thread);
  for (const ButtonPicture& p : m_pictures) {
    if (p.button != nullptr && ::GetDlgCtrlID(p.button) == id) return p.picture;
  }
  return nullptr;
}

// A button whose PNG resource is missing or cannot be decoded is passed over and keeps its skin
// alone. OnInitDialog calls this after the skins are set, so the procedure replaced here is
// whichever one the button has by then.
void CDialogHisToolBar::LoadButtonPictures() {
  HMODULE module = g_pictureModule != nullptr ? g_pictureModule : QxThisModule();
  for (const auto& entry : kButtonSkins) {
    HWND button = GetDlgItem(entry.id);
    HRSRC found = button != nullptr ? FindResourceA(module, MAKEINTRESOURCE(entry.id), "PNG") : nullptr;
    const void* bytes = found != nullptr ? LockResource(LoadResource(module, found)) : nullptr;
    qx::Image image;
    if (bytes == nullptr || !qx::DecodeImage(bytes, SizeofResource(module, found), &image)) continue;
    ButtonPicture picture;
    picture.button = button;
    picture.picture = qx::CreateBitmapFromImage(image);
    picture.width = image.width;
    picture.height = image.height;
    // Checked before the subclassing, so ButtonProc is not installed for a button without a
    // bitmap.
    if (picture.picture == nullptr) continue;
    picture.previous = reinterpret_cast<WNDPROC>(::SetWindowLongPtrA(
        button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CDialogHisToolBar::ButtonProc)));
    // The map serves ButtonProc, while the copy in m_pictures keeps the bitmap for deletion after
    // the map entry has gone.
    ButtonPictures()[button] = picture;
    m_pictures.push_back(picture);
  }
}

void CDialogHisToolBar::FreeButtonPictures() {
  for (ButtonPicture& p : m_pictures) {
    auto found = ButtonPictures().find(p.button);
    // The entry is missing when the button's window was destroyed before, and then there is no
    // procedure left to put back.
    if (found != ButtonPictures().end()) {
      ButtonPictures().erase(found);
      if (::IsWindow(p.button))
        ::SetWindowLongPtrA(p.button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(p.previous));
    }
    if (p.picture != nullptr) DeleteObject(p.picture);
  }
  m_pictures.clear();
}

LRESULT CALLBACK CDialogHisToolBar::ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto found = ButtonPictures().find(hwnd);
  // Without an entry the former procedure is unknown, so the default one answers.
  if (found == ButtonPictures().end()) return ::DefWindowProcA(hwnd, message, wParam, lParam);
  const ButtonPicture picture = found->second;  // a copy: the entry goes with the window
  // The last message a window gets. The entry is removed and the former procedure put back before
  // that procedure sees the message, so a later window with the same handle does not find an old
  // picture.
  if (message == WM_NCDESTROY) {
    ButtonPictures().erase(found);
    ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(picture.previous));
  }
  const LRESULT result = ::CallWindowProcA(picture.previous, hwnd, message, wParam, lParam);
  // The former procedure has painted the button by now and the picture goes on top. The window is
  // checked again because handling the message may have destroyed it.
  if (message == WM_PAINT && ::IsWindow(hwnd)) {
    RECT client{};
    ::GetClientRect(hwnd, &client);
    // GetDC and not BeginPaint: the former procedure's painting has already used up the update
    // region.
    HDC dc = ::GetDC(hwnd);
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, picture.picture);
    // A constant alpha of 255 leaves the blending to the alpha of the picture's own pixels.
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // Centres the picture: 16 wide in a button 20 wide starts at 2. A larger picture gets a
    // negative offset and loses about the same on both sides.
    AlphaBlend(dc, (client.right - picture.width) / 2, (client.bottom - picture.height) / 2, picture.width,
               picture.height, source, 0, 0, picture.width, picture.height, blend);
    SelectObject(source, old);
    DeleteDC(source);
    ::ReleaseDC(hwnd, dc);
  }
  return result;
}

const qx::DialogTemplate& CDialogHisToolBar::Template() {
  static const qx::DialogTemplate tmpl = [] {
    qx::DialogTemplate t;
    t.style = WS_CHILD | DS_SETFONT;
    t.rect = RECT{0, 0, 458, 26};
    t.pointSize = 8;
    t.face = "MS Shell Dlg";
    // The order counts: UDS_AUTOBUDDY pairs the spin control with the control just before it, so
    // the speed field must directly precede it. Play and stop lie almost on the same spot, as
    // ShowPlay shows one of them at a time.
    t.items = {
        Item(kDatePicker, DATETIMEPICK_CLASSA, "", DTS_LONGDATEFORMAT | DTS_RIGHTALIGN | WS_TABSTOP, 10, 6,
             72, 13),
        Item(kTimePicker, DATETIMEPICK_CLASSA, "", DTS_TIMEFORMAT | DTS_RIGHTALIGN | WS_TABSTOP, 88, 6, 52,
             13),
        Item(0xFFFF, WC_STATICA, "速度", SS_LEFT, 148, 6, 17, 12),
        Item(kSpeedEdit, WC_EDITA, "", WS_BORDER | ES_NUMBER | ES_AUTOHSCROLL | WS_TABSTOP, 168, 6, 42, 12),
        Item(kSpeedSpin, UPDOWN_CLASSA, "", UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_AUTOBUDDY | UDS_ARROWKEYS,
             199, 6, 11, 12),
        Item(0xFFFF, WC_STATICA, "次/秒", SS_LEFT, 217, 6, 24, 12),
        Item(kBack60, WC_BUTTONA, "", BS_PUSHBUTTON | WS_TABSTOP, 245, 6, 11, 10),
        Item(kBack1, WC_BUTTONA, "", BS_PUSHBUTTON | WS_TABSTOP, 264, 6, 11, 10),
        Item(kForward1, WC_BUTTONA, "", BS_PUSHBUTTON | WS_TABSTOP, 282, 6, 11, 10),
        Item(kForward60, WC_BUTTONA, "", BS_PUSHBUTTON | WS_TABSTOP, 300, 6, 11, 10),
        Item(kPlay, WC_BUTTONA, "", BS_PUSHBUTTON | WS_TABSTOP, 320, 6, 11, 10),
        Item(kStop, WC_BUTTONA, "", BS_PUSHBUTTON | WS_TABSTOP, 319, 6, 11, 10),
    };
    return t;
  }();
  return tmpl;
}

BOOL CDialogHisToolBar::CreateBar(HWND parent) {
  QX_CHECK_THREAD(m_thread);
  if (!Create(kTemplateId, parent)) return FALSE;
  // The template has no WS_VISIBLE, so the bar has to be shown explicitly.
  ShowWindow(SW_SHOW);
  return TRUE;
}

BOOL CDialogHisToolBar::OnInitDialog() {
  CQXBizDialog::OnInitDialog();
  Lacquera_Init(m_hWnd, 1);
  for (const auto& button : kButtonSkins) Lacquera_SubclassWindow(GetDlgItem(button.id), button.skin);
  LoadButtonPictures();
  SetReplayTime(Now(), true);
  // Setting the text can raise EN_CHANGE and so reach OnSpeedChanged. As no timer runs yet, that
  // does no more than note the speed.
  SetDlgItemText(kSpeedEdit, "10");
  m_nSpeed = 10;
  m_dAccumulator = 1.0;
  SendDlgItemMessage(kSpeedSpin, UDM_SETRANGE32, 0, kMaxSpeed);
  // A single entry with step 1 keeps the spin control from speeding up while its button is held
  // down.
  UDACCEL accel{1, 1};
  SendDlgItemMessage(kSpeedSpin, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&accel));
  ShowPlay(true);
  return TRUE;
}

void CDialogHisToolBar::OnBizActivate(BOOL active) {
  QX_CHECK_THREAD(m_thread);
  // Activation is the one case that sends "Show" as 1; steps, ticks and picker changes send 0.
  if (active) SendReplayTime(1);
}

BOOL CDialogHisToolBar::GetKeyboardContext(KeyboardContext*) {
  QX_CHECK_THREAD(m_thread);
  return FALSE;
}

// Date and time travel as decimal digits: 5 March 2024, 09:30:15 is sent as 20240305 and 93015,
// without a leading zero. CDiagramPopView passes this linkage on to its layer while history replay
// is on display. Without a main window nothing is sent.
void CDialogHisToolBar::SendReplayTime(int show) {
  QX_CHECK_THREAD(m_thread);
  IMainWnd* mainWnd = GetMainWnd();
  if (mainWnd == nullptr) return;
  const struct tm parts = LocalParts(m_replayTime);
  const int date = (parts.tm_year + 1900) * 10000 + (parts.tm_mon + 1) * 100 + parts.tm_mday;
  const int time = parts.tm_hour * 10000 + parts.tm_min * 100 + parts.tm_sec;
  CLinkageParam param;
  param.SetMsgId(10003);
  param.SetValue("diagram_layout_name", "DiagramReactOfHistory");
  param.SetValue("diagram_msg_id", "1014");
  param.SetValue("Date", std::to_string(date));
  param.SetValue("Time", std::to_string(time));
  param.SetValue("Show", std::to_string(show));
  mainWnd->SendLinkage(10003, &param, 0, 0);
}

// Only stores and shows the time; callers announce it with SendReplayTime afterwards. Handlers for
// a picker pass false, since the picker already shows the new value.
void CDialogHisToolBar::SetReplayTime(int64_t time, bool updatePickers) {
  m_replayTime = time;
  if (updatePickers) ShowPickers();
}

void CDialogHisToolBar::ShowPickers() {
  if (m_hWnd == nullptr) return;
  SYSTEMTIME st = ToSystemTime(LocalParts(m_replayTime));
  // Both pickers get the full date and time, though one shows the day and the other the time of
  // day.
  SendDlgItemMessage(kDatePicker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
  SendDlgItemMessage(kTimePicker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
}

void CDialogHisToolBar::Step(int seconds) {
  SetReplayTime(m_replayTime + seconds, true);
  SendReplayTime(0);
}

void CDialogHisToolBar::ShowPlay(bool play) {
  if (HWND button = GetDlgItem(kPlay)) ::ShowWindow(button, play ? SW_SHOW : SW_HIDE);
  if (HWND button = GetDlgItem(kStop)) ::ShowWindow(button, play ? SW_HIDE : SW_SHOW);
}

// May be called with no timer running. A timer id of 0 is what the other methods take as not
// playing.
void CDialogHisToolBar::KillPlayer() {
  if (m_timerId != 0) KillTimer(m_timerId);
  m_timerId = 0;
  m_dAccumulator = 0;
}

void CDialogHisToolBar::StartTimer() {
  KillPlayer();
  // At speed 0 there is nothing to play, so the play button comes back and no timer is set.
  if (m_nSpeed == 0) {
    ShowPlay(true);
    return;
  }
  m_timerId = kTimerId;
  // Starts with one step already in: at speed 10 the first tick moves a second, at speed 5 the
  // first tick only fills the accumulator to 1.
  m_dAccumulator = StepOf(m_nSpeed);
  SetTimer(kTimerId, kTimerPeriod);
}

void CDialogHisToolBar::Play() {
  // Has to come before StartTimer, which shows the play button again at speed 0.
  ShowPlay(false);
  StartTimer();
}

void CDialogHisToolBar::Stop() {
  ShowPlay(true);
  KillPlayer();
}

void CDialogHisToolBar::OnSpeedChanged() {
  std::string text;
  GetDlgItemText(kSpeedEdit, text);
  m_nSpeed = ReadSpeed(text, kMaxSpeed);
  // While stopped the speed is just noted, and the next Play uses it.
  if (m_timerId == 0) return;
  if (m_nSpeed != 0) {
    // A restart refills the accumulator for the new speed. Tick relies on this, because from one
    // second a step on it does not change the accumulator itself.
    StartTimer();
  } else {
    // An emptied field reads as 0 and ends here too; typing a number afterwards does not resume
    // the replay.
    Stop();
  }
}

void CDialogHisToolBar::OnDateChanged(const SYSTEMTIME& picked) {
  const struct tm now = LocalParts(m_replayTime);
  // A report of the date already replayed is ignored, so a picker that merely repeats it sends no
  // linkage.
  if (picked.wYear == now.tm_year + 1900 && picked.wMonth == now.tm_mon + 1 && picked.wDay == now.tm_mday)
    return;
  // The time of day is kept from the present replay time; just the date comes from the picker.
  SetReplayTime(FromLocal(picked.wYear, picked.wMonth, picked.wDay, now.tm_hour, now.tm_min, now.tm_sec),
                false);
  SendReplayTime(0);
}

void CDialogHisToolBar::OnTimeChanged(const SYSTEMTIME& picked) {
  const struct tm now = LocalParts(m_replayTime);
  if (picked.wHour == now.tm_hour && picked.wMinute == now.tm_min && picked.wSecond == now.tm_sec) return;
  // The counterpart of OnDateChanged: the date is kept and the time of day replaced.
  SetReplayTime(FromLocal(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, picked.wHour, picked.wMinute,
                          picked.wSecond),
                false);
  SendReplayTime(0);
}

BOOL CDialogHisToolBar::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  // BN_CLICKED is 0, so the control id has to match as well; anything else goes on to the base
  // class.
  if (code == BN_CLICKED) {
    switch (id) {
      case kBack60:
        Step(-60);
        return TRUE;
      case kBack1:
        Step(-1);
        return TRUE;
      case kForward1:
        Step(1);
        return TRUE;
      case kForward60:
        Step(60);
        return TRUE;
      case kPlay:
        Play();
        return TRUE;
      case kStop:
        Stop();
        return TRUE;
      default:
        break;
    }
  } else if (code == EN_CHANGE && id == kSpeedEdit) {
    // Comes from typing as well as from the spin control, which writes its value into the field.
    OnSpeedChanged();
    return TRUE;
  }
  return CQXBizDialog::OnCommand(wParam, lParam);
}

LRESULT CDialogHisToolBar::OnNotifyMsg(WPARAM, LPARAM lParam) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header != nullptr && header->code == DTN_DATETIMECHANGE) {
    const auto* change = reinterpret_cast<const NMDATETIMECHANGE*>(lParam);
    // The notification carries a usable time only with GDT_VALID.
    if (change->dwFlags == GDT_VALID) {
      if (header->idFrom == static_cast<UINT_PTR>(kDatePicker)) OnDateChanged(change->st);
      if (header->idFrom == static_cast<UINT_PTR>(kTimePicker)) OnTimeChanged(change->st);
    }
    return 0;
  }
  return Default();
}

void CDialogHisToolBar::OnTimer(UINT_PTR id) {
  // This copy of the pointer keeps the flag readable if the bar is destroyed during Tick, for
  // instance by a receiver of the linkage. The base class is then not called.
  const std::shared_ptr<bool> alive = m_alive;
  if (id == m_timerId && m_timerId != 0) Tick();
  if (*alive) CQXBizDialog::OnTimer(id);
}

void CDialogHisToolBar::Tick() {
  IMainWnd* mainWnd = GetMainWnd();
  // Playing ends by itself once the replay page is no longer shown.
  if (mainWnd == nullptr || !mainWnd->IsPageShown("react_of_history", "public_owner")) {
    Stop();
    return;
  }
  // The accumulator fills by one step a tick until it holds a second; then
  // each tick moves the replay by its whole seconds. Below one second a
  // step, the whole part is used up and the fraction carries over; from one
  // second a step on, the accumulator keeps its value, so every tick moves
  // by the same whole seconds (2 at speed 25).
  const double step = StepOf(m_nSpeed);
  // At speed 5, starting from 0, two ticks fill the accumulator to 0.5 and 1.0, and the third
  // moves one second and empties it again.
  if (m_dAccumulator < 1) {
    m_dAccumulator += step;
    return;
  }
  const auto seconds = static_cast<int64_t>(m_dAccumulator);
  if (step < 1) m_dAccumulator -= static_cast<double>(seconds);
  SetReplayTime(m_replayTime + seconds, true);
  // Stays the last statement, since the bar may be gone when the linkage returns.
  SendReplayTime(0);
}
