#pragma once
// Two small quote views for pages other than the main quote page.
//
// CDiagramPopView ("DiagramPopView") shows one of the analysis layouts the
// main view opens in pages of their own (the Gann square and hexagon,
// history replay, the short-term wizard, sorting, depth analysis) and
// passes on the linkages that drive them. Keys and the wheel go to the
// layer; the view never steps through securities.
//
// CDiagramTradeView ("DiagramTradeView") shows a layout inside the trading
// page and follows the security chosen in that page's own trade view.
//
// Neither keeps a history. UI thread only.

#include <string>

#include "modules/diagram/views/diagram_view_base.h"
#include "modules/diagram/views/linkage_ids.h"

class CDiagramPopView : public CDiagramViewBase {
 public:
  explicit CDiagramPopView(CDiagramFactory* factory = nullptr, CDiagramDataRequest* requests = nullptr);
  ~CDiagramPopView() override;

  // The linkage ids the view registers, in order.
  static const int kLinkageIds[4];
  // TRUE for the layouts the view opens at creation.
  static BOOL IsCreationLayout(const std::string& name);

  void ConnectEngine() override;
  BOOL CreateView(CQXBizDialog* owner, UINT id, const std::string& layoutName, const CodeInfo* code) override;
  void OnLinkageMsg(ILinkageParam* param) override;
  void OnOpenLayout(ILinkageParam* param) override;

 protected:
  LRESULT OnKeyDownMsg(WPARAM wParam, LPARAM lParam);
  QX_DECLARE_MESSAGE_MAP()

 private:
  void OnStockLinkage(ILinkageParam* param);
  void OnLayoutLinkage(ILinkageParam* param);

  CViewLinkageIds m_linkageIds;
};

class CDiagramTradeView : public CDiagramViewBase {
 public:
  explicit CDiagramTradeView(CDiagramFactory* factory = nullptr, CDiagramDataRequest* requests = nullptr);
  ~CDiagramTradeView() override;

  void ConnectEngine() override;
  BOOL CreateView(CQXBizDialog* owner, UINT id, const std::string& layoutName, const CodeInfo* code) override;
  void OnLinkageMsg(ILinkageParam* param) override;

 private:
  CViewLinkageIds m_linkageIds;
};

// The security a linkage names: "mark_type" (decimal text) and "stock_code".
CodeInfo LinkageStockCode(ILinkageParam* param);
// Every entry of `param` as diagram message "diagram_msg_id" := `msgId` to
// the view's layer, through a copy (a sent linkage stays the sender's).
void ForwardLinkageAs(CDiagramViewBase* view, ILinkageParam* param, const char* msgId);
