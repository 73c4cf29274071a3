#pragma once
// CDialogPlexor: one browser of the browser host ("Plexor.CefManager")
// embedded in a business dialog of the frame, navigated by the
// "Talvis.Plexor" command. It serves the trade-ticket query the browser
// host hands its parent window (WM_PLEXOR_TRADE_TICKET: wParam the query's
// handler id in the browser host's registry, lParam the query id): the
// trade page is shown and the trading adapter asked for the ticket, or the
// page is told at once that it was cancelled. Handlers are named by their
// registry ids only; an id the browser host does not know is refused there.
//
// Host UI thread only; the dialog frees itself with its window, and its
// browser is destroyed through the manager with it.

#include <string>

#include "libs/bizdialog/qx_biz_dialog.h"
#include "libs/platform/thread_checker.h"

class ICefManager;
class IPlexor;

class CDialogPlexor : public CQXBizDialog {
 public:
  static constexpr UINT kTemplateId = 4007;
  // `browserName` is the name the browser is registered under (NULL = "").
  explicit CDialogPlexor(const char* browserName);
  ~CDialogPlexor() override;

  // Loads an address in the browser; false without one.
  bool Navigate(const std::string& url);
  IPlexor* Browser() const { return m_pBrowser; }
  // Tab, Enter and the arrows go to the page, not to the dialog's navigation.
  BOOL PreTranslateMessage(MSG* msg) override;

 protected:
  BOOL OnInitDialog() override;
  void OnSize(UINT type, int cx, int cy) override;
  BOOL GetKeyboardContext(KeyboardContext* context) override { return TRUE; }
  void OnDestroy() override;
  void PostNcDestroy() override;

  LRESULT OnTradeTicket(WPARAM wParam, LPARAM lParam);
  QX_DECLARE_MESSAGE_MAP()

 private:
  ICefManager* m_pManager = nullptr;  // borrowed
  IPlexor* m_pBrowser = nullptr;      // made by the manager, destroyed through it
  BOOL m_bCreated = FALSE;
  qx::ThreadChecker m_thread;
};
