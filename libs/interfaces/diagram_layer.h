#pragma once
// The diagram holder's service object "DiagramLayerFactory": a quote layout
// embedded in a window of another module. Slots in order. UI thread only.
//
// A layer lives from CreateLayer to DestroyLayer (or the holder's unload);
// when the caller destroys the parent window first, the layer's window goes
// with it and its operations do nothing until it is destroyed.

#include "libs/platform/geometry.h"
#include "libs/platform/types.h"

class ILinkageParam;
struct StockUserInfo;

class IDiagramLayer {
 public:
  // Moves the layer's window to `rect` (parent coordinates) and repaints it.
  virtual void MoveWindow(const RECT* rect) = 0;
  // The layer shows the security (borrowed for the call) and asks for its data.
  virtual void SetCode(StockUserInfo* stock) = 0;
  // Hands a linkage message to the layer's window (WM_BIZ_LINKAGE) and
  // returns its answer; 0 without window. The caller keeps `param` unless its
  // posted flag is 1: then the window releases it.
  virtual LRESULT SendLinkage(ILinkageParam* param) = 0;

 protected:
  ~IDiagramLayer() = default;
};

class IDiagramLayerFactory {
 public:
  // A layer showing `layoutName` (GBK; NULL reads as empty) in a window
  // under `parent` (a handle that is no window makes it without parent).
  virtual IDiagramLayer* CreateLayer(HWND parent, const char* layoutName) = 0;
  // TRUE for a layer of this factory not yet destroyed, else FALSE.
  virtual BOOL DestroyLayer(IDiagramLayer* layer) = 0;

 protected:
  ~IDiagramLayerFactory() = default;
};
