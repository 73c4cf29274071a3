#pragma once
// Diagrams: the charts and tables that diagram plug-in modules make and the
// diagram holder drives. A layout names a diagram "Module.Class"; the holder
// binds the module's exports (InitEntity, UninitEntity, GetDiagramInstance)
// and calls the diagram through IDiagram, on the UI thread only.
//
// Lifetime: a diagram lives until its Destroy; the holder never uses the
// pointer after that, and calls AttachRegion(NULL) first. Records passed in
// (parameters, stocks, contexts) are borrowed for the call.

#include <string>
#include <vector>

#include "libs/platform/gdi/gdi_types.h"
#include "libs/platform/types.h"

class IDrawBaseParam;     // a diagram's layout parameters
class IRegionNode;        // the region a diagram draws in
class IRequestCollector;  // gathers a diagram's request packets
struct StockUserInfo;     // the security record of the views

// Slots in order; the interface's unused slots are left out.
class IDiagram {
 public:
  // First set-up from the layout parameters; FALSE makes the holder destroy it.
  virtual BOOL Create(IDrawBaseParam* params) = 0;
  // Its name (for its subscription and log lines) into `out`; returns `out`.
  virtual std::string* GetName(std::string* out) = 0;
  virtual void SetName(const std::string& name) = 0;
  // New layout parameters for a shared or re-used diagram.
  virtual void SetParam(IDrawBaseParam* params) = 0;
  // The region it draws in (borrowed while attached); NULL before Destroy.
  virtual void AttachRegion(IRegionNode* region) = 0;
  virtual void MoveTo(int left, int top, int right, int bottom) = 0;
  virtual void Activate(BOOL active) = 0;
  // FALSE when the data source was (re)initialised, TRUE after a full request.
  virtual void SetInitialized(BOOL initialized) = 0;
  virtual BOOL IsInitialized() = 0;
  virtual void SetStock(StockUserInfo* stock) = 0;
  virtual StockUserInfo* GetDefaultStock() = 0;
  virtual void OnLButtonDown(UINT flags, int x, int y, int reserved) = 0;
  virtual void OnLButtonDblClk(UINT flags, int x, int y, int reserved) = 0;
  virtual void OnLButtonUp(UINT flags, int x, int y, int reserved) = 0;
  virtual void OnMouseMove(UINT flags, int x, int y, int reserved) = 0;
  virtual void OnRButtonDown(UINT flags, int x, int y, HWND view, int reserved) = 0;
  // TRUE when handled.
  virtual BOOL OnKeyDown(UINT key, UINT repeat, UINT flags) = 0;
  virtual BOOL OnMouseWheel(UINT flags, short delta, int x, int y) = 0;
  // Non-zero when handled.
  virtual int OnBizCommand(int code, LPARAM param) = 0;
  virtual void Draw(HDC dc) = 0;
  virtual void DrawAfter(HDC dc) = 0;
  virtual void DrawPrint(HDC dc) = 0;
  // The selected security and list; TRUE when it has a selection.
  virtual BOOL GetSelectedStocks(StockUserInfo* stock, std::vector<StockUserInfo>* list) = 0;
  // Adds its request packets for `stock` (the full set when `full`).
  virtual void CollectRequests(IRequestCollector* collector, StockUserInfo* stock, BOOL full) = 0;
  // Market data of its subscription: `length` bytes, borrowed for the call.
  virtual int OnData(const void* data, int length) = 0;
  virtual void SetTabActive(BOOL active) = 0;
  // Diagram messages (1015, 1017, 1021, 1023 and the views' ids).
  virtual void OnDiagramMsg(int msgId, void* param) = 0;
  // 0: a shared instance kept by the factory; 1: owned by one region.
  virtual void SetShared(int owned) = 0;
  // Final release.
  virtual void Destroy() = 0;
  virtual void OnMarketOpen() = 0;

 protected:
  ~IDiagram() = default;
};

// A diagram's request packets, in the order they were added. Packets are
// copied; a NULL packet or a length of 0 or less adds an empty entry, which
// is sent as a reset of the subscription's requests.
class IRequestCollector {
 public:
  virtual void AddRequest(const void* packet, int length) = 0;
  // Frees the packets and the collector.
  virtual void Release() = 0;

 protected:
  ~IRequestCollector() = default;
};

// Diagram messages the holder sends.
constexpr int DIAGRAM_MSG_FILE_DOWNLOADED = 1017;  // param: IDrawBaseParam* {"file_name"}
constexpr int DIAGRAM_MSG_MARKET_NOTICE = 1021;    // param: IDrawBaseParam* {"serer_type", "market"}

// The export of a diagram plug-in module besides InitEntity and UninitEntity
// (libs/interfaces/entity_module.h): a new diagram of the class, NULL for a class
// the module does not offer.
extern "C" IDiagram* GetDiagramInstance(const char* className);
using PFN_GetDiagramInstance = decltype(&GetDiagramInstance);
