#include "plugins/diagram/dlg_grivan.h"

#include "common/text_utils.h"
#include "interfaces/diagram.h"
#include "interfaces/linkage.h"
#include "platform/gdi/gdi.h"
#include "platform/window.h"
#include "plugins/diagram/core/diagram_data_request.h"
#include "plugins/diagram/core/diagram_factory.h"
#include "plugins/diagram/grivan_app.h"
#include "plugins/diagram/linkage/draw_base_param.h"

BOOL CDlgGrivan::OnInitDialog() {
  CQXBizDialog::OnInitDialog();
  GetGrivanApp().AddWindow(m_hWnd);
  return TRUE;
}

BOOL CDlgGrivan::OnBizInit() {
  CDiagramFactory* factory = CDiagramFactory::Instance();
  CDiagramDataRequest* dataRequest = CDiagramDataRequest::Instance();
  std::vector<std::string> locations;
  if (m_pParams) SplitString(m_pParams->GetString("Diagrams", ""), ",", locations);
  for (const std::string& location : locations) {
    int created = 0;
    IDiagram* diagram = factory ? factory->CreateDiagram(location, FALSE, &created) : nullptr;
    if (!diagram) continue;
    CDrawBaseParam params;
    diagram->SetName("WndGrivan:" + location);
    if (!diagram->Create(&params)) {
      factory->ReleaseDiagram(diagram);
      continue;
    }
    m_diagrams.push_back(diagram);
    if (dataRequest && dataRequest->RegisterSubscription(diagram))
      dataRequest->Submit(diagram, nullptr, TRUE, FALSE);
  }
  LayOut();
  return CQXBizDialog::OnBizInit();
}

void CDlgGrivan::OnDestroy() {
  CDiagramFactory* factory = CDiagramFactory::Instance();
  CDiagramDataRequest* dataRequest = CDiagramDataRequest::Instance();
  for (IDiagram* diagram : m_diagrams) {
    if (dataRequest) dataRequest->UnregisterSubscription(diagram);
    if (factory) factory->ReleaseDiagram(diagram);
  }
  m_diagrams.clear();
  GetGrivanApp().RemoveWindow(m_hWnd);
  CQXBizDialog::OnDestroy();
}

void CDlgGrivan::OnSize(UINT type, int cx, int cy) {
  LayOut();
  CQXBizDialog::OnSize(type, cx, cy);
}

// Equal widths, side by side, with a gap of two pixels.
void CDlgGrivan::LayOut() {
  if (m_diagrams.empty() || !m_hWnd) return;
  RECT client{};
  GetClientRect(&client);
  const int n = static_cast<int>(m_diagrams.size());
  const int width = (client.right - client.left) / n;
  for (int i = 0; i < n; ++i) {
    const int left = client.left + i * width;
    const int right = i + 1 == n ? client.right : left + width - 2;
    m_diagrams[static_cast<size_t>(i)]->MoveTo(left, client.top, right, client.bottom);
  }
  Invalidate(FALSE);
}

void CDlgGrivan::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  if (dc) {
    for (IDiagram* diagram : m_diagrams) diagram->Draw(dc);
  }
  EndPaint(m_hWnd, &ps);
}
