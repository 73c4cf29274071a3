#pragma once
// CDiagramViewBase: the window every quote view derives from. A view is a
// child window of its holder dialog and shows one layout at a time (a layer
// of its own layout resolver). The base keeps:
//   - the current layer, the switch between layers and the back history of
//     layout names;
//   - the list of securities the view pages through and the current index;
//   - its sink registration with the market-data engine and its answer to
//     the engine's notices;
//   - painting (double-buffered), sizing, mouse and focus, handed to the
//     current layer;
//   - the virtual operations through which the holder dialog and the views
//     drive a view.
//
// A subclass's CreateView makes the window (CreateViewWindow), switches to
// its first layout and makes its first request; the holder dialog then calls
// ConnectEngine. The holder dialog allocates the view and deletes it after
// the window is gone. UI thread only, no lock.

#include <memory>
#include <string>
#include <vector>

#include "libs/interfaces/code_info.h"
#include "libs/interfaces/keyboard.h"
#include "libs/interfaces/qxfv_engine.h"
#include "libs/interfaces/stock_user_info.h"
#include "libs/platform/thread_checker.h"
#include "libs/platform/wnd.h"
#include "modules/diagram/layout/diagram_view.h"
#include "modules/diagram/layout/layout_resolver.h"

class CDiagramDataRequest;
class CDiagramFactory;
class CDiagramLayer;
class CQXBizDialog;
class ICaptureClient;
class ILinkageParam;
class INetConfig;

// Messages from a view to its holder dialog, which sends them on to its
// parent. 2084: wParam 1 focus gained, 0 lost; lParam the sender's window.
// 2085, 2086: a key press or system key press the view did not use (wParam
// the key, lParam MAKELONG(repeat count, flags)).
constexpr UINT WM_VIEW_FOCUS = 2084;
constexpr UINT WM_VIEW_KEY = 2085;
constexpr UINT WM_VIEW_SYSKEY = 2086;

// Diagram messages the base sends to the current layer.
constexpr int DIAGRAM_MSG_CHART_KIND = 1005;  // {"tech_type": "1" intraday, "2" K-line}
constexpr int DIAGRAM_MSG_MAY_LEAVE = 1007;   // answered with "return" = 1 to refuse

// Notice type the views add to the engine's: its code table changed.
constexpr int32_t FOLVANE_NOTICE_CODE_TABLE = 7;

class CDiagramViewBase : public qx::CWnd, public IFolvaneSink, public IDiagramView {
 public:
  // Looks up "Folvane.QXFVEngine". `factory` and `requests` NULL: the
  // process's own (given to the layers of the view's resolver).
  explicit CDiagramViewBase(CDiagramFactory* factory = nullptr, CDiagramDataRequest* requests = nullptr);
  ~CDiagramViewBase() override;

  // ---- Slots, in order (the holder dialog and the views call these). ----
  // Registers the view's sink with the engine (AddSink(sink, NULL, "", 1)).
  // Views first register their linkage ids with the owner's hub.
  virtual void ConnectEngine();
  // Makes the window and the first layout; the base returns TRUE.
  virtual BOOL CreateView(CQXBizDialog* owner, UINT id, const std::string& layoutName, const CodeInfo* code);
  // Keeps a diagram part that took the mouse (NULL: nothing) and captures
  // the mouse for the view.
  virtual void SetCaptureHolder(ICaptureClient* holder);
  // Tells the kept part once, forgets it and releases the capture.
  virtual void ReleaseCaptureHolder();
  virtual void OnViewActivate(BOOL active);
  // The layer's request for `stock` with the flags, then a redraw at once;
  // nothing without a layer. (1, 1): a new layout or code table; (1, 0): a
  // new security.
  virtual void RequestData(const StockUserInfo* stock, int flag1, int flag2);
  // Replaces the list by copies of `list`; the current index becomes 0.
  virtual void SetStockList(const std::vector<StockUserInfo>& list);
  // The engine's code table changed: the list is resolved again.
  virtual void UpdateStockInfo();
  virtual int GetStockList(std::vector<StockUserInfo>& out);
  // With loadMarket, the list becomes the engine's market of the stock's
  // code type (records with a name); then the first record of the stock's
  // code becomes current (none found: the index stays).
  virtual void SetCurrentStock(const StockUserInfo* stock, BOOL loadMarket);
  // NULL for an empty list or the current index; else the clamped index
  // becomes current and its record is returned.
  virtual StockUserInfo* GoToIndex(int index);
  virtual BOOL SelectIndex(int index, BOOL request);
  virtual BOOL SelectCode(const StockUserInfo* stock, BOOL request);
  // The layout `name` for `stock` (NULL: the current record); list layouts
  // resolve without a security. NULL when it cannot be resolved or the
  // current layer's diagrams refuse to be left; nothing changes then. NULL
  // too when the view was deleted while its diagrams were asked (a box
  // whose loop closed the page): the caller then touches nothing of it.
  virtual CDiagramLayer* SwitchLayout(const std::string& name, const StockUserInfo* stock, BOOL keepHistory);
  virtual BOOL GetKeyboardMode(KeyboardContext* ctx);
  virtual BOOL OnKeyboardCommand(int code, int command);
  virtual BOOL OpenCode(const StockUserInfo* stock);
  // A linkage message from the holder dialog; read only during the call.
  virtual void OnLinkageMsg(ILinkageParam* param);
  virtual void OnFrameNotify4(LPARAM param);
  virtual void OnOpenLayout(ILinkageParam* param);

  // ---- Other operations. ----
  // A copy of the current record; a default one when the index is outside.
  void GetCurrentStock(StockUserInfo& out) const;
  // TRUE when there is a layer and its name is `name` (case-sensitive).
  BOOL IsCurrentLayout(const std::string& name) const;
  // The current layout switched again for the current security (after an
  // account change), then a request (1, 1). FALSE when the view was deleted
  // during the switch.
  BOOL RefreshLayer();
  void PushHistory(const std::string& newName, const std::string& oldName);
  BOOL PopHistory(std::string& out);
  // Every entry of the linkage as a diagram message "diagram_msg_id" to the
  // current layer.
  void ForwardLinkage(ILinkageParam* param);
  // Posts linkage 10001 {"mark_type", "stock_code"} of the current security
  // through the owner dialog; nothing without a security, a valid index or
  // an owner.
  void BroadcastCurrentStock();
  // The list layouts, resolved without a security.
  static BOOL IsListLayout(const std::string& name);

  // The engine looked up at construction; another may be given before
  // ConnectEngine (NULL: none).
  void SetEngine(IQXFVEngine* engine) { m_pEngine = engine; }
  IQXFVEngine* GetEngine() const { return m_pEngine; }
  // What the layers ask of the holder: NULL means the owner dialog itself
  // (answers IsPageShown with TRUE). The holder dialog gives itself.
  void SetDiagramHolder(IDiagramHolder* holder) { m_pHolder = holder; }
  // Turns false when the view is deleted; kept by a caller across a call
  // that may close the page.
  std::shared_ptr<const bool> AliveToken() const { return m_alive; }

  CDiagramLayer* GetLayer() const { return m_pLayer; }
  CQXBizDialog* GetOwnerDialog() const { return m_pOwner; }
  CLayoutResolver& GetResolver() { return m_resolver; }
  const std::vector<StockUserInfo>& GetStocks() const { return m_stocks; }
  int GetCurrentIndex() const { return m_nCurIndex; }
  const std::vector<std::string>& GetHistory() const { return m_history; }
  const std::string& GetChartKind() const { return m_strChartKind; }
  const std::string& GetHomeLayout() const { return m_strHomeLayout; }
  int GetGroup() const { return m_nGroup; }
  intptr_t GetSinkHandle() const { return m_sinkHandle; }
  ICaptureClient* GetCaptureHolder() const { return m_pCaptureHolder; }

  BOOL DestroyWindow() override;

  // IFolvaneSink: notices (types 2, 7 and those CDiagramDataRequest::
  // NeedInit names); data is not the view's.
  int OnNotice(const FolvaneNotice* notice) override;
  int OnData(const void* data, intptr_t handle, int length) override;

  // IDiagramView (what the layers and regions ask of the view).
  HWND GetViewHwnd() override { return m_hWnd; }
  IDiagramHolder* GetHolder() override;
  StockUserInfo* GetCurrentStock() override;
  void SetStockList(const std::vector<StockUserInfo>* list) override;
  int GetStockList(std::vector<StockUserInfo>* out) override;
  BOOL SelectStockAt(int index, BOOL request) override { return SelectIndex(index, request); }
  BOOL SelectStock(const StockUserInfo* stock, BOOL request) override { return SelectCode(stock, request); }
  int SetCaptureClient(ICaptureClient* client) override;
  int ReleaseCaptureClient() override;
  void Repaint(BOOL erase) override;
  HDC GetViewDC() override;
  void ReleaseViewDC(HDC hdc) override;

  // The INetConfig the market-open check reads (looked up once per module
  // from "Cantrel.QuoteConfig"); tests set their own or NULL to look up again.
  static void SetNetConfigForViews(INetConfig* config, BOOL lookedUp);

 protected:
  // Makes the view's window: a child of the owner dialog with `style`
  // (WS_CHILD added), an empty rectangle and control id `id`; keeps the
  // owner. FALSE when the window could not be made.
  BOOL CreateViewWindow(CQXBizDialog* owner, UINT id, DWORD style);
  // Paints the part of the layer that `dc`'s clip box shows through the
  // view's memory context of the client area (directly when none can be
  // made, or when PaintsThroughBackBuffer says so) and copies that part to `dc`.
  virtual void OnDraw(HDC dc);
  // Whether OnDraw paints through the memory context; a view that fills its
  // whole update area on a window kept off screen can draw straight onto
  // the window and save the copy.
  virtual bool PaintsThroughBackBuffer() const { return true; }
  // Redraws now (invalidate, erase, paint).
  void RedrawNow();
  // The market-open reset of the layer, once per view, for notices of the
  // configured quote server type.
  void OnMarketOpen(const FolvaneNotice* notice);

  void OnPaint() override;
  void OnSize(UINT type, int cx, int cy) override;
  // The sink ends with the window, however the window goes (with its
  // parent too), and a kept capture holder is forgotten.
  void OnDestroy() override;
  // Mouse messages; the layer's operations when there is one.
  virtual void OnMouseMove(UINT flags, int x, int y);
  virtual void OnLButtonDown(UINT flags, int x, int y);
  virtual void OnLButtonUp(UINT flags, int x, int y);
  virtual void OnLButtonDblClk(UINT flags, int x, int y);
  virtual void OnRButtonDown(UINT flags, int x, int y);
  // The layer's wheel operation (x, y as the message gives them).
  virtual BOOL OnMouseWheel(UINT flags, short delta, int x, int y);
  virtual void OnSetFocus(HWND previous);
  virtual void OnKillFocus(HWND next);

  LRESULT OnMouseMoveMsg(WPARAM wParam, LPARAM lParam);
  LRESULT OnLButtonDownMsg(WPARAM wParam, LPARAM lParam);
  LRESULT OnLButtonUpMsg(WPARAM wParam, LPARAM lParam);
  LRESULT OnLButtonDblClkMsg(WPARAM wParam, LPARAM lParam);
  LRESULT OnRButtonDownMsg(WPARAM wParam, LPARAM lParam);
  LRESULT OnMouseWheelMsg(WPARAM wParam, LPARAM lParam);
  LRESULT OnEraseBkgndMsg(WPARAM wParam, LPARAM lParam);
  LRESULT OnMouseActivateMsg(WPARAM wParam, LPARAM lParam);
  LRESULT OnSetFocusMsg(WPARAM wParam, LPARAM lParam);
  LRESULT OnKillFocusMsg(WPARAM wParam, LPARAM lParam);
  QX_DECLARE_MESSAGE_MAP()

 protected:
  // The owner dialog seen as the layers' holder.
  class COwnerHolder : public IDiagramHolder {
   public:
    explicit COwnerHolder(CDiagramViewBase* view) : m_pView(view) {}
    HWND GetHolderHwnd() override;
    BOOL IsPageShown() override { return TRUE; }
    int SendLinkageMsg(int msgId, ILinkageParam* param) override;
    int PostLinkageMsg(int msgId, ILinkageParam* param) override;
    IMainWnd* GetMainWnd() override;
    IBizOwner* GetOwner() override;

   private:
    CDiagramViewBase* m_pView;
  };

  ICaptureClient* m_pCaptureHolder = nullptr;  // borrowed from a diagram
  CDiagramLayer* m_pLayer = nullptr;           // the resolver's
  CQXBizDialog* m_pOwner = nullptr;            // borrowed
  IQXFVEngine* m_pEngine = nullptr;            // borrowed host object
  intptr_t m_sinkHandle = 0;                   // 0: none
  CLayoutResolver m_resolver;
  std::vector<StockUserInfo> m_stocks;
  int m_nCurIndex = -1;
  std::vector<std::string> m_history;  // oldest first
  std::string m_strChartKind = "FenShiChart";
  std::string m_strHomeLayout;
  int m_nGroup = -1;
  int m_nLastWidth = -1;
  int m_nLastHeight = -1;
  BOOL m_bMarketOpenReset = FALSE;
  IDiagramHolder* m_pHolder = nullptr;  // borrowed; NULL: m_ownerHolder
  COwnerHolder m_ownerHolder{this};
  // False once the view is deleted: asked after a diagram's answer, whose
  // box or menu loop may have closed the page (the view goes with it).
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  qx::ThreadChecker m_thread;  // the views' public calls

 private:
  // The memory context that paints go through, kept between paints (with
  // its text layouts) and remade when the client size changes.
  bool EnsureBackBuffer(HDC dc, int width, int height);
  void ReleaseBackBuffer();
  HDC m_backDc = nullptr;
  HBITMAP m_backBitmap = nullptr;
  HGDIOBJ m_backOld = nullptr;
  SIZE m_backSize{0, 0};
};
