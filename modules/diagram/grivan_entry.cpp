// The exports of the quote diagram holder "Grivan.dll" and its module-wide
// objects. They are made while the module loads, in the order below, and
// destroyed in reverse order when it unloads.

#include <cstring>
#include <functional>
#include <memory>

#include "libs/common/entity_exports.h"
#include "libs/common/host_lookup.h"
#include "libs/common/install_paths.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/biz_window.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/interfaces/qxfv_engine.h"
#include "libs/interfaces/skin_engine.h"
#include "libs/linkage/draw_base_param.h"
#include "libs/platform/window.h"
#include "modules/diagram/core/diagram_data_request.h"
#include "modules/diagram/core/diagram_factory.h"
#include "modules/diagram/dlg_grivan.h"
#include "modules/diagram/grivan_app.h"
#include "modules/diagram/grivan_commands.h"
#include "modules/diagram/layout/layer_factory.h"
#include "modules/diagram/layout/layout_documents.h"
#include "modules/diagram/mainview/diagram_view.h"
#include "modules/diagram/views/dock_view.h"
#include "modules/diagram/views/popup_view.h"
#include "modules/diagram/views/replay_toolbar.h"
#include "modules/diagram/views/single_view.h"

QX_MODULE_LOGGER("Grivan");

namespace {

// A layer's holder dialog: the module's own, not deleting itself, so that
// the layer factory decides when it goes.
class CGrivanLayerHolder : public ILayerHolder {
 public:
  IBizWindow* GetBizWindow() override { return &m_dialog; }
  void SetCode(StockUserInfo* stock) override { m_dialog.SetCode(stock); }
  bool Create(HWND parent) { return m_dialog.Create(CDlgGrivan::kTemplateId, parent) != FALSE; }

 private:
  CDlgGrivan m_dialog{FALSE};
};

// The holder dialog's "DiagramView": the main quote view.
CDiagramViewBase* MakeMainView() {
  return new CDiagramView();
}

// The other quote views, by their class names.
template <class View>
CDiagramViewBase* MakeView() {
  return new View();
}

std::unique_ptr<ILayerHolder> MakeLayerHolder(HWND parent) {
  auto holder = std::make_unique<CGrivanLayerHolder>();
  if (!holder->Create(parent)) return nullptr;
  return holder;
}

// The module-wide objects after the logger: the application object, the
// diagram factory, the process-wide data-request sink registered with the
// host's market-data engine, the layer factory. At unload the layer factory
// goes first, with the layers left and their diagrams; then the sink,
// releasing every subscription left; the factory then destroys the diagrams
// and unloads the diagram modules.
struct CGrivanModule {
  CGrivanModule()
      : m_dataRequest(HostGetObjectAs<IQXFVEngine>("Folvane.QXFVEngine"), &m_factory),
        m_layerFactory(HostGetObjectAs<IMainWnd>("IMainWnd"), &MakeLayerHolder) {
    // The layout documents are made before this object is complete, so they
    // outlive it: views of layers left at unload still reach them.
    GetLayoutDocuments();
    m_app.InitInstance();
    CDlgGrivan::RegisterViewClass("DiagramView", &MakeMainView);
    CDlgGrivan::RegisterViewClass("DiagramPopView", &MakeView<CDiagramPopView>);
    CDlgGrivan::RegisterViewClass("DiagramTradeView", &MakeView<CDiagramTradeView>);
    CDlgGrivan::RegisterViewClass("DiagramDockView", &MakeView<CDiagramDockView>);
    CDlgGrivan::RegisterViewClass("DiagramoMQView", &MakeView<CDiagramoMQKLineView>);
    CDlgGrivan::RegisterViewClass("DiagramSingleView", &MakeView<CDiagramSingleView>);
    m_dataRequest.SetParamBuilder(
        [](const CDiagramDataRequest::ParamEntries& entries, const std::function<void(void* param)>& send) {
          CDrawBaseParam param;
          for (const auto& [key, value] : entries) param.SetString(key, value);
          send(static_cast<IDrawBaseParam*>(&param));
        });
  }
  CGrivanApp m_app;
  CDiagramFactory m_factory;
  CDiagramDataRequest m_dataRequest;
  CDiagramLayerFactory m_layerFactory;
};
CGrivanModule g_module;

}  // namespace

CGrivanApp& GetGrivanApp() {
  return g_module.m_app;
}

// The bodies of the exports, each run inside its export's guard (in this
// namespace, so that their function traces carry the export's own name).
namespace qx {

int InitEntity() {
  QX_FUNC_TRACE("%s", "");
  Lacquera_LoadSkinResourceFromFolder((GetInstallSubDir(1) + "SeavoSkins").c_str());
  return ENTITY_DONE;
}

int UninitEntity() {
  QX_FUNC_TRACE("%s", "");
  UnstallLacquera();
  return ENTITY_DONE;
}

int OnFrameNotify(int code) {
  QX_FUNC_TRACE("%d", code);
  if (code == FRAME_NOTIFY_CLOSING) g_module.m_dataRequest.CloseFrame();
  return ENTITY_DONE;
}

void* GetServiceObject(const char* name) {
  if (!name) return nullptr;
  if (std::strcmp(name, "DiagramFactory") == 0) return static_cast<IDiagramFactory*>(&g_module.m_factory);
  if (std::strcmp(name, "DiagramLayerFactory") == 0)
    return static_cast<IDiagramLayerFactory*>(&g_module.m_layerFactory);
  return nullptr;
}

void* GetEntityInstance(const char* name, HWND parent) {
  if (!name) return nullptr;
  HWND parentWnd = parent && ::IsWindow(parent) ? parent : nullptr;
  if (std::strcmp(name, "WndGrivan") == 0) {
    auto* dialog = new CDlgGrivan;
    bool gone = false;
    dialog->WatchLifetime(&gone);
    if (!dialog->Create(CDlgGrivan::kTemplateId, parentWnd)) {
      // A window that existed for a while took its object along.
      if (!gone) delete dialog;
      return nullptr;
    }
    dialog->WatchLifetime(nullptr);
    dialog->ShowWindow(SW_SHOW);
    return static_cast<IBizWindow*>(dialog);
  }
  if (std::strcmp(name, "WndHisToolBar") == 0) {
    auto* bar = new CDialogHisToolBar(nullptr, TRUE);
    bool gone = false;
    bar->WatchLifetime(&gone);
    if (!bar->CreateBar(parentWnd)) {
      if (!gone) delete bar;
      return nullptr;
    }
    bar->WatchLifetime(nullptr);
    return static_cast<IBizWindow*>(bar);
  }
  return nullptr;
}

int OnMenuMessage(const char* command, const char* param) {
  return RunGrivanCommand(command, param) ? 1 : 0;
}

int DLLPreTranslateMsg(MSG* msg) {
  return GetGrivanApp().PreTranslateMessage(msg);
}

}  // namespace qx

QX_ENTITY_EXPORT(InitEntity);
QX_ENTITY_EXPORT(UninitEntity);
QX_ENTITY_EXPORT(OnFrameNotify);
QX_ENTITY_EXPORT(GetServiceObject);
QX_ENTITY_EXPORT(GetEntityInstance);
QX_ENTITY_EXPORT(OnMenuMessage);
QX_ENTITY_EXPORT(DLLPreTranslateMsg);
