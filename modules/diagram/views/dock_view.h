#pragma once
// CDiagramDockView ("DiagramDockView"): the quote view of panes the host
// docks beside its pages. Along its top runs a small tool bar with an
// activation-group selector; docked views of one group follow one another:
// a docked view that moves to another security sends linkage 10001 (the
// holder stamps its group), and every docked view of that group shows the
// same security. A view on "DockDiagramReport" sends but does not follow.
// The wheel steps through the view's list of securities (no wrapping).
//
// The group chosen is stored with the host's link-group configuration under
// the owner id of the view's page. The view's group stays -1 (no group)
// until the user picks an entry in a selector.
//
// UI thread only.

#include <string>
#include <vector>

#include "modules/diagram/views/diagram_view_base.h"
#include "modules/diagram/views/linkage_ids.h"
#include "modules/diagram/views/pane_toolbar.h"

class CDiagramDockView;
class ILinkGroupConfig;

// The docked view's tool bar: after its own layout, the view lays itself
// out again; command-UI updates go to the view.
class CQuoteWorkspaceToolBar : public CPaneToolBar {
 public:
  void AdjustLayout() override;
  void OnUpdateCmdUI(qx::CWnd* target, BOOL disableIfNoHandler) override;
};

class CDiagramDockView : public CDiagramViewBase {
 public:
  static constexpr UINT kGroupButtonId = 1000;
  static constexpr UINT kGroupBoxId = 100;
  static constexpr int kGroupButtonWidth = 100;
  static constexpr int kGroupBoxGap = 4;  // between the tool bar's buttons and the group box
  // The selector entries, index = group.
  static const char* const kGroupNames[4];

  explicit CDiagramDockView(CDiagramFactory* factory = nullptr, CDiagramDataRequest* requests = nullptr);
  ~CDiagramDockView() override;

  void ConnectEngine() override;
  BOOL CreateView(CQXBizDialog* owner, UINT id, const std::string& layoutName, const CodeInfo* code) override;
  void SetStockList(const std::vector<StockUserInfo>& list) override;
  void SetCurrentStock(const StockUserInfo* stock, BOOL loadMarket) override;
  StockUserInfo* GoToIndex(int index) override;
  // The base's switch, then the layer laid out under the tool bar.
  CDiagramLayer* SwitchLayout(const std::string& name, const StockUserInfo* stock, BOOL keepHistory) override;
  void OnLinkageMsg(ILinkageParam* param) override;

  // The tool bar at the top, the layer in the rest of the client area.
  void Layout();
  // Steps back or forward by n securities.
  void StepBack(int n);
  void StepForward(int n);

  CQuoteWorkspaceToolBar& GetToolBar() { return m_toolBar; }
  CToolBarComboButton& GetGroupButton() { return m_groupButton; }
  HWND GetGroupBox() const { return m_hGroupBox; }
  int GetOwnerId() const { return m_nOwnerId; }
  UINT GetControlId() const { return m_nControlId; }

  // The process's link-group configuration: looked up by the first docked
  // view constructed. Tests give their own (or NULL and FALSE to look up
  // again).
  static void SetLinkGroupConfig(ILinkGroupConfig* config, BOOL lookedUp);

 protected:
  void OnSize(UINT type, int cx, int cy) override;
  BOOL OnMouseWheel(UINT flags, short delta, int x, int y) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  void Step(int n);
  void ChooseGroup(int group);

  CQuoteWorkspaceToolBar m_toolBar;
  CToolBarComboButton m_groupButton;
  HWND m_hGroupBox = nullptr;
  UINT m_nControlId = 0;
  int m_nOwnerId = 0;
  CViewLinkageIds m_linkageIds;
};
