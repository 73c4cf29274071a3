#pragma once
// One region of a parsed layout: a split region with two children and a
// separator bar between them, or a leaf with its diagrams (one active) and
// an optional tab bar. The layer (CDiagramLayer) builds the tree, owns the
// root, and drives it; every node owns its children. Diagrams reach their
// region through IRegionNode.
//
// UI thread only. The bar drag runs a local message loop; a node destroyed
// while it runs is noticed (m_alive) and left alone.

#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "libs/interfaces/region_node.h"
#include "libs/linkage/draw_base_param.h"
#include "libs/platform/thread_checker.h"
#include "modules/diagram/layout/diagram_tab.h"
#include "modules/diagram/layout/region_split.h"

class CDiagramLayer;
class IDiagram;
class IDiagramView;

// One "Diagram" of a leaf.
struct CDiagramInfo {
  std::string m_strCaption;
  std::string m_strLocation;       // "Module.Class"
  int m_nMerger = 0;               // 1: fills its layer while active
  IDiagram* m_pDiagram = nullptr;  // NULL when it could not be made (an empty tab)
  CDrawBaseParam m_params;         // handed to the diagram
};

// Hit kinds of HitTest.
enum RegionHit {
  REGION_HIT_NONE = -1,
  REGION_HIT_OTHER_BAR = 0,
  REGION_HIT_STACKED_BAR = 1,
  REGION_HIT_SIDE_BAR = 2,
  REGION_HIT_AREA = 3,
  REGION_HIT_TAB = 4,
};

// The bar image a split shows now.
enum class RegionBarImage { None, HorSeparator, VerSeparator, HorBackground, VerBackground };

class CRegionNode : public IRegionNode, public IDiagramTabNotify {
 public:
  CRegionNode(CDiagramLayer* layer, IDiagramView* view, CRegionNode* parent);
  virtual ~CRegionNode();
  CRegionNode(const CRegionNode&) = delete;
  CRegionNode& operator=(const CRegionNode&) = delete;

  // Reads the attributes and diagrams of a "Node" element (an empty element
  // fails). Diagrams are made through the layer's factory.
  BOOL ParseNode(const pugi::xml_node& element);
  // Reads "fix" and "click_hide" of the root's "rootNode".
  void ParseRootAttributes(const pugi::xml_node& element);
  // Places the region at (x, y, w, h) and its children (negative sizes are 0).
  void LayoutNode(int x, int y, int w, int h);
  // Places the tab bar and the diagrams in the rectangle.
  void SetRect(const RECT& rect);
  int HitTest(POINT point) const;

  BOOL OnMouseMove(UINT flags, POINT point);
  // A leaf passes the press on; a split node runs the bar drag and returns
  // TRUE (the layer lays out again).
  BOOL OnLButtonDown(UINT flags, POINT point);
  BOOL OnLButtonUp(UINT flags, POINT point);
  BOOL OnLButtonDblClk(UINT flags, POINT point);
  BOOL OnRButtonDown(UINT flags, POINT point);
  // Key, wheel and command forwarders to the active diagram: TRUE (or the
  // diagram's non-zero answer) when it handled it.
  BOOL ForwardKeyDown(UINT key, UINT repeat, UINT flags);
  BOOL ForwardMouseWheel(UINT flags, short delta, int x, int y);
  int ForwardBizCommand(int code, LPARAM param);
  BOOL GetSelectedStocks(StockUserInfo* stock, std::vector<StockUserInfo>* list);
  void Draw(HDC hdc);
  void DrawAfter(HDC hdc);
  void DrawPrint(HDC hdc);

  bool IsSplit() const { return m_pFirst && m_pSecond; }
  bool IsLeaf() const { return !m_pFirst && !m_pSecond; }
  // Whether keys reach this leaf with the layer's focus as it is.
  bool AcceptsKeys() const;
  // The active diagram, NULL when none (or an empty tab).
  IDiagram* GetActiveDiagram() const;
  void SetChild(bool first, std::unique_ptr<CRegionNode> child);
  CRegionNode* GetFirst() const { return m_pFirst.get(); }
  CRegionNode* GetSecond() const { return m_pSecond.get(); }
  CRegionNode* GetParent() const { return m_pParent; }

  // IRegionNode.
  std::string* GetLayerName(std::string* out) override;
  HWND GetViewHwnd() override;
  BOOL SetText(const std::string& text) override;
  BOOL SetMerged(IDiagram* diagram, BOOL on) override;
  BOOL Invalidate(const RECT* rect, BOOL erase) override;
  BOOL SetCursor(LPCSTR cursorId) override;
  BOOL SetLayerValue(const std::string& key, const std::string& value) override;
  IRequestCollector* NewRequestCollector() override;
  BOOL SubmitRequests(IRequestCollector* collector, IDiagram* diagram, int resetFirst) override;
  void SendDiagramMsg(int msgId, void* param) override;
  void SendLinkage(int msgId, IDrawBaseParam* values, const std::string& pageName, int reserved,
                   const std::string& owner, BOOL show) override;
  void PostLinkage(int msgId, IDrawBaseParam* values, const std::string& pageName, int reserved,
                   const std::string& owner, BOOL show) override;
  IBizOwnerHub* GetOwnerHub() override;
  void SetStockList(const std::vector<StockUserInfo>* list) override;
  int GetStockList(std::vector<StockUserInfo>* out) override;
  BOOL SelectStockAt(int index, BOOL request) override;
  BOOL SelectStock(const StockUserInfo* stock, BOOL request) override;
  int SetCapture(ICaptureClient* client) override;
  int ReleaseCapture() override;
  void ShowBar(BOOL show) override;

  // IDiagramTabNotify: the leaf's tab bar switched diagrams.
  int OnTabChange(const int* newIndex, const int* oldIndex) override;

  // Layer operations over a leaf's diagrams.
  void ActivateDiagrams(BOOL shown);
  void RestoreActiveTab();
  void AttachDiagrams(bool withParams);
  void ForEachDiagram(void (*call)(IDiagram*, void*), void* context);

  // Attributes (read by the layer and tests).
  char m_cLocation = 0;  // 'T', 'B', 'L', 'R' (upper case), 0 for none
  SplitShare m_share;
  RECT m_rcRegion{};
  RECT m_rcBar{};
  int m_nFix = 0;
  char m_cBarState = 'N';
  char m_cHiddenSide = 'N';
  RegionBarImage m_barImage = RegionBarImage::None;
  char m_cSavedBarState = 'N';
  char m_cSavedHiddenSide = 'N';
  RegionBarImage m_savedBarImage = RegionBarImage::None;
  CDiagramInfo* m_pMerged = nullptr;  // see IRegionNode::SetMerged
  CDiagramTab m_tab;
  RECT m_rcDiagram{};
  std::vector<std::unique_ptr<CDiagramInfo>> m_diagrams;
  int m_nActiveIndex = 0;
  int m_nLayoutIndex = 0;
  BOOL m_bShown = TRUE;
  int m_nOnKey = 0;
  std::string m_strBoardName;

 private:
  bool HasTabBar() const { return m_tab.Position() >= 1 && m_tab.Position() <= 5; }
  CDiagramInfo* ActiveInfo() const;
  bool Stacked() const;
  RegionBarImage ImageForState(char state) const;
  void SetBarCursor();
  void RunBarDrag(POINT press);
  void DrawDragLine(HDC hdc, bool vertical, int offset);
  void Linkage(bool post, int msgId, IDrawBaseParam* values, const std::string& pageName,
               const std::string& owner, BOOL show);
  void MakeDiagram(std::unique_ptr<CDiagramInfo> info, bool shared);

  CDiagramLayer* m_pLayer;  // owner
  IDiagramView* m_pView;    // borrowed, may be NULL
  CRegionNode* m_pParent;   // NULL for the root
  std::unique_ptr<CRegionNode> m_pFirst;
  std::unique_ptr<CRegionNode> m_pSecond;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);  // false once destroyed
  qx::ThreadChecker m_thread;
};

// The drag line's pen (the host's colour item for it); PS_SOLID, 1, white
// until the holder sets it.
void SetRegionDragPen(int style, int width, COLORREF color);
