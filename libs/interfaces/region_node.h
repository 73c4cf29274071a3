#pragma once
// The region a diagram draws in, as the diagram sees it (IDiagram::
// AttachRegion). Slots in order. UI thread only; the region is borrowed
// while the diagram is attached to it.

#include <string>
#include <vector>

#include "libs/platform/geometry.h"
#include "libs/platform/types.h"

class IBizOwnerHub;
class IDiagram;
class IDrawBaseParam;
class IRequestCollector;
struct StockUserInfo;

// A diagram part that took the mouse; the view keeps it until the capture
// ends and then tells it once.
class ICaptureClient {
 public:
  virtual void OnCaptureReleased() = 0;

 protected:
  ~ICaptureClient() = default;
};

class IRegionNode {
 public:
  // The layout's name into `out` (empty without layer); returns `out`.
  virtual std::string* GetLayerName(std::string* out) = 0;
  // The view's window, NULL without view.
  virtual HWND GetViewHwnd() = 0;
  // Accepted and ignored; TRUE.
  virtual BOOL SetText(const std::string& text) = 0;
  // Makes the diagram (one of this leaf's) fill the layer, or gives its
  // place back; FALSE when it is not this leaf's.
  virtual BOOL SetMerged(IDiagram* diagram, BOOL on) = 0;
  // Repaints `rect` (NULL: the region) when the layer is shown and its view
  // and holder window are visible; else FALSE.
  virtual BOOL Invalidate(const RECT* rect, BOOL erase) = 0;
  // A system cursor by id (IDC_HAND: the language module's hand); FALSE for NULL.
  virtual BOOL SetCursor(LPCSTR cursorId) = 0;
  // A value for the view to read (the layer's value map); FALSE without layer.
  virtual BOOL SetLayerValue(const std::string& key, const std::string& value) = 0;
  // A new empty collector, the caller's (IRequestCollector::Release).
  virtual IRequestCollector* NewRequestCollector() = 0;
  // Sends the collector's packets on the diagram's subscription; FALSE for
  // NULL arguments. The collector stays the caller's.
  virtual BOOL SubmitRequests(IRequestCollector* collector, IDiagram* diagram, int resetFirst) = 0;
  // The layer's diagram message broadcast.
  virtual void SendDiagramMsg(int msgId, void* param) = 0;
  // Shows `pageName` first (when not empty), then sends (or posts) a linkage
  // message holding every entry of `values` through the holder dialog.
  virtual void SendLinkage(int msgId, IDrawBaseParam* values, const std::string& pageName, int reserved,
                           const std::string& owner, BOOL show) = 0;
  virtual void PostLinkage(int msgId, IDrawBaseParam* values, const std::string& pageName, int reserved,
                           const std::string& owner, BOOL show) = 0;
  // The hub of the holder dialog's owner; NULL when there is none.
  virtual IBizOwnerHub* GetOwnerHub() = 0;
  // The view's security list: replaced, copied out (returns the count).
  virtual void SetStockList(const std::vector<StockUserInfo>* list) = 0;
  virtual int GetStockList(std::vector<StockUserInfo>* out) = 0;
  // The view's selection by index or by code; FALSE without view.
  virtual BOOL SelectStockAt(int index, BOOL request) = 0;
  virtual BOOL SelectStock(const StockUserInfo* stock, BOOL request) = 0;
  // The view keeps the client (borrowed until ReleaseCapture) and captures
  // the mouse; 0 when it cannot.
  virtual int SetCapture(ICaptureClient* client) = 0;
  virtual int ReleaseCapture() = 0;
  // Shows or hides the separator bar above this region (its parent's).
  virtual void ShowBar(BOOL show) = 0;

 protected:
  ~IRegionNode() = default;
};
