#include "modules/hotkeys/recv_dialog.h"

#include "libs/common/host_lookup.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/platform/message.h"
#include "modules/hotkeys/hotkey_service.h"

namespace {
constexpr UINT kAnsweredZero = 1124;
}

QX_BEGIN_MESSAGE_MAP(CRecvDialog, CQXBizDialog)
QX_ON_MESSAGE(WM_HOTKEY, &CRecvDialog::OnHotKey)
QX_ON_MESSAGE(kAnsweredZero, &CRecvDialog::OnAnswerZero)
QX_END_MESSAGE_MAP()

CRecvDialog::CRecvDialog(CHotKeyService* service) : CQXBizDialog(3000, nullptr, TRUE), m_service(service) {}

BOOL CRecvDialog::OnInitDialog() {
  CQXBizDialog::OnInitDialog();
  m_mainWnd = HostGetObjectAs<IMainWnd>("IMainWnd");
  if (m_mainWnd) {
    m_mainWnd->AddNotifyListener(NOTIFY_HOTKEY_CONFIG_CHANGED, this);
    m_listening = true;
  }
  return TRUE;
}

// The listener goes with the window, however the window is destroyed.
void CRecvDialog::OnDestroy() {
  if (m_listening) {
    m_mainWnd->RemoveNotifyListener(NOTIFY_HOTKEY_CONFIG_CHANGED, this);
    m_listening = false;
  }
  CQXBizDialog::OnDestroy();
}

void CRecvDialog::PostNcDestroy() {
  if (m_service) m_service->OnRecvDialogGone();
  CQXBizDialog::PostNcDestroy();  // auto-delete: frees this object
}

// wParam the identifier, lParam the MOD_* flags (low word) and the key (high
// word). The service may destroy this dialog while it runs the key.
LRESULT CRecvDialog::OnHotKey(WPARAM wParam, LPARAM lParam) {
  auto found = m_hotKeyTypes.find(static_cast<int>(wParam));
  if (!m_service || found == m_hotKeyTypes.end()) return 0;
  m_service->OnHotKey(found->second, LOWORD(lParam), HIWORD(lParam));
  return 0;
}

BOOL CRecvDialog::OnLinkageMsg(ILinkageParam* param) {
  if (param->GetMsgId() != NOTIFY_HOTKEY_CONFIG_CHANGED || !m_service) return FALSE;
  m_service->Reload();
  return TRUE;
}

LRESULT CRecvDialog::OnAnswerZero(WPARAM /*wParam*/, LPARAM /*lParam*/) {
  return 0;
}
