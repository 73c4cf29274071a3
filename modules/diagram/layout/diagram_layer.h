#pragma once
// One parsed layout: its region tree, an optional layout tab bar that
// switches the view to sibling layouts, and a map of values diagrams leave
// for the view. Made and cached by the layout resolver; laid out, drawn and
// fed with input by its view. Every walk over the regions is pre-order (a
// node, its first subtree, its second subtree).
//
// UI thread only. The view, holder, factory and request sink are borrowed
// for the layer's life.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "libs/platform/thread_checker.h"
#include "modules/diagram/layout/diagram_tab.h"
#include "modules/diagram/layout/region_node.h"
#include "modules/diagram/layout/region_split.h"

class CDiagramDataRequest;
class CDiagramFactory;
class IDiagramHolder;
class IDiagramView;

// Mouse event kinds of OnMouseEvent.
enum LayerMouseKind {
  LAYER_MOUSE_MOVE = 0,
  LAYER_MOUSE_LDOWN = 1,
  LAYER_MOUSE_LUP = 2,
  LAYER_MOUSE_LDBLCLK = 3,
  LAYER_MOUSE_RDOWN = 4,
};

// Diagram messages that reach every diagram of the process.
constexpr int DIAGRAM_MSG_BROADCAST_1015 = 1015;
constexpr int DIAGRAM_MSG_BROADCAST_1023 = 1023;

class CDiagramLayer : public IDiagramTabNotify {
 public:
  // `factory` and `requests` NULL: the process's own (CDiagramFactory::
  // Instance, CDiagramDataRequest::Instance).
  explicit CDiagramLayer(const std::string& name, CDiagramFactory* factory = nullptr,
                         CDiagramDataRequest* requests = nullptr);
  virtual ~CDiagramLayer();
  CDiagramLayer(const CDiagramLayer&) = delete;
  CDiagramLayer& operator=(const CDiagramLayer&) = delete;

  const std::string& GetName() const { return m_strName; }
  std::string* GetName(std::string* out) const;

  // Builds the tab bar and the region tree from a layout document; FALSE
  // when a region cannot be parsed or the regions are not a tree of splits
  // with two children each and leaves.
  BOOL Load(const pugi::xml_document& doc, IDiagramView* view);
  void Layout(int x, int y, int w, int h);
  void Relayout();
  void Activate(BOOL shown);
  BOOL IsShown() const;
  void RestoreActiveTabs();
  void AttachDiagrams();
  void ReattachDiagrams();
  void OnMarketOpen();
  void Draw(HDC hdc);
  void DrawAfter(HDC hdc);
  // The same for a paint of `area` (view coordinates): a leaf region that
  // does not meet it is left out.
  void Draw(HDC hdc, const RECT& area);
  void DrawAfter(HDC hdc, const RECT& area);
  void DrawPrint(HDC hdc);
  // The tab bars' sizes for a printer (its dots an inch over 96; 1 on
  // screen), set before the layer is laid out for the page.
  void SetDrawScale(double scale);
  // SetStock and a request with the flags for every leaf's active diagram.
  void GetRequestData(StockUserInfo* stock, int flagA, int flagB);
  // The input calls may run a diagram's menu or box, or a bar drag, whose
  // loops dispatch anything: the layer may be destroyed when they return.
  // The key, wheel and command calls then answer "handled" (non-zero).
  int OnMouseEvent(int kind, UINT flags, int x, int y);
  int OnKeyDown(UINT key, UINT repeat, UINT flags);
  int OnMouseWheel(UINT flags, short delta, int x, int y);
  int OnBizCommand(int code, LPARAM param);
  BOOL GetSelectedStocks(StockUserInfo* stock, std::vector<StockUserInfo>* list);
  // 1015, 1017 and 1023 reach every diagram the factory holds; other ids the
  // active diagrams of this layer.
  void SendDiagramMsg(int msgId, void* param);
  std::string GetValue(const std::string& key) const;
  void SetValue(const std::string& key, const std::string& value) {
    QX_CHECK_THREAD(m_thread);
    m_values[key] = value;
  }

  // IDiagramTabNotify: the layout tab bar asks for another layout.
  int OnTabChange(const int* newIndex, const int* oldIndex) override;

  // The holder dialog (the view's when not set).
  void SetHolder(IDiagramHolder* holder) { m_pHolder = holder; }
  IDiagramHolder* GetHolder() const;
  CDiagramFactory* GetFactory() const { return m_pFactory; }
  CDiagramDataRequest* GetRequests() const { return m_pRequests; }
  CRegionNode* GetFocusLeaf() const { return m_pFocusLeaf; }
  void SetFocusLeaf(CRegionNode* leaf) { m_pFocusLeaf = leaf; }
  CRegionNode* GetRoot() const { return m_pRoot.get(); }
  CDiagramTab* GetLayoutTab() const { return m_pTab.get(); }
  const std::vector<std::string>& GetLayoutNames() const { return m_layoutNames; }
  const RECT& GetLayerRect() const { return m_rcLayer; }

  // Visits the regions in pre-order until `visit` returns true.
  void WalkRegions(const std::function<bool(CRegionNode*)>& visit) const;

 private:
  bool BuildChildren(CRegionNode* parent, const pugi::xml_node& first, int depth);

  std::string m_strName;
  CDiagramFactory* m_pFactory;
  CDiagramDataRequest* m_pRequests;
  IDiagramHolder* m_pHolder = nullptr;
  IDiagramView* m_pView = nullptr;
  RECT m_rcLayer{};
  std::unique_ptr<CRegionNode> m_pRoot;
  CRegionNode* m_pFocusLeaf = nullptr;
  std::unique_ptr<CDiagramTab> m_pTab;
  std::vector<std::string> m_layoutNames;
  BOOL m_bShown = TRUE;
  std::map<std::string, std::string> m_values;
  // False once the layer is destroyed: a call that dispatched messages (a
  // bar drag, a diagram's menu or box) asks it before touching the layer.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  qx::ThreadChecker m_thread;
};
