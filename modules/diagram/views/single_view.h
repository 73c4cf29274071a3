#pragma once
// Two quote views other modules embed in windows of their own.
//
// CDiagramSingleView ("DiagramSingleView") shows exactly one diagram, named
// by the holder's layout name, over the whole view. For the diagrams of the
// chart and table modules it knows (the single-diagram table) it builds a
// one-diagram layout in memory; other names come from the "SingleDiagram"
// layouts of the layout documents. The view owns that layer. It lets the
// host's keyboard object see its keys and opens the securities the host
// hands it; keys its diagram does not use go to the holder as 2085/2086.
//
// CDiagramoMQKLineView ("DiagramoMQView") shows the layout named by the
// holder on the host's "oMQ" page and passes one kind of linkage (the K-line
// of that page) to its diagrams.
//
// Neither pages through securities, keeps a history or broadcasts its
// security. UI thread only: the single-diagram table is touched only there.

#include <memory>
#include <string>

#include "modules/diagram/views/diagram_view_base.h"
#include "modules/diagram/views/linkage_ids.h"

class CDiagramSingleView : public CDiagramViewBase {
 public:
  explicit CDiagramSingleView(CDiagramFactory* factory = nullptr, CDiagramDataRequest* requests = nullptr);
  ~CDiagramSingleView() override;

  BOOL CreateView(CQXBizDialog* owner, UINT id, const std::string& name, const CodeInfo* code) override;
  BOOL GetKeyboardMode(KeyboardContext* ctx) override;
  BOOL OpenCode(const StockUserInfo* stock) override;
  void OnLinkageMsg(ILinkageParam* param) override;

  // The single-diagram table: the module of a diagram name (empty when the
  // table does not hold it, or no single view lives).
  static std::string ModuleOf(const std::string& diagramName);
  static size_t TableSize();
  static int LiveCount();
  // The one-diagram layout document of `diagramName` in `module`.
  static std::string BuildDocument(const std::string& diagramName, const std::string& module);

 protected:
  LRESULT OnKeyDownMsg(WPARAM wParam, LPARAM lParam);
  LRESULT OnSysKeyDownMsg(WPARAM wParam, LPARAM lParam);
  QX_DECLARE_MESSAGE_MAP()

 private:
  // The layer's key operation; unused keys go to the parent as `message`.
  void Key(UINT message, WPARAM wParam, LPARAM lParam);

  CDiagramFactory* m_pFactory;
  CDiagramDataRequest* m_pRequests;
  std::unique_ptr<CDiagramLayer> m_ownLayer;
};

class CDiagramoMQKLineView : public CDiagramViewBase {
 public:
  explicit CDiagramoMQKLineView(CDiagramFactory* factory = nullptr, CDiagramDataRequest* requests = nullptr);
  ~CDiagramoMQKLineView() override;

  void ConnectEngine() override;
  // The layout for the security; a security the engine knows gets its first
  // request (1, 1) at once.
  BOOL CreateView(CQXBizDialog* owner, UINT id, const std::string& layoutName, const CodeInfo* code) override;
  void OnLinkageMsg(ILinkageParam* param) override;

 protected:
  LRESULT OnKeyDownMsg(WPARAM wParam, LPARAM lParam);
  QX_DECLARE_MESSAGE_MAP()

 private:
  CViewLinkageIds m_linkageIds;
};
