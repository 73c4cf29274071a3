#pragma once
// CRecvDialog: the hidden business dialog (template 3000) that receives the
// global hot keys and, as a linkage message, the host's notification 1005.
// It frees itself when its window is destroyed; whoever tears it down calls
// DestroyWindow and never deletes it.

#include <unordered_map>

#include "libs/bizdialog/qx_biz_dialog.h"

class CHotKeyService;
class IMainWnd;

class CRecvDialog : public CQXBizDialog {
 public:
  // `service` is borrowed and told when this object is freed.
  explicit CRecvDialog(CHotKeyService* service);

  // The service is going: no hot key or notification reaches it any more.
  void DetachService() { m_service = nullptr; }
  // Hot-key identifier -> action type, for the registered global keys.
  std::unordered_map<int, int> m_hotKeyTypes;

  // Notification 1005 (the hot-key configuration changed) reloads the keys.
  BOOL OnLinkageMsg(ILinkageParam* param) override;

 protected:
  BOOL OnInitDialog() override;
  void OnDestroy() override;
  void PostNcDestroy() override;

  LRESULT OnHotKey(WPARAM wParam, LPARAM lParam);
  LRESULT OnAnswerZero(WPARAM wParam, LPARAM lParam);
  QX_DECLARE_MESSAGE_MAP()

 private:
  CHotKeyService* m_service;      // borrowed; NULL once detached
  IMainWnd* m_mainWnd = nullptr;  // borrowed host object; the listener's registrar
  bool m_listening = false;
};
