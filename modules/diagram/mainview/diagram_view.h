#pragma once
// CDiagramView: the quote view of the terminal's main quote page
// ("quote_diagram"), made by the holder dialog for "DiagramView". On top of
// the view base it gives the user the keys (arrows, pages, F1-F10, Enter,
// Esc and "`" for a quick buy), the wheel, the keyboard wizard's commands,
// paging through its list of securities, going back through the layouts
// seen and telling the page's other windows which security is on display;
// the rest of the terminal drives it with linkage messages (the menu
// commands, the quote tool bar and its web buttons, other windows) and
// prints it through the host's print frame.
//
// Host objects are looked up by name and borrowed; each may be missing,
// which turns the feature that needs it off. A quick buy at the price acts
// only on a price the market-data engine filled. UI thread only.

#include <string>

#include "libs/interfaces/main_interface.h"
#include "modules/diagram/mainview/main_view_rules.h"
#include "modules/diagram/views/diagram_view_base.h"

class IMainWnd;
class ISystemConfig;
class IToolBar;

class CDiagramView : public CDiagramViewBase, public IPrintFrameNotify {
 public:
  // `factory` and `requests` NULL: the process's own.
  explicit CDiagramView(CDiagramFactory* factory = nullptr, CDiagramDataRequest* requests = nullptr);
  ~CDiagramView() override;

  // The linkage ids the view registers with its owner's hub, in order.
  static const int kLinkageIds[19];

  // ---- View slots. ----
  void ConnectEngine() override;
  BOOL CreateView(CQXBizDialog* owner, UINT id, const std::string& layoutName, const CodeInfo* code) override;
  void OnViewActivate(BOOL active) override;
  void SetStockList(const std::vector<StockUserInfo>& list) override;
  void SetCurrentStock(const StockUserInfo* stock, BOOL loadMarket) override;
  StockUserInfo* GoToIndex(int index) override;
  BOOL SelectIndex(int index, BOOL request) override;
  BOOL SelectCode(const StockUserInfo* stock, BOOL request) override;
  CDiagramLayer* SwitchLayout(const std::string& name, const StockUserInfo* stock, BOOL keepHistory) override;
  BOOL GetKeyboardMode(KeyboardContext* ctx) override;
  BOOL OnKeyboardCommand(int code, int command) override;
  BOOL OpenCode(const StockUserInfo* stock) override;
  void OnLinkageMsg(ILinkageParam* param) override;
  void OnOpenLayout(ILinkageParam* param) override;

  // Typed double-byte characters: the middle dot buys at the price.
  BOOL PreTranslateMessage(MSG* msg) override;

  // IPrintFrameNotify: the current layout drawn for printing, laid out
  // over the page (one page per sheet) and laid out again for the window
  // afterwards.
  void Draw(HDC dc) override;

  // ---- What the keys, commands and linkages do. ----
  // Takes the selection of a list layout over; TRUE when the view then has
  // a current security.
  BOOL SyncSelection();
  void RunKeyboardCommand(int command);
  void OnPrevious(int n);
  void OnNext(int n);
  void OnBack();
  void OnEnter();
  void ToggleDealDetail();
  void TogglePriceBook();
  void ToggleChart();
  BOOL OpenSelfSelected();
  void OpenF10();
  void OpenIndexQuote(int command);
  void OpenHKStockConnect();
  void OpenBlockMonitor(int command);
  void OpenShareIndexMonitor(int command);
  void NextRelatedStock();
  void OpenGeneralSort(int type);
  // Quick buy at the current record's price; nothing without a security or
  // without a price the engine filled.
  void QuickBuyAtPrice();
  // Linkage 1004: the quote tool bar's command "toolbar_id".
  void OnToolbarCommand(ILinkageParam* param);
  // Brings the page "quote_diagram" to the front when it is not active.
  void ShowQuotePage();

 protected:
  // A window's surface is kept off screen until the window is shown, and the
  // view fills all of its update area before the layer draws, so a back
  // buffer would only add a copy of the painted area (8 MB at 1920 x 1080)
  // to every paint: the view draws straight onto the window's context.
  bool PaintsThroughBackBuffer() const override { return false; }
  BOOL OnMouseWheel(UINT flags, short delta, int x, int y) override;
  void OnKillFocus(HWND next) override;
  LRESULT OnKeyDownMsg(WPARAM wParam, LPARAM lParam);
  LRESULT OnSysKeyDownMsg(WPARAM wParam, LPARAM lParam);
  QX_DECLARE_MESSAGE_MAP()

 private:
  friend struct CDiagramViewToolbar;  // the tool bar's command table
  // OnPrevious and OnNext: n securities back or on through the list (a
  // security of another type, flags or kind switches the layout first).
  void StepStock(int n, bool forward);
  // The layer of `name`: the current one when it is on display, else a
  // switch to it (keeping history); NULL when the switch failed.
  CDiagramLayer* LayerFor(const std::string& name);
  // Opening a chart-like layout from the tool bar: nothing when it is on
  // display or there is no security; else the switch and, when it
  // succeeded, a request. TRUE when the layout is then on display.
  BOOL OpenFromToolbar(const std::string& name);
  // Switch with history and, when it succeeded, a request for the current
  // record.
  BOOL SwitchAndRequest(const std::string& name);
  void ToggleDetail(const std::string& detailLayout);
  // The layout's "Chartwell" value's chart type (low four bits).
  int ChartwellKind() const;
  void SendLayerMsg(int msgId, std::initializer_list<std::pair<const char*, std::string>> values);
  void PrintCommand(ILinkageParam* param);
  void OpenStockFromLinkage(ILinkageParam* param);
  void WebButton(ILinkageParam* param);
  void HelpOnline();
  void RegisterLinkageIds(bool add);
  IMainWnd* OwnerMainWnd() const;

  IToolBar* m_pMenuToolBar = nullptr;        // "SeavoMenuBar.ToolBar", borrowed
  IMainInterface* m_pTools = nullptr;        // "SeavoTools.MainInterface", borrowed
  ISystemConfig* m_pSystemConfig = nullptr;  // of "Cantrel.QuoteConfig", borrowed
  CMiddleDotDetector m_middleDot;            // pending lead byte of a typed character
  bool m_bRegistered = false;                // linkage ids registered with the hub
};
