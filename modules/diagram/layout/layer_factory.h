#pragma once
// CDiagramLayerFactory: the service object "DiagramLayerFactory". Each layer
// is a holder dialog with a single-diagram view of the layout, made under a
// foreign parent window and initialised with the host's main window and no
// owner, so linkage reaches it only through IDiagramLayer::SendLinkage.
//
// The holder dialog is made by a maker the module gives (its own dialog
// class, not auto-deleting); the factory owns every layer it made and
// destroys those left when it goes (the module's unload). UI thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "libs/interfaces/biz_window.h"
#include "libs/interfaces/diagram_layer.h"
#include "libs/linkage/qx_param.h"
#include "libs/platform/thread_checker.h"

class IMainWnd;

// The holder dialog of one layer.
class ILayerHolder {
 public:
  virtual ~ILayerHolder() = default;
  // The dialog as a business window (its window, Initialize).
  virtual IBizWindow* GetBizWindow() = 0;
  // The holder's view takes the security as its current one, asks for its
  // data and redraws.
  virtual void SetCode(StockUserInfo* stock) = 0;
};

class CDiagramLayerNode;

class CDiagramLayerFactory : public IDiagramLayerFactory {
 public:
  // Makes the holder dialog as a child of `parent` (NULL: without parent);
  // NULL when it cannot be made.
  using HolderMaker = std::function<std::unique_ptr<ILayerHolder>(HWND parent)>;

  // `mainWnd` (borrowed, may be NULL) is handed to every holder dialog.
  CDiagramLayerFactory(IMainWnd* mainWnd, HolderMaker maker);
  virtual ~CDiagramLayerFactory();
  CDiagramLayerFactory(const CDiagramLayerFactory&) = delete;
  CDiagramLayerFactory& operator=(const CDiagramLayerFactory&) = delete;

  IDiagramLayer* CreateLayer(HWND parent, const char* layoutName) override;
  BOOL DestroyLayer(IDiagramLayer* layer) override;

  int GetLayerCount() const { return static_cast<int>(m_nodes.size()); }

 private:
  IMainWnd* m_pMainWnd;
  HolderMaker m_maker;
  std::map<IDiagramLayer*, std::unique_ptr<CDiagramLayerNode>> m_nodes;  // by the pointer handed out
  qx::ThreadChecker m_thread;
};

// One embedded layer: its holder dialog and the dialog's parameters.
class CDiagramLayerNode : public IDiagramLayer {
 public:
  CDiagramLayerNode(std::unique_ptr<ILayerHolder> holder, std::unique_ptr<CQXParam> params);
  virtual ~CDiagramLayerNode();
  CDiagramLayerNode(const CDiagramLayerNode&) = delete;
  CDiagramLayerNode& operator=(const CDiagramLayerNode&) = delete;

  void MoveWindow(const RECT* rect) override;
  void SetCode(StockUserInfo* stock) override;
  LRESULT SendLinkage(ILinkageParam* param) override;

  ILayerHolder* GetHolder() const { return m_pHolder.get(); }
  CQXParam* GetParams() const { return m_pParams.get(); }

 private:
  // The dialog's window when it still exists.
  HWND Window() const;

  std::unique_ptr<ILayerHolder> m_pHolder;
  std::unique_ptr<CQXParam> m_pParams;
  qx::ThreadChecker m_thread;
};
