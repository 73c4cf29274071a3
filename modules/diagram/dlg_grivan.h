#pragma once
// CDlgGrivan: the holder window "WndGrivan" (template 1000), a business
// dialog that holds one quote view, chosen by the initialisation text
// "ViewClassName" (exactly one of the six view class names; no default: an
// empty or unknown name makes no view, and the dialog stays empty). It makes
// the view for "LayoutName" and the security of "Code" and "Type", sizes it,
// routes the host's hooks and keys to it, stamps the view's identity into
// every linkage it sends or posts, passes the view's focus and key notices
// to its parent, and refreshes the view's layout when the user's Level-2
// rights change.
//
// View classes are given to the module with RegisterViewClass. Until a
// class of the six is built into the module, a dialog asked for it (or one
// initialised without "ViewClassName" at all) shows the "LayoutName" layout
// itself, or the "Diagrams" ("Module.Class" items separated by ',') side by
// side, without keys or layout switches.
//
// The entry's windows delete themselves when their window is destroyed; the
// layer factory's are deleted by the factory. The dialog deletes its view
// when its window goes. UI thread only.

#include <memory>
#include <string>
#include <vector>

#include "libs/bizdialog/qx_biz_dialog.h"
#include "libs/interfaces/account_manager.h"
#include "libs/platform/thread_checker.h"
#include "modules/diagram/layout/diagram_view.h"

class CDiagramLayer;
class CDiagramViewBase;
class CLayoutResolver;
class IDiagram;

class CDlgGrivan : public CQXBizDialog, public IAccountChange {
 public:
  explicit CDlgGrivan(BOOL autoDelete = TRUE);
  ~CDlgGrivan() override;
  static constexpr UINT kTemplateId = 1000;

  // Makes a new view of a class (the caller owns it).
  using ViewMaker = CDiagramViewBase* (*)();
  // Sets the maker of one of the six view class names ("DiagramView",
  // "DiagramPopView", "DiagramTradeView", "DiagramDockView",
  // "DiagramoMQView", "DiagramSingleView"; NULL: not built); FALSE for any
  // other name.
  static BOOL RegisterViewClass(const std::string& name, ViewMaker maker);
  static BOOL IsViewClassName(const std::string& name);
  // The control id the next view gets (1000 at start; every view made takes
  // one, whether or not its creation succeeds), and a reset for tests.
  static UINT PeekNextViewId();
  static void ResetViewIds(UINT first = 1000);

  // Business hooks, forwarded to the view (nothing, or FALSE, without one).
  BOOL PreTranslateMessage(MSG* msg) override;
  int SendLinkageMsg(int msgId, ILinkageParam* param) override;
  int PostLinkageMsg(int msgId, ILinkageParam* param) override;
  BOOL OnBizShowInfo() override;
  BOOL OnBizInit() override;
  void OnBizActivate(BOOL active) override;
  void OnBizFrameNotify4(LPARAM param) override;
  void OnBizSetFocus() override;
  BOOL OnLinkageMsg(ILinkageParam* param) override;
  // Command 4096: lParam is the id of a security record the sender
  // registered (libs/platform/message_object.h, MESSAGE_OBJECT_STOCK_RECORD);
  // any other value is refused and logged.
  void OnBizCommandDefault(LPARAM param) override;
  BOOL OnBizCommand(UINT code, LPARAM param) override;
  BOOL GetKeyboardContext(KeyboardContext* context) override;

  // Whether the page the view belongs to is the frame's active one.
  BOOL IsPageActive();

  // IAccountChange.
  void OnAccountEvent(int) override {}
  void OnAccountChanged(IBrandixAccount* account) override;

  // The layer factory's SetCode: the view takes the security (borrowed for
  // the call) as its current one, asks for its data and redraws.
  void SetCode(StockUserInfo* stock);

  CDiagramViewBase* GetView() const { return m_pView.get(); }
  const std::string& GetViewClassName() const { return m_strViewClassName; }
  int GetLevel2State() const { return m_nLevel2State; }
  // The layout shown (the view's, or the dialog's own), NULL when none.
  CDiagramLayer* GetLayer() const;

 protected:
  BOOL OnInitDialog() override;
  void OnDestroy() override;
  void OnPaint() override;
  void OnSize(UINT type, int cx, int cy) override;
  LRESULT OnEraseBkgndMsg(WPARAM wParam, LPARAM lParam);
  LRESULT OnViewFocusMsg(WPARAM wParam, LPARAM lParam);
  LRESULT OnViewKeyMsg(WPARAM wParam, LPARAM lParam);
  LRESULT OnViewSysKeyMsg(WPARAM wParam, LPARAM lParam);
  QX_DECLARE_MESSAGE_MAP()

 private:
  // What the layers ask of the dialog they draw in.
  class CLayoutPane : public IDiagramView, public IDiagramHolder {
   public:
    explicit CLayoutPane(CDlgGrivan* dialog) : m_pDialog(dialog) {}
    HWND GetViewHwnd() override { return m_pDialog->m_hWnd; }
    IDiagramHolder* GetHolder() override { return this; }
    StockUserInfo* GetCurrentStock() override { return nullptr; }
    void SetStockList(const std::vector<StockUserInfo>*) override {}
    int GetStockList(std::vector<StockUserInfo>*) override { return 0; }
    BOOL SelectStockAt(int, BOOL) override { return FALSE; }
    BOOL SelectStock(const StockUserInfo*, BOOL) override { return FALSE; }
    int SetCaptureClient(ICaptureClient*) override { return 0; }
    int ReleaseCaptureClient() override { return 0; }
    void Repaint(BOOL erase) override;
    HDC GetViewDC() override;
    void ReleaseViewDC(HDC hdc) override;
    HWND GetHolderHwnd() override { return m_pDialog->m_hWnd; }
    // A view's layers draw while its page is active; the dialog's own
    // layout always.
    BOOL IsPageShown() override { return m_pDialog->m_pView ? m_pDialog->IsPageActive() : TRUE; }
    int SendLinkageMsg(int msgId, ILinkageParam* param) override {
      return m_pDialog->SendLinkageMsg(msgId, param);
    }
    int PostLinkageMsg(int msgId, ILinkageParam* param) override {
      return m_pDialog->PostLinkageMsg(msgId, param);
    }
    IMainWnd* GetMainWnd() override { return m_pDialog->CQXBizDialog::GetMainWnd(); }
    IBizOwner* GetOwner() override { return m_pDialog->CQXBizDialog::GetOwner(); }

   private:
    CDlgGrivan* m_pDialog;
  };

  void CreateViewFromParams();
  void Stamp(ILinkageParam* param);
  void SizeView();
  void DropView();
  // The dialog's own display while the asked class is not built.
  void ShowLayout(const std::string& layoutName);
  void ShowDiagrams();
  void LayOut();
  void DropDiagrams();

  std::unique_ptr<CDiagramViewBase> m_pView;
  std::string m_strViewClassName;
  IAccountManager* m_pAccountManager = nullptr;  // borrowed; NULL without one
  int m_nLevel2State = 0;                        // 0 none seen, 1 logged in and valid, 2 otherwise
  int m_nHkLevel2State = 0;                      // the same for the Hong Kong Level-2 account

  std::vector<IDiagram*> m_diagrams;  // held from the factory until the window goes
  CLayoutPane m_pane{this};
  std::unique_ptr<CLayoutResolver> m_pResolver;  // owns the dialog's own layer
  CDiagramLayer* m_pLayer = nullptr;
  // False once the dialog is destroyed: asked after a box whose loop may
  // have closed the page (a self-deleting dialog is then gone).
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  qx::ThreadChecker m_thread;
};
