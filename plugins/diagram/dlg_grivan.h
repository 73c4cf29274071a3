#pragma once
// CDlgGrivan: the holder window "WndGrivan" (template 1000), a business
// dialog. The entry's windows delete themselves when their window is
// destroyed; the layer factory's are deleted by the factory.
//
// With the initialisation text "LayoutName" it shows that layout, resolved
// for the security of "Code" and "Type" (none: the public layout) from the
// layout documents, with its tab bars and regions filling the client area.
// Without it, it shows the diagrams "Diagrams" names ("Module.Class" items
// separated by ','), side by side. Either way each diagram is made by the
// module's diagram factory with its own market-data subscription, and its
// data is requested.

#include <memory>
#include <vector>

#include "plugins/diagram/bizdialog/qx_biz_dialog.h"
#include "plugins/diagram/layout/diagram_view.h"

class CDiagramLayer;
class CLayoutResolver;
class IDiagram;

class CDlgGrivan : public CQXBizDialog {
 public:
  explicit CDlgGrivan(BOOL autoDelete = TRUE);
  ~CDlgGrivan() override;
  static constexpr UINT kTemplateId = 1000;

  BOOL OnBizInit() override;
  // The layout's diagrams take the security (borrowed for the call), ask
  // for its data and are drawn again.
  void SetCode(StockUserInfo* stock);

  // The layout shown, NULL when none.
  CDiagramLayer* GetLayer() const { return m_pLayer; }

 protected:
  BOOL OnInitDialog() override;
  void OnDestroy() override;
  void OnPaint() override;
  void OnSize(UINT type, int cx, int cy) override;

 private:
  // What the layout's regions ask of the window they draw in.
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
    BOOL IsPageShown() override { return TRUE; }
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

  void ShowLayout(const std::string& layoutName);
  void LayOut();
  void DropDiagrams();

  std::vector<IDiagram*> m_diagrams;  // held from the factory until the window goes
  CLayoutPane m_pane{this};
  std::unique_ptr<CLayoutResolver> m_pResolver;  // owns the layer
  CDiagramLayer* m_pLayer = nullptr;
};
