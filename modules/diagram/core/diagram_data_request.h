#pragma once
// Market-data requests and subscriptions of the diagram holder, on the host's
// engine "Folvane.QXFVEngine". UI thread only: the engine calls every sink on
// the UI thread.
//
// CDiagramSubscriptionUnion: one subscription on the engine per diagram
// instance; it sends the diagram's request packets and hands the engine's
// data to the diagram.
//
// CDiagramDataRequest: the process-wide sink "CDiagramDataRequest". It owns
// the unions (by diagram) and turns the engine's system notices into diagram
// messages and re-initialisation of the factory's diagrams. A shared diagram
// keeps its one subscription until the factory destroys it with its last
// holder: UnregisterSubscription from a holder that is not the last keeps it,
// and the factory's destroy hook drops it whatever the holders did.
//
// Order: the factory is made before this object and destroyed after it (the
// module's statics in that order); this object sets the factory's destroy
// hook while it lives.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libs/interfaces/diagram.h"
#include "libs/interfaces/qxfv_engine.h"
#include "libs/platform/thread_checker.h"

class CDiagramFactory;
class CRequestCollector;

class CDiagramSubscriptionUnion : public IFolvaneSink {
 public:
  // `diagram` and `engine` are borrowed; the owner ends the union before the
  // diagram is destroyed.
  CDiagramSubscriptionUnion(IDiagram* diagram, IQXFVEngine* engine)
      : m_pDiagram(diagram), m_pEngine(engine) {}
  virtual ~CDiagramSubscriptionUnion() = default;
  CDiagramSubscriptionUnion(const CDiagramSubscriptionUnion&) = delete;
  CDiagramSubscriptionUnion& operator=(const CDiagramSubscriptionUnion&) = delete;

  int OnNotice(const FolvaneNotice* notice) override;
  int OnData(const void* data, intptr_t handle, int length) override;

  // Collects the diagram's requests for `stock` (all of them when `full` or
  // when the diagram is not initialised) and sends them; a diagram that was
  // not initialised is afterwards. FALSE without diagram.
  BOOL Submit(StockUserInfo* stock, BOOL full, BOOL resetFirst);

  IDiagram* GetDiagram() const { return m_pDiagram; }
  intptr_t GetHandle() const { return m_handle; }
  void SetHandle(intptr_t handle) { m_handle = handle; }

 private:
  IDiagram* m_pDiagram;
  IQXFVEngine* m_pEngine;
  intptr_t m_handle = 0;  // the engine's subscription handle
  qx::ThreadChecker m_thread;
};

class CDiagramDataRequest : public IFolvaneSink {
 public:
  // A diagram message's parameter entries (key, value), in order.
  using ParamEntries = std::vector<std::pair<std::string, std::string>>;
  // Builds the parameter object of a diagram message from its entries, calls
  // `send` with it (which hands it to every diagram) and frees it.
  using ParamBuilder =
      std::function<void(const ParamEntries& entries, const std::function<void(void* param)>& send)>;

  // Registers the process-wide sink with `engine` when there is one. Both are
  // borrowed and must outlive this object; NULL engine: nothing is ever sent.
  CDiagramDataRequest(IQXFVEngine* engine, CDiagramFactory* factory);
  virtual ~CDiagramDataRequest();
  CDiagramDataRequest(const CDiagramDataRequest&) = delete;
  CDiagramDataRequest& operator=(const CDiagramDataRequest&) = delete;

  // The sink made last and not yet destroyed (the module's one), or NULL.
  static CDiagramDataRequest* Instance();

  int OnNotice(const FolvaneNotice* notice) override;
  int OnData(const void* data, intptr_t handle, int length) override;

  // A subscription for a diagram that has none; FALSE when it has one already
  // or there is no engine.
  BOOL RegisterSubscription(IDiagram* diagram);
  // A holder lets go of the diagram's subscription: it ends unless the
  // diagram is a shared one that other holders still have. FALSE when the
  // diagram has none.
  BOOL UnregisterSubscription(IDiagram* diagram);
  BOOL ReleaseAllSubscriptions();
  // Frame close: every subscription, then the process-wide sink's own.
  void CloseFrame();

  // The diagram's union's Submit; FALSE when the diagram has no subscription.
  BOOL Submit(IDiagram* diagram, StockUserInfo* stock, BOOL full, BOOL resetFirst);
  // Sends a collector's packets on the diagram's subscription; FALSE when it
  // has none or the collector is not one of the holder's.
  BOOL SubmitCollector(IDiagram* diagram, IRequestCollector* collector, BOOL resetFirst);
  BOOL HasSubscription(IDiagram* diagram) const { return m_unions.count(diagram) != 0; }

  // Sends the collector's entries in order, after one reset when
  // `resetFirst`. A packet of the quote class (bits 8-11 of its first 16-bit
  // word are 0xA) gets its 16-bit word at byte 18 set to 1 when it is long
  // enough to have one. Empty entries are sent as resets.
  static void SubmitRequests(CRequestCollector* collector, IQXFVEngine* engine, intptr_t handle,
                             BOOL resetFirst);
  // Whether a notice asks every diagram to request its data in full again.
  static BOOL NeedInit(const FolvaneNotice* notice);

  void SetParamBuilder(ParamBuilder builder) { m_paramBuilder = std::move(builder); }

 private:
  void EndSubscription(IDiagram* diagram);
  void SendDiagramMsg(int msgId, const ParamEntries& entries);
  void ForEachDiagram(const std::function<void(IDiagram*)>& call);

  IQXFVEngine* m_pEngine;       // borrowed host object
  CDiagramFactory* m_pFactory;  // borrowed
  intptr_t m_handle = 0;        // the process-wide sink's registration
  ParamBuilder m_paramBuilder;
  std::map<IDiagram*, std::unique_ptr<CDiagramSubscriptionUnion>> m_unions;
  qx::ThreadChecker m_thread;
};
