/*
 * Runs a dialog page that shows diagrams in one of two ways: through a registered view object, or
 * through its own display of a layout or a plain row of diagrams. The page parameters decide
 * which, once, at OnBizInit; after that commands, keys, linkage and account changes go to the view
 * if there is one, while sizing and painting also serve the dialog's own display. The view, the
 * resolver and the diagram list are dropped in OnDestroy and again in the destructor, so dropping
 * has to stay harmless when repeated. Handlers expect to run on the dialog's thread.
 */
#include "modules/diagram/dlg_grivan.h"

#include <cstring>

#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/common/text_utils.h"
#include "libs/interfaces/diagram.h"
#include "libs/interfaces/linkage.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/interfaces/quote_config.h"
#include "libs/interfaces/stock_user_info.h"
#include "libs/interfaces/system_config.h"
#include "libs/interfaces/trade_core.h"
#include "libs/linkage/draw_base_param.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/keys.h"
#include "libs/platform/message.h"
#include "libs/platform/message_object.h"
#include "libs/platform/msgbox.h"
#include "libs/platform/window.h"
#include "modules/diagram/core/diagram_data_request.h"
#include "modules/diagram/core/diagram_factory.h"
#include "modules/diagram/grivan_app.h"
#include "modules/diagram/layout/code_info.h"
#include "modules/diagram/layout/layout_resolver.h"
#include "modules/diagram/views/diagram_view_base.h"

namespace {

constexpr COLORREF kBackground = RGB(0, 0, 0);
constexpr char kPublicOwner[] = "public_owner";

// The six view classes, by exact name, with their makers (NULL: not built
// into the module).
struct ViewClass {
  const char* name;
  CDlgGrivan::ViewMaker maker;
};
// The names are fixed, but the makers are filled in at run time by RegisterViewClass. A maker must
// be in place before a dialog's OnBizInit, because that is when it is read.
ViewClass g_viewClasses[] = {
    {"DiagramView", nullptr},     {"DiagramPopView", nullptr}, {"DiagramTradeView", nullptr},
    {"DiagramDockView", nullptr}, {"DiagramoMQView", nullptr}, {"DiagramSingleView", nullptr},
};

ViewClass* FindViewClass(const std::string& name) {
  for (ViewClass& entry : g_viewClasses) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

// Shared by all dialogs of the module and changed without a lock.
UINT g_nextViewId = 1000;

}  // namespace

BOOL CDlgGrivan::RegisterViewClass(const std::string& name, ViewMaker maker) {
  ViewClass* entry = FindViewClass(name);
  // An unknown name is refused, not added. A null maker for a known name is accepted and puts the
  // class back to "not built".
  if (entry == nullptr) return FALSE;
  entry->maker = maker;
  return TRUE;
}

BOOL CDlgGrivan::IsViewClassName(const std::string& name) {
  // TRUE also for a class that has no maker yet.
  return FindViewClass(name) != nullptr ? TRUE : FALSE;
}

UINT CDlgGrivan::PeekNextViewId() {
  return g_nextViewId;
}

void CDlgGrivan::ResetViewIds(UINT first) {
  g_nextViewId = first;
}

CDlgGrivan::CDlgGrivan(BOOL autoDelete) : CQXBizDialog(kTemplateId, nullptr, autoDelete) {}

// The alive flag goes false first: OnBizShowInfo may still be waiting in its message box further
// up the stack, and it reads its own copy of the flag when the box closes.
CDlgGrivan::~CDlgGrivan() {
  *m_alive = false;
  DropView();
  DropDiagrams();
  // The manager was given a pointer to this dialog in OnBizInit, so it must be taken back before
  // the object is gone.
  if (m_pAccountManager != nullptr) m_pAccountManager->RemoveAccountChangeSink(this);
}

QX_BEGIN_MESSAGE_MAP(CDlgGrivan, CQXBizDialog)
QX_ON_MESSAGE(WM_ERASEBKGND, &CDlgGrivan::OnEraseBkgndMsg)
QX_ON_MESSAGE(WM_VIEW_FOCUS, &CDlgGrivan::OnViewFocusMsg)
QX_ON_MESSAGE(WM_VIEW_KEY, &CDlgGrivan::OnViewKeyMsg)
QX_ON_MESSAGE(WM_VIEW_SYSKEY, &CDlgGrivan::OnViewSysKeyMsg)
QX_END_MESSAGE_MAP()

BOOL CDlgGrivan::OnInitDialog() {
  CQXBizDialog::OnInitDialog();
  GetGrivanApp().AddWindow(m_hWnd);
  return TRUE;
}

BOOL CDlgGrivan::OnBizInit() {
  QX_CHECK_THREAD(m_thread);
  // Optional: without this object or its manager the page still opens, and OnAccountChanged
  // returns at once.
  if (auto* brandix = HostGetObjectAs<IBrandixObj>("Brandix.BrandixObj")) {
    m_pAccountManager = brandix->GetAccountManager();
    if (m_pAccountManager != nullptr) m_pAccountManager->AddAccountChangeSink(this);
  }
  CreateViewFromParams();
  return CQXBizDialog::OnBizInit();
}

void CDlgGrivan::CreateViewFromParams() {
  // Whatever display already exists is kept; a second call would otherwise build another on top of
  // it.
  if (m_pView || m_pResolver || !m_diagrams.empty()) return;
  // The default "\x01" tells a missing key from an empty one. With no ViewClassName the result is
  // "\x01" and named is false, so the dialog's own display is used; with ViewClassName present but
  // empty, named is true, no entry matches and the window stays empty.
  const bool named = m_pParams != nullptr && m_pParams->GetString("ViewClassName", "\x01") != "\x01";
  m_strViewClassName = m_pParams != nullptr ? m_pParams->GetString("ViewClassName", "") : std::string();
  const std::string layout = m_pParams != nullptr ? m_pParams->GetString("LayoutName", "") : std::string();
  ViewClass* entry = FindViewClass(m_strViewClassName);
  if (named && entry == nullptr) {
    QXLOG(LOG_LEVEL_ERROR, "no view class <%s>: the window stays empty", m_strViewClassName.c_str());
    return;
  }
  if (entry == nullptr || entry->maker == nullptr) {
    // No class asked for, or one not built yet: the dialog's own display.
    if (named)
      QXLOG(LOG_LEVEL_INFO, "view class <%s> not built: the layout is shown without it",
            m_strViewClassName.c_str());
    if (!layout.empty()) {
      ShowLayout(layout);
    } else {
      ShowDiagrams();
    }
    return;
  }
  CodeInfo code;
  bool hasCode = false;
  // m_pParams cannot be null here: without it the class name is empty, no entry matches and the
  // function has already returned.
  const std::string text = m_pParams->GetString("Code", "");
  const int type = m_pParams->GetInt("Type", -1);
  // Both values are needed. "600101" without a Type leaves type at -1, and the view is created
  // with a null code.
  if (!text.empty() && type != -1) {
    TextToCodeInfo(static_cast<WORD>(type), text.c_str(), code);
    hasCode = true;
  }
  std::unique_ptr<CDiagramViewBase> view(entry->maker());
  // The id is used up even if the maker returns null or CreateView fails, so a failed attempt
  // leaves a gap in the numbers and never a repeat.
  const UINT id = g_nextViewId++;
  if (!view) return;
  // Set before CreateView so that the view already has its pane while its window is being made.
  view->SetDiagramHolder(&m_pane);
  // On failure the local pointer destroys the view and m_pView stays null, which the handlers
  // below take as "no view".
  if (!view->CreateView(this, id, layout, hasCode ? &code : nullptr)) {
    QXLOG(LOG_LEVEL_ERROR, "view <%s> could not be made", m_strViewClassName.c_str());
    return;
  }
  // Stored before SizeView and ConnectEngine: SizeView works on m_pView, and so does any handler
  // that runs while the engine is being connected.
  m_pView = std::move(view);
  SizeView();
  m_pView->ConnectEngine();
  if (m_pView && m_pView->m_hWnd != nullptr) ::SetFocus(m_pView->m_hWnd);
}

void CDlgGrivan::DropView() {
  // The view's window goes with the view, which ends its sink.
  m_pView.reset();
}

void CDlgGrivan::SizeView() {
  // OnSize can arrive before the view exists or after it was dropped; both end here.
  if (m_hWnd == nullptr || !m_pView || m_pView->m_hWnd == nullptr) return;
  RECT client{};
  GetClientRect(&client);
  // SWP_NOMOVE makes the two zeros ignored: only the size changes, not the position.
  m_pView->SetWindowPos(nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CDlgGrivan::Stamp(ILinkageParam* param) {
  if (param == nullptr) return;
  param->SetValue("view_from", m_strViewClassName);
  // Group -1 stands for a dialog without a view.
  param->SetValue("view_group", std::to_string(m_pView ? m_pView->GetGroup() : -1));
}

int CDlgGrivan::SendLinkageMsg(int msgId, ILinkageParam* param) {
  QX_CHECK_THREAD(m_thread);
  // Stamped before the base class gets the message, so that receivers find the sender's view class
  // and group in it.
  Stamp(param);
  return CQXBizDialog::SendLinkageMsg(msgId, param);
}

int CDlgGrivan::PostLinkageMsg(int msgId, ILinkageParam* param) {
  QX_CHECK_THREAD(m_thread);
  Stamp(param);
  return CQXBizDialog::PostLinkageMsg(msgId, param);
}

BOOL CDlgGrivan::OnBizShowInfo() {
  QX_CHECK_THREAD(m_thread);
  CDiagramLayer* layer = GetLayer();
  // Copied into a string of its own, because the layer may be gone while the box is still showing
  // the name.
  const std::string name = layer != nullptr ? layer->GetName() : std::string();
  // A shared copy keeps the flag itself alive after the dialog is deleted; reading m_alive after
  // the box would touch a dead object.
  const std::shared_ptr<bool> alive = m_alive;
  MessageBoxA(m_hWnd, name.c_str(), "", MB_OK);
  // The box's loop dispatches anything: the page may have closed meanwhile.
  if (*alive && m_pView && m_pView->m_hWnd != nullptr) ::SetFocus(m_pView->m_hWnd);
  return TRUE;
}

void CDlgGrivan::OnBizActivate(BOOL active) {
  QX_CHECK_THREAD(m_thread);
  if (m_pView) m_pView->OnViewActivate(active);
}

void CDlgGrivan::OnBizFrameNotify4(LPARAM param) {
  QX_CHECK_THREAD(m_thread);
  if (m_pView) m_pView->OnFrameNotify4(param);
}

void CDlgGrivan::OnBizSetFocus() {
  QX_CHECK_THREAD(m_thread);
  if (m_hWnd != nullptr) ::SetFocus(m_hWnd);
}

BOOL CDlgGrivan::OnLinkageMsg(ILinkageParam* param) {
  QX_CHECK_THREAD(m_thread);
  if (!m_pView || m_pView->m_hWnd == nullptr || !::IsWindow(m_pView->m_hWnd)) return FALSE;
  m_pView->OnLinkageMsg(param);
  return TRUE;
}

void CDlgGrivan::OnBizCommandDefault(LPARAM param) {
  QX_CHECK_THREAD(m_thread);
  if (!m_pView) return;
  // The number is looked up among the security records handed over, not simply cast to a pointer.
  // A value that is not found gives null and is logged and dropped.
  const auto* stock =
      static_cast<const StockUserInfo*>(MessageObjectFind(MESSAGE_OBJECT_STOCK_RECORD, param));
  if (stock == nullptr) {
    QXLOG(LOG_LEVEL_ERROR, "command 4096 with %lld, which is no security record handed over: refused",
          static_cast<long long>(param));
    return;
  }
  m_pView->OpenCode(stock);
}

BOOL CDlgGrivan::OnBizCommand(UINT code, LPARAM param) {
  QX_CHECK_THREAD(m_thread);
  if (!m_pView) return FALSE;
  return m_pView->OnKeyboardCommand(static_cast<int>(code), static_cast<int>(param));
}

BOOL CDlgGrivan::GetKeyboardContext(KeyboardContext* context) {
  QX_CHECK_THREAD(m_thread);
  if (!m_pView) return FALSE;
  return m_pView->GetKeyboardMode(context);
}

BOOL CDlgGrivan::PreTranslateMessage(MSG* msg) {
  QX_CHECK_THREAD(m_thread);
  if (msg == nullptr) return FALSE;
  // GetKeyboardMode comes last in the condition because it fills m_keyboardContext, which
  // TranslateKey uses right after. If the view declines or the key is not consumed, the message
  // goes on to the checks below.
  if (m_pKeyBoard != nullptr && m_pKeyBoard->IsKeyMessage(msg->message) && m_pView &&
      m_pView->GetKeyboardMode(&m_keyboardContext)) {
    if (m_pKeyBoard->TranslateKey(msg, &m_keyboardContext)) return TRUE;
  }
  if (msg->message == WM_KEYDOWN) {
    switch (msg->wParam) {
      case VK_TAB:
      case VK_RETURN:
      case VK_ESCAPE:
      case VK_LEFT:
      case VK_UP:
      case VK_RIGHT:
      case VK_DOWN:
        // To the focused view, not to the dialog's navigation.
        ::TranslateMessage(msg);
        ::DispatchMessageA(msg);
        // TRUE tells the message loop that the message is done; it was dispatched just above and
        // must not be dispatched a second time.
        return TRUE;
      default:
        break;
    }
  }
  return CQXBizDialog::PreTranslateMessage(msg);
}

BOOL CDlgGrivan::IsPageActive() {
  QX_CHECK_THREAD(m_thread);
  if (!m_pView) return FALSE;
  const std::string& name = m_strViewClassName;
  // These two do not depend on a main window page: they count as active as long as the view
  // exists.
  if (name == "DiagramPopView" || name == "DiagramSingleView") return TRUE;
  IMainWnd* main = CQXBizDialog::GetMainWnd();
  if (main == nullptr) return FALSE;
  if (name == "DiagramoMQView") return main->IsPageActive("oMQ", kPublicOwner);
  if (name == "DiagramView") return main->IsPageActive("quote_diagram", kPublicOwner);
  if (name == "DiagramTradeView") {
    // The trade page's name comes from the configuration. If that cannot be reached, the main
    // window is asked about an empty name.
    auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig");
    ISystemConfig* system = config != nullptr ? config->GetSystemConfig() : nullptr;
    const std::string page = system != nullptr ? system->GetTradePageName() : std::string();
    return main->IsPageActive(page.c_str(), kPublicOwner);
  }
  // Reached by DiagramDockView, which has no page to ask about.
  return FALSE;
}

void CDlgGrivan::OnAccountChanged(IBrandixAccount* account) {
  QX_CHECK_THREAD(m_thread);
  if (m_pAccountManager == nullptr) return;
  // The Hong Kong Level-2 account is judged by its own state and kept apart from the other. For
  // any other account, or null, the manager's Level-2 account is looked up instead.
  if (account != nullptr && account->GetAccountType() == ACCOUNT_HK_LEVEL2) {
    // The Hong Kong Level-2 layouts depend on the account being logged in
    // and valid: a change of that state, either way, refreshes the view.
    const int state = account->IsLoggedIn() && account->IsValid() ? 1 : 2;
    if (m_pView && state != m_nHkLevel2State) {
      // Kept first: the refresh may close the page (a diagram's box).
      m_nHkLevel2State = state;
      m_pView->RefreshLayer();
    }
    return;
  }
  IBrandixAccount* level2 = m_pAccountManager->GetAccount(ACCOUNT_LEVEL2);
  if (level2 == nullptr) return;
  // 1 means logged in and valid, 2 means anything else. Going from 1 to 2 refreshes once; further
  // notices that still give 2 do nothing.
  const int state = level2->IsLoggedIn() && level2->IsValid() ? 1 : 2;
  // Without a view the state is not stored, so the difference is still there to act on at the
  // first notice after a view exists.
  if (m_pView && state != m_nLevel2State) {
    // Kept first: the refresh may close the page (a diagram's box).
    m_nLevel2State = state;
    m_pView->RefreshLayer();
  }
}

void CDlgGrivan::SetCode(StockUserInfo* stock) {
  QX_CHECK_THREAD(m_thread);
  // The view is told the security before the data for it is requested. Without a view only a
  // layout follows the change; plain diagrams from "Diagrams" have no layer and are left alone.
  if (m_pView) {
    m_pView->SetCurrentStock(stock, TRUE);
    m_pView->RequestData(stock, 1, 0);
    return;
  }
  if (!m_pLayer) return;
  m_pLayer->GetRequestData(stock, TRUE, FALSE);
  if (m_hWnd) Invalidate(FALSE);
}

CDiagramLayer* CDlgGrivan::GetLayer() const {
  QX_CHECK_THREAD(m_thread);
  return m_pView ? m_pView->GetLayer() : m_pLayer;
}

LRESULT CDlgGrivan::OnEraseBkgndMsg(WPARAM, LPARAM) {
  // Reports the background as already erased, so Windows does not clear it before OnPaint and
  // cause flicker.
  return TRUE;
}

LRESULT CDlgGrivan::OnViewFocusMsg(WPARAM wParam, LPARAM) {
  // lParam is replaced by this dialog's own window, so the parent sees which page got the focus.
  // The two key messages below pass on both values unchanged.
  if (HWND parent = ::GetParent(m_hWnd)) {
    ::SendMessageA(parent, WM_VIEW_FOCUS, wParam, reinterpret_cast<LPARAM>(m_hWnd));
  }
  return 0;
}

LRESULT CDlgGrivan::OnViewKeyMsg(WPARAM wParam, LPARAM lParam) {
  if (HWND parent = ::GetParent(m_hWnd)) ::SendMessageA(parent, WM_VIEW_KEY, wParam, lParam);
  return 0;
}

LRESULT CDlgGrivan::OnViewSysKeyMsg(WPARAM wParam, LPARAM lParam) {
  if (HWND parent = ::GetParent(m_hWnd)) ::SendMessageA(parent, WM_VIEW_SYSKEY, wParam, lParam);
  return 0;
}

// ---- The dialog's own display ----

void CDlgGrivan::ShowDiagrams() {
  CDiagramFactory* factory = CDiagramFactory::Instance();
  CDiagramDataRequest* dataRequest = CDiagramDataRequest::Instance();
  std::vector<std::string> locations;
  // A comma-separated list of factory locations, such as "DiagFull.Alpha,DiagBare.Beta". An entry
  // that cannot be made is skipped and the rest still appear.
  if (m_pParams) SplitString(m_pParams->GetString("Diagrams", ""), ",", locations);
  for (const std::string& location : locations) {
    int created = 0;
    // FALSE asks for an instance of the dialog's own, so its release does not depend on other
    // holders.
    IDiagram* diagram = factory ? factory->CreateDiagram(location, FALSE, &created) : nullptr;
    if (!diagram) continue;
    CDrawBaseParam params;
    diagram->SetName("WndGrivan:" + location);
    if (!diagram->Create(&params)) {
      // The diagram is not in m_diagrams yet, so DropDiagrams would never give this hold back.
      factory->ReleaseDiagram(diagram);
      continue;
    }
    // Listed whether or not the subscription below succeeds, so that DropDiagrams releases it in
    // either case.
    m_diagrams.push_back(diagram);
    if (dataRequest && dataRequest->RegisterSubscription(diagram))
      dataRequest->Submit(diagram, nullptr, TRUE, FALSE);
  }
  LayOut();
}

// The layout for the security of "Code" and "Type"; without both, the
// resolver takes the public layout of the name.
void CDlgGrivan::ShowLayout(const std::string& layoutName) {
  if (m_pResolver) return;
  CodeInfo code;
  // m_pParams is set here, since the layout name that led to this call was read from it.
  const std::string text = m_pParams->GetString("Code", "");
  const int type = m_pParams->GetInt("Type", -1);
  if (!text.empty() && type != -1) TextToCodeInfo(static_cast<WORD>(type), text.c_str(), code);
  m_pResolver = std::make_unique<CLayoutResolver>(&m_pane);
  m_pLayer = m_pResolver->GetLayer(layoutName, &code);
  // The resolver stays even when it finds no layer, so a later call does not try again.
  if (!m_pLayer) return;
  m_pLayer->SetHolder(&m_pane);
  m_pLayer->GetRequestData(nullptr, TRUE, FALSE);
  LayOut();
}

void CDlgGrivan::DropDiagrams() {
  // The layer's regions release their diagrams and subscriptions.
  m_pLayer = nullptr;
  // m_pLayer came from this resolver and is cleared first, so nothing can draw or lay out through
  // it while the resolver goes.
  m_pResolver.reset();
  CDiagramFactory* factory = CDiagramFactory::Instance();
  CDiagramDataRequest* dataRequest = CDiagramDataRequest::Instance();
  for (IDiagram* diagram : m_diagrams) {
    // Must come before the release: giving back the only hold on an owned diagram destroys it, and
    // the pointer would then be dead.
    if (dataRequest) dataRequest->UnregisterSubscription(diagram);
    if (factory) factory->ReleaseDiagram(diagram);
  }
  // Leaves nothing for the second call, from the destructor, to release again.
  m_diagrams.clear();
}

void CDlgGrivan::OnDestroy() {
  DropView();
  DropDiagrams();
  // Undoes the AddWindow of OnInitDialog.
  GetGrivanApp().RemoveWindow(m_hWnd);
  CQXBizDialog::OnDestroy();
}

void CDlgGrivan::OnSize(UINT type, int cx, int cy) {
  // Each of the two calls returns early if its kind of display is absent, so OnSize need not know
  // which one is in use.
  SizeView();
  LayOut();
  CQXBizDialog::OnSize(type, cx, cy);
}

// A layout fills the client area; diagrams without one get equal widths,
// side by side, with a gap of two pixels.
void CDlgGrivan::LayOut() {
  if (!m_hWnd) return;
  RECT client{};
  GetClientRect(&client);
  if (m_pLayer) {
    m_pLayer->Layout(client.left, client.top, client.right - client.left, client.bottom - client.top);
    Invalidate(FALSE);
    return;
  }
  if (m_diagrams.empty()) return;
  const int n = static_cast<int>(m_diagrams.size());
  const int width = (client.right - client.left) / n;
  for (int i = 0; i < n; ++i) {
    const int left = client.left + i * width;
    // The last diagram runs to the client edge and takes the rounding remainder. For a client 100
    // wide and three diagrams, width is 33 and the spans are 0 to 31, 33 to 64 and 66 to 100.
    const int right = i + 1 == n ? client.right : left + width - 2;
    m_diagrams[static_cast<size_t>(i)]->MoveTo(left, client.top, right, client.bottom);
  }
  Invalidate(FALSE);
}

void CDlgGrivan::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  if (dc) {
    // The dialog does not erase its background, so a layout is painted over a full fill of the
    // client area; plain diagrams get no fill here.
    if (m_pLayer) {
      RECT client{};
      GetClientRect(&client);
      HBRUSH back = CreateSolidBrush(kBackground);
      FillRect(dc, &client, back);
      // A new brush is made at every paint, so it has to be deleted each time or GDI handles would
      // run out.
      DeleteObject(back);
      m_pLayer->Draw(dc);
      // After Draw, so that what it paints lies on top.
      m_pLayer->DrawAfter(dc);
    }
    for (IDiagram* diagram : m_diagrams) diagram->Draw(dc);
  }
  // Called even when no DC was obtained: it closes BeginPaint.
  EndPaint(m_hWnd, &ps);
}

void CDlgGrivan::CLayoutPane::Repaint(BOOL erase) {
  // Only marks the window as needing paint; the drawing happens when WM_PAINT is handled.
  if (m_pDialog->m_hWnd) ::InvalidateRect(m_pDialog->m_hWnd, nullptr, erase);
}

HDC CDlgGrivan::CLayoutPane::GetViewDC() {
  // Each DC handed out here must come back through ReleaseViewDC. Null when the dialog has no
  // window, which ReleaseViewDC accepts.
  return m_pDialog->m_hWnd ? ::GetDC(m_pDialog->m_hWnd) : nullptr;
}

void CDlgGrivan::CLayoutPane::ReleaseViewDC(HDC hdc) {
  if (hdc) ::ReleaseDC(m_pDialog->m_hWnd, hdc);
}
