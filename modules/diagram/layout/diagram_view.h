#pragma once
// What layers and regions ask of the quote view they draw in and of the
// holder dialog around it. The views and the holder dialog implement these;
// tests give their own. UI thread only; both are borrowed by the layer for
// its life.

#include <string>
#include <vector>

#include "libs/platform/gdi/gdi_types.h"
#include "libs/platform/types.h"

class IBizOwner;
class ICaptureClient;
class ILinkageParam;
class IMainWnd;
struct StockUserInfo;

class IDiagramHolder {
 public:
  // The dialog's window, NULL when it has none.
  virtual HWND GetHolderHwnd() = 0;
  // Whether the holder's page is shown in the host.
  virtual BOOL IsPageShown() = 0;
  // Linkage through the dialog's owner hub (the caller keeps `param`).
  virtual int SendLinkageMsg(int msgId, ILinkageParam* param) = 0;
  virtual int PostLinkageMsg(int msgId, ILinkageParam* param) = 0;
  virtual IMainWnd* GetMainWnd() = 0;
  virtual IBizOwner* GetOwner() = 0;

 protected:
  ~IDiagramHolder() = default;
};

class IDiagramView {
 public:
  virtual HWND GetViewHwnd() = 0;
  // NULL when the view is not in a holder dialog.
  virtual IDiagramHolder* GetHolder() = 0;
  // The current security when it has a code, else NULL.
  virtual StockUserInfo* GetCurrentStock() = 0;
  virtual void SetStockList(const std::vector<StockUserInfo>* list) = 0;
  virtual int GetStockList(std::vector<StockUserInfo>* out) = 0;
  virtual BOOL SelectStockAt(int index, BOOL request) = 0;
  virtual BOOL SelectStock(const StockUserInfo* stock, BOOL request) = 0;
  // Keeps the client and captures the mouse; 0 when it cannot.
  virtual int SetCaptureClient(ICaptureClient* client) = 0;
  // Tells the kept client, forgets it and releases the mouse; 0 without one.
  virtual int ReleaseCaptureClient() = 0;
  // Repaints the whole view.
  virtual void Repaint(BOOL erase) = 0;
  // A context on the view's window for drawing outside painting (the bar
  // drag's tracking line), given back with ReleaseViewDC.
  virtual HDC GetViewDC() = 0;
  virtual void ReleaseViewDC(HDC hdc) = 0;

 protected:
  ~IDiagramView() = default;
};
