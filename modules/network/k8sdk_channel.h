#pragma once
// A caller's channel to a quote-SDK connector (IK8SDKChannel). It forwards
// every call to its connector and outlives it: once the connector is gone
// (Detach) the calls do nothing and return their failure values. A call in
// progress keeps the connector alive with a reference of its own.
//
// Lock: m_cs guards the connector pointer only; nothing is called under it.
// The connector's channel lock may be held while Detach takes m_cs.

#include "libs/interfaces/channel_manager.h"
#include "libs/platform/sync.h"

class CK8SDKConnector;

class CK8SDKChannel final : public IK8SDKChannel {
 public:
  // Registers itself with the connector.
  explicit CK8SDKChannel(CK8SDKConnector* connector);

  void Release() override;
  void RemoveSnapshotSink(IK8DataSink* sink) override;
  IK8Message* CreateRequest(int functionId) override;
  int SendRequest(IK8Message* message, IK8DataSink* sink) override;
  int CallSync(int a, int b, int c) override;
  void AddSnapshotSink(int functionId, IK8DataSink* sink) override;
  bool RequestSnapshot(int functionId, const char* code, int kind, bool subscribe) override;
  void DetachSnapshotSink(IK8DataSink* sink) override;
  void Subscribe(const int* functionIds, int count, IK8DataSink* sink) override;
  void SubscribeKey(int functionId, IK8DataSink* sink) override;
  void SubscribeSink(IK8DataSink* sink) override;
  void Unsubscribe(const int* functionIds, int count, IK8DataSink* sink) override;
  void UnsubscribeKey(int functionId, IK8DataSink* sink) override;
  void UnsubscribeSink(IK8DataSink* sink) override;
  void SetSessionOption(int option) override;

  // The connector is going: later calls do nothing.
  void Detach(CK8SDKConnector* connector);

 private:
  ~CK8SDKChannel() = default;
  // The connector with a reference of the caller's, or NULL.
  CK8SDKConnector* Acquire();

  qx::CriticalSection m_cs;
  CK8SDKConnector* m_pConnector;  // NULL once detached; guarded by m_cs
};
