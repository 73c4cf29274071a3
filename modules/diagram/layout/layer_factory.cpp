/*
 * Makes embedded layers, hands each one out as a plain interface pointer and owns it in a map
 * keyed by that pointer until DestroyLayer or the factory's destructor takes it out. A node joins
 * the holder dialog with the parameters given to Initialize, so both live equally long. Every
 * forwarded call first asks Window() whether the dialog's window still exists and does nothing
 * without one.
 */
#include "modules/diagram/layout/layer_factory.h"

#include "libs/platform/message.h"
#include "libs/platform/window.h"

CDiagramLayerFactory::CDiagramLayerFactory(IMainWnd* mainWnd, HolderMaker maker)
    : m_pMainWnd(mainWnd), m_maker(std::move(maker)) {}

CDiagramLayerFactory::~CDiagramLayerFactory() {
  // Layers left at unload go the way DestroyLayer takes them.
  while (!m_nodes.empty()) DestroyLayer(m_nodes.begin()->first);
}

IDiagramLayer* CDiagramLayerFactory::CreateLayer(HWND parent, const char* layoutName) {
  QX_CHECK_THREAD(m_thread);
  // A stale parent handle counts as no parent, so the maker still runs, with NULL.
  if (parent != nullptr && !IsWindow(parent)) parent = nullptr;
  std::unique_ptr<ILayerHolder> holder = m_maker ? m_maker(parent) : nullptr;
  if (!holder || holder->GetBizWindow() == nullptr) return nullptr;
  auto params = std::make_unique<CQXParam>();
  params->SetString("LayoutName", layoutName != nullptr ? layoutName : "");
  params->SetString("ViewClassName", "DiagramSingleView");
  // Raw pointers are taken before the moves below empty the smart pointers; the objects themselves
  // stay where they are.
  IBizWindow* window = holder->GetBizWindow();
  CQXParam* rawParams = params.get();
  auto node = std::make_unique<CDiagramLayerNode>(std::move(holder), std::move(params));
  IDiagramLayer* handle = node.get();
  m_nodes.emplace(handle, std::move(node));
  // Runs after the node is in the map, so the parameters already have their lasting owner when the
  // dialog gets them.
  window->Initialize(m_pMainWnd, nullptr, rawParams);
  return handle;
}

BOOL CDiagramLayerFactory::DestroyLayer(IDiagramLayer* layer) {
  QX_CHECK_THREAD(m_thread);
  // The pointer is compared before anything is done with it.
  auto found = m_nodes.find(layer);
  if (found == m_nodes.end()) return FALSE;
  std::unique_ptr<CDiagramLayerNode> node = std::move(found->second);
  // The entry goes before the node dies: a nested DestroyLayer for the same pointer, from a
  // message during teardown, finds nothing and returns FALSE.
  m_nodes.erase(found);
  node.reset();
  return TRUE;
}

CDiagramLayerNode::CDiagramLayerNode(std::unique_ptr<ILayerHolder> holder, std::unique_ptr<CQXParam> params)
    : m_pHolder(std::move(holder)), m_pParams(std::move(params)) {}

CDiagramLayerNode::~CDiagramLayerNode() {
  // DestroyWindow sends its messages before it returns, so the holder must still be alive here.
  if (HWND window = Window()) DestroyWindow(window);
  m_pHolder.reset();  // the dialog before the parameters it reads
  m_pParams.reset();
}

HWND CDiagramLayerNode::Window() const {
  IBizWindow* window = m_pHolder ? m_pHolder->GetBizWindow() : nullptr;
  HWND hwnd = window != nullptr ? window->GetHWnd() : nullptr;
  // A child window dies with its parent, so a handle that was good earlier may be dead by now.
  return hwnd != nullptr && IsWindow(hwnd) ? hwnd : nullptr;
}

// Takes edges, not sizes: {10, 20, 110, 70} places the window at 10,20 with width 100 and height
// 50.
void CDiagramLayerNode::MoveWindow(const RECT* rect) {
  QX_CHECK_THREAD(m_thread);
  HWND window = Window();
  if (window == nullptr || rect == nullptr) return;
  ::MoveWindow(window, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
  InvalidateRect(window, nullptr, TRUE);
}

void CDiagramLayerNode::SetCode(StockUserInfo* stock) {
  QX_CHECK_THREAD(m_thread);
  if (Window() == nullptr) return;
  m_pHolder->SetCode(stock);
}

LRESULT CDiagramLayerNode::SendLinkage(ILinkageParam* param) {
  QX_CHECK_THREAD(m_thread);
  HWND window = Window();
  if (window == nullptr) return 0;
  return SendMessage(window, WM_BIZ_LINKAGE, reinterpret_cast<WPARAM>(param), 0);
}
