/*
 * Forwards each call to the connector under a reference held just for that call. Acquire reads the
 * pointer and adds the reference in one locked step, and Held gives the reference back when the
 * scope ends. After Detach, Acquire yields NULL and the calls fall back to NULL, 0, -1, false or
 * nothing.
 */
#include "modules/network/k8sdk_channel.h"

#include "modules/network/k8sdk_connector.h"

namespace {

// Drops the reference Acquire took.
struct Held {
  CK8SDKConnector* connector;
  // Runs at the end of the scope or of the `if` that declares the object, after the forwarded call
  // has returned.
  ~Held() {
    if (connector) connector->Release();
  }
  CK8SDKConnector* operator->() const { return connector; }
  explicit operator bool() const { return connector != nullptr; }
};

}  // namespace

CK8SDKChannel::CK8SDKChannel(CK8SDKConnector* connector) : m_pConnector(connector) {
  if (connector) connector->AddChannel(this);
}

CK8SDKConnector* CK8SDKChannel::Acquire() {
  qx::CsLock lock(m_cs);
  // Added under the lock: Detach needs the same lock, so it can't clear the pointer between the
  // test and the AddRef.
  if (m_pConnector) m_pConnector->AddRef();
  return m_pConnector;
}

void CK8SDKChannel::Detach(CK8SDKConnector* connector) {
  qx::CsLock lock(m_cs);
  if (m_pConnector == connector) m_pConnector = nullptr;
}

void CK8SDKChannel::Release() {
  if (Held c{Acquire()}) {
    // Leaves the list first, so that a later OnDestroy doesn't call Detach on a deleted channel;
    // then the replies awaited through it are given up.
    c->RemoveChannel(this);
    c->NotifyChannelClosed(this);
  }
  // The connector reference is already back, as Held ended with the `if`.
  delete this;
}

void CK8SDKChannel::RemoveSnapshotSink(IK8DataSink* sink) {
  if (Held c{Acquire()}) c->RemoveSnapshotSink(sink);
}

IK8Message* CK8SDKChannel::CreateRequest(int functionId) {
  Held c{Acquire()};
  return c ? c->CreateRequest(functionId) : nullptr;
}

int CK8SDKChannel::SendRequest(IK8Message* message, IK8DataSink* sink) {
  Held c{Acquire()};
  return c ? c->SendRequest(message, sink, this) : 0;
}

int CK8SDKChannel::CallSync(int a, int b, int c) {
  Held held{Acquire()};
  return held ? held->CallSync(a, b, c) : -1;
}

void CK8SDKChannel::AddSnapshotSink(int functionId, IK8DataSink* sink) {
  if (Held c{Acquire()}) c->AddSnapshotSink(functionId, sink);
}

bool CK8SDKChannel::RequestSnapshot(int functionId, const char* code, int kind, bool subscribe) {
  Held c{Acquire()};
  return c ? c->RequestSnapshot(functionId, code, kind, subscribe) : false;
}

void CK8SDKChannel::DetachSnapshotSink(IK8DataSink* sink) {
  if (Held c{Acquire()}) c->DetachSnapshotSink(sink);
}

void CK8SDKChannel::Subscribe(const int* functionIds, int count, IK8DataSink* sink) {
  if (Held c{Acquire()}) c->Subscribe(functionIds, count, sink);
}

void CK8SDKChannel::SubscribeKey(int functionId, IK8DataSink* sink) {
  // A list of one, valid just for the call; the connector copies the id.
  Subscribe(&functionId, 1, sink);
}

void CK8SDKChannel::SubscribeSink(IK8DataSink* sink) {
  // With no ids, a sink new to the connector is registered for every push.
  Subscribe(nullptr, 0, sink);
}

void CK8SDKChannel::Unsubscribe(const int* functionIds, int count, IK8DataSink* sink) {
  if (Held c{Acquire()}) c->Unsubscribe(functionIds, count, sink);
}

void CK8SDKChannel::UnsubscribeKey(int functionId, IK8DataSink* sink) {
  Unsubscribe(&functionId, 1, sink);
}

void CK8SDKChannel::UnsubscribeSink(IK8DataSink* sink) {
  Unsubscribe(nullptr, 0, sink);
}

void CK8SDKChannel::SetSessionOption(int option) {
  if (Held c{Acquire()}) c->SetSessionOption(option);
}
