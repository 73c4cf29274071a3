/*
 * Shows market diagrams in a dialog, in one of two ways chosen by its parameters when the business
 * side starts. A named layout is resolved to a layer that arranges and draws its own content;
 * otherwise a comma-separated list of diagrams is created and placed side by side. LayOut and
 * OnPaint look at m_pLayer to tell which way is in use. DropDiagrams tears down both and runs from
 * OnDestroy and again from the destructor, so it has to leave everything empty.
 */
#include "plugins/diagram/dlg_grivan.h"

#include "common/text_utils.h"
#include "interfaces/diagram.h"
#include "interfaces/linkage.h"
#include "platform/gdi/gdi.h"
#include "platform/window.h"
#include "plugins/diagram/core/diagram_data_request.h"
#include "plugins/diagram/core/diagram_factory.h"
#include "plugins/diagram/grivan_app.h"
#include "plugins/diagram/layout/code_info.h"
#include "plugins/diagram/layout/layout_resolver.h"
#include "plugins/diagram/linkage/draw_base_param.h"

namespace {

constexpr COLORREF kBackground = RGB(0, 0, 0);

}  // namespace

CDlgGrivan::CDlgGrivan(BOOL autoDelete) : CQXBizDialog(kTemplateId, nullptr, autoDelete) {}

CDlgGrivan::~CDlgGrivan() {
  DropDiagrams();
}

BOOL CDlgGrivan::OnInitDialog() {
  CQXBizDialog::OnInitDialog();
  // Paired with RemoveWindow in OnDestroy, which takes the same window handle.
  GetGrivanApp().AddWindow(m_hWnd);
  return TRUE;
}

BOOL CDlgGrivan::OnBizInit() {
  const std::string layoutName = m_pParams ? m_pParams->GetString("LayoutName", "") : std::string();
  // A layout name takes precedence: the "Diagrams" list is then not read at all.
  if (!layoutName.empty()) {
    ShowLayout(layoutName);
    return CQXBizDialog::OnBizInit();
  }
  CDiagramFactory* factory = CDiagramFactory::Instance();
  CDiagramDataRequest* dataRequest = CDiagramDataRequest::Instance();
  std::vector<std::string> locations;
  if (m_pParams) SplitString(m_pParams->GetString("Diagrams", ""), ",", locations);
  for (const std::string& location : locations) {
    int created = 0;
    IDiagram* diagram = factory ? factory->CreateDiagram(location, FALSE, &created) : nullptr;
    // A location the factory cannot build is skipped, and the remaining ones are still shown.
    if (!diagram) continue;
    CDrawBaseParam params;
    diagram->SetName("WndGrivan:" + location);
    if (!diagram->Create(&params)) {
      // A diagram that fails to initialise goes straight back to the factory. It never enters
      // m_diagrams, so DropDiagrams would not release it.
      factory->ReleaseDiagram(diagram);
      continue;
    }
    m_diagrams.push_back(diagram);
    // Data is requested only for a diagram whose subscription was accepted.
    if (dataRequest && dataRequest->RegisterSubscription(diagram))
      dataRequest->Submit(diagram, nullptr, TRUE, FALSE);
  }
  LayOut();
  return CQXBizDialog::OnBizInit();
}

// The layout for the security of "Code" and "Type"; without both, the
// resolver takes the public layout of the name.
void CDlgGrivan::ShowLayout(const std::string& layoutName) {
  // The first call decides: once a resolver exists, later calls change nothing, even if no layer
  // was found for the first name.
  if (m_pResolver) return;
  CodeInfo code;
  const std::string text = m_pParams->GetString("Code", "");
  const int type = m_pParams->GetInt("Type", -1);
  // A type of -1 stands for a missing parameter. Unless both values are present, code keeps its
  // default state.
  if (!text.empty() && type != -1) TextToCodeInfo(static_cast<WORD>(type), text.c_str(), code);
  m_pResolver = std::make_unique<CLayoutResolver>(&m_pane);
  m_pLayer = m_pResolver->GetLayer(layoutName, &code);
  if (!m_pLayer) return;
  m_pLayer->SetHolder(&m_pane);
  // Data is requested before the layer is placed; the null stock means that no particular security
  // is passed on.
  m_pLayer->GetRequestData(nullptr, TRUE, FALSE);
  LayOut();
}

// Passes another security to the layer and repaints. Diagrams created from the list are not
// affected, because without a layer this returns at once.
void CDlgGrivan::SetCode(StockUserInfo* stock) {
  if (!m_pLayer) return;
  m_pLayer->GetRequestData(stock, TRUE, FALSE);
  if (m_hWnd) Invalidate(FALSE);
}

void CDlgGrivan::DropDiagrams() {
  // The layer's regions release their diagrams and subscriptions.
  m_pLayer = nullptr;
  m_pResolver.reset();
  CDiagramFactory* factory = CDiagramFactory::Instance();
  CDiagramDataRequest* dataRequest = CDiagramDataRequest::Instance();
  for (IDiagram* diagram : m_diagrams) {
    // The subscription ends before the diagram is released, so the data side does not keep a
    // diagram that has been given back.
    if (dataRequest) dataRequest->UnregisterSubscription(diagram);
    if (factory) factory->ReleaseDiagram(diagram);
  }
  // Emptying the list makes a second call harmless, as happens when the destructor follows
  // OnDestroy.
  m_diagrams.clear();
}

void CDlgGrivan::OnDestroy() {
  DropDiagrams();
  GetGrivanApp().RemoveWindow(m_hWnd);
  CQXBizDialog::OnDestroy();
}

void CDlgGrivan::OnSize(UINT type, int cx, int cy) {
  // Sizing may happen before any content exists; LayOut then finds neither a layer nor diagrams
  // and returns.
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
    // The last diagram runs to the client edge and takes up the rounding remainder. With a width
    // of 200 and three diagrams, width is 66 and the spans are 0 to 64, 66 to 130 and 132 to 200.
    const int right = i + 1 == n ? client.right : left + width - 2;
    m_diagrams[static_cast<size_t>(i)]->MoveTo(left, client.top, right, client.bottom);
  }
  Invalidate(FALSE);
}

void CDlgGrivan::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  if (dc) {
    if (m_pLayer) {
      RECT client{};
      GetClientRect(&client);
      HBRUSH back = CreateSolidBrush(kBackground);
      FillRect(dc, &client, back);
      // The brush is made anew for each paint, so it must be deleted here or every repaint would
      // leak one.
      DeleteObject(back);
      m_pLayer->Draw(dc);
      // This second pass comes after Draw, so what it paints lies on top.
      m_pLayer->DrawAfter(dc);
    }
    for (IDiagram* diagram : m_diagrams) diagram->Draw(dc);
  }
  // Called even without a device context, so that each BeginPaint has its matching end.
  EndPaint(m_hWnd, &ps);
}

// Marks the whole client area for repainting on behalf of the layout; without a window it does
// nothing.
void CDlgGrivan::CLayoutPane::Repaint(BOOL erase) {
  if (m_pDialog->m_hWnd) ::InvalidateRect(m_pDialog->m_hWnd, nullptr, erase);
}

// The caller must hand a non-null result back through ReleaseViewDC. It is null while the dialog
// has no window.
HDC CDlgGrivan::CLayoutPane::GetViewDC() {
  return m_pDialog->m_hWnd ? ::GetDC(m_pDialog->m_hWnd) : nullptr;
}

void CDlgGrivan::CLayoutPane::ReleaseViewDC(HDC hdc) {
  // The null check accepts the result of a GetViewDC call made without a window.
  if (hdc) ::ReleaseDC(m_pDialog->m_hWnd, hdc);
}
