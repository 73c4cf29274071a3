#include "libs/bizdialog/qx_biz_dialog.h"

#include <cstring>

#include "libs/common/host_lookup.h"
#include "libs/platform/input.h"
#include "libs/platform/keys.h"
#include "libs/platform/message.h"
#include "libs/platform/module.h"
#include "libs/platform/window.h"

namespace {
constexpr int kClassNameLimit = 128;
}

QX_BEGIN_MESSAGE_MAP(CQXBizDialog, qx::CDialog)
QX_ON_MESSAGE(WM_BIZ_FRAME_NOTIFY, &CQXBizDialog::OnFrameNotifyMessage)
QX_ON_MESSAGE(WM_BIZ_LINKAGE, &CQXBizDialog::OnLinkageMessage)
QX_ON_MESSAGE(WM_BIZ_COMMAND, &CQXBizDialog::OnCommandMessage)
QX_ON_MESSAGE(WM_BIZ_APP, &CQXBizDialog::OnAppMessage)
QX_END_MESSAGE_MAP()

CQXBizDialog::CQXBizDialog(UINT templateId, qx::CWnd* parent, BOOL autoDelete)
    : qx::CDialog(templateId, parent), m_bAutoDelete(autoDelete) {
  m_hInstance = QxThisModule();
}

CQXBizDialog::~CQXBizDialog() {
  *m_alive = false;
  if (m_pGone) *m_pGone = true;
}

BOOL CQXBizDialog::Initialize(IMainWnd* mainWnd, IBizOwner* owner, IQXParam* params) {
  m_pMainWnd = mainWnd;
  m_pOwner = owner;
  m_pParams = params;
  return OnBizInit();
}

int CQXBizDialog::Dispatch(int msgId, ILinkageParam* param, int post) {
  IBizOwnerHub* hub = m_pOwner ? m_pOwner->GetHub() : nullptr;
  if (!hub || !param) return -1;
  const int callerFlag = param->GetPostFlag();
  param->Stamp(msgId, post, hub->GetOwnerName(this));
  hub->DispatchLinkage(msgId, param, 0, post);
  // Receivers release by the flag: a caller's own object must not carry 1
  // once the deliveries (which are copies) are on their way.
  if (post) param->Stamp(msgId, callerFlag, param->GetSender());
  return 0;
}

int CQXBizDialog::SendLinkageMsg(int msgId, ILinkageParam* param) {
  return Dispatch(msgId, param, LINKAGE_SENT);
}

int CQXBizDialog::PostLinkageMsg(int msgId, ILinkageParam* param) {
  return Dispatch(msgId, param, LINKAGE_POSTED);
}

BOOL CQXBizDialog::OnBizShowInfo() {
  return TRUE;
}

BOOL CQXBizDialog::OnBizInit() {
  m_pKeyBoard = HostGetObjectAs<IKeyBoard>("KeyBoard.KeyBoard");
  m_keyboardContext.hwnd = m_hWnd;
  m_keyboardContext.hwnd2 = m_hWnd;
  return TRUE;
}

void CQXBizDialog::OnBizActivate(BOOL /*active*/) {}
void CQXBizDialog::OnBizFrameNotify4(LPARAM /*param*/) {}
void CQXBizDialog::OnBizSetFocus() {}

BOOL CQXBizDialog::OnLinkageMsg(ILinkageParam* /*param*/) {
  return FALSE;
}

void CQXBizDialog::OnBizFrameNotify6(LPARAM /*param*/) {}
void CQXBizDialog::OnBizFrameNotify7() {}
void CQXBizDialog::OnBizFrameNotify8(LPARAM /*param*/) {}
void CQXBizDialog::OnBizCommandDefault(LPARAM /*param*/) {}

BOOL CQXBizDialog::OnBizCommand(UINT /*code*/, LPARAM /*param*/) {
  return FALSE;
}

BOOL CQXBizDialog::GetKeyboardContext(KeyboardContext* /*context*/) {
  return TRUE;
}

LRESULT CQXBizDialog::OnBizAppMessage(WPARAM /*wParam*/, LPARAM /*lParam*/) {
  return 0;
}

LRESULT CQXBizDialog::OnFrameNotifyMessage(WPARAM wParam, LPARAM lParam) {
  switch (wParam) {
    case 1: {
      // The activation may run a box or menu whose loop closes the page: an
      // auto-delete dialog is then gone and its flag is not written again.
      const std::shared_ptr<bool> alive = m_alive;
      m_bActivating = TRUE;
      OnBizActivate(lParam == 1 ? TRUE : FALSE);
      if (*alive) m_bActivating = FALSE;
      break;
    }
    case 2:
      OnBizActivate(FALSE);
      break;
    case 4:
      OnBizFrameNotify4(lParam);
      break;
    case 5:
      OnBizSetFocus();
      break;
    case 6:
      OnBizFrameNotify6(lParam);
      break;
    case 7:
      OnBizFrameNotify7();
      break;
    case 8:
      OnBizFrameNotify8(lParam);
      break;
    case 9:
      OnBizShowInfo();
      break;
    default:  // 3 and unknown types
      break;
  }
  return 0;
}

LRESULT CQXBizDialog::OnLinkageMessage(WPARAM wParam, LPARAM /*lParam*/) {
  auto* param = reinterpret_cast<ILinkageParam*>(wParam);
  if (!param) return 0;
  OnLinkageMsg(param);
  if (param->GetPostFlag() == LINKAGE_POSTED) param->Release();
  return 0;
}

LRESULT CQXBizDialog::OnCommandMessage(WPARAM wParam, LPARAM lParam) {
  const UINT code = static_cast<UINT>(wParam);
  const std::shared_ptr<bool> alive = m_alive;
  const BOOL handled = OnBizCommand(code, lParam);
  // A command that closed the page leaves nobody to take the default.
  if (!handled && *alive && code == BIZ_COMMAND_DEFAULT) OnBizCommandDefault(lParam);
  return 0;
}

LRESULT CQXBizDialog::OnAppMessage(WPARAM wParam, LPARAM lParam) {
  return OnBizAppMessage(wParam, lParam);
}

BOOL CQXBizDialog::PreTranslateMessage(MSG* msg) {
  if (!msg || !m_hWnd || (msg->hwnd != m_hWnd && !::IsChild(m_hWnd, msg->hwnd))) return FALSE;
  if (m_pKeyBoard && m_pKeyBoard->IsKeyMessage(msg->message) && GetKeyboardContext(&m_keyboardContext) &&
      m_pKeyBoard->TranslateKey(msg, &m_keyboardContext)) {
    return TRUE;
  }
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_UP || msg->wParam == VK_DOWN)) {
    HWND focus = ::GetFocus();
    HWND item = GetNextDlgTabItem(focus, msg->wParam == VK_UP ? TRUE : FALSE);
    if (item && item != focus && ::IsWindow(item)) {
      ::SetFocus(item);
      // The key goes on to its window as usual, but not through the dialog
      // manager, whose arrow keys would move the focus a second time.
      return FALSE;
    }
  }
  return qx::CDialog::PreTranslateMessage(msg);
}

void CQXBizDialog::OnOK() {
  HWND focus = ::GetFocus();
  char className[kClassNameLimit + 1] = {};
  if (focus && ::GetClassNameA(focus, className, kClassNameLimit + 1) > 0 &&
      std::strcmp(className, "Button") == 0) {
    const int id = ::GetDlgCtrlID(focus);
    // A focused button with the id IDOK is what brought us here: sending
    // its click again would come straight back.
    if (id != IDOK) SendMessage(WM_COMMAND, MAKEWPARAM(id, 0), reinterpret_cast<LPARAM>(focus));
    return;
  }
  HWND next = GetNextDlgTabItem(focus, FALSE);
  if (next && next != focus) ::SetFocus(next);
}

void CQXBizDialog::OnCancel() {}

void CQXBizDialog::PostNcDestroy() {
  m_keyboardContext.hwnd = nullptr;
  m_keyboardContext.hwnd2 = nullptr;
  qx::CDialog::PostNcDestroy();
  if (m_bAutoDelete) delete this;
}
