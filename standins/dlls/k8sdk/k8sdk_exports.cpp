// Stand-in of the quote SDK "k8sdk.dll": the thirteen exports the network
// engine binds, making the objects of k8_model.h and k8_session.h, and the
// controls tests use (prefixed Qx):
//   QxK8SdkScript(operation, skip, result): after `skip` calls of a
//     session's "Connect", "Login" or "LoginAccount", the next returns
//     `result` (LoginAccount: NULL) without doing its work;
//     QxK8SdkClearScripts drops every script.
//   QxK8SdkLiveObjects(): objects made and not yet gone.
//   QxK8SdkLastProxy(buffer, size): the last proxy settings, one line
//     "type address:port user password"; returns the length the text needs.
//   QxK8SdkLastCallSync(buffer, size): the last CallSync's values, "a b c".
//   QxK8SdkOptionCalls(buffer, size): the option calls of the last session
//     made, one line each; returns the length the text needs.
//   QxK8SdkCalls(buffer, size): the exports called so far, one name a line.
//   QxK8SdkLazyClose(on): while on, a session's CloseConnection leaves the
//     connection open and its next Connect closes and reports it.
// Built without SetProxyOptions when QX_K8SDK_WITHOUT_PROXY is defined.

#include <cstdio>
#include <mutex>
#include <new>
#include <string>

#include "libs/interfaces/k8sdk.h"
#include "libs/platform/types.h"
#include "standins/dlls/k8sdk/k8_model.h"
#include "standins/dlls/k8sdk/k8_session.h"

using namespace qx::k8;

namespace {

std::mutex g_lock;
std::string g_lastOptions;  // guarded by g_lock
std::string g_calls;        // guarded by g_lock

void Called(const char* name) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_calls += name;
  g_calls += '\n';
}

int CopyOut(const std::string& text, char* buffer, int size) {
  if (buffer && size > 0) snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
  return static_cast<int>(text.size());
}

}  // namespace

QX_EXPORT const char* GetSdkVersion() {
  return "k8 stand-in 1.0";
}

QX_EXPORT IK8SessionOptions* CreateSessionOptions() {
  Called("CreateSessionOptions");
  return new (std::nothrow) SessionOptions;
}

QX_EXPORT IK8Session* CreateSession(IK8SessionOptions* options) {
  Called("CreateSession");
  auto* own = dynamic_cast<SessionOptions*>(options);
  if (!own) return nullptr;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_lastOptions = own->calls;
  }
  try {
    return new Session(*own);
  } catch (...) {
    return nullptr;
  }
}

QX_EXPORT void* CreateVelocimetry() {
  return nullptr;
}

QX_EXPORT const char* GetErrorStringByErrorNo(int errorNo) {
  return errorNo == 0 ? "ok" : "error";
}

QX_EXPORT void StartSetCallback() {
  Called("StartSetCallback");
}

QX_EXPORT void StartAllSessions() {
  Called("StartAllSessions");
  StartAll();
}

QX_EXPORT void StopAllSessions() {
  Called("StopAllSessions");
  StopAll();
}

QX_EXPORT void SetK8DataPath(const char*) {}
QX_EXPORT void SetK8LogPath(const char*) {}
QX_EXPORT void SetSdkParamPath(const char*) {}
QX_EXPORT void SetInitAutoConnectFlag(int) {}

#ifndef QX_K8SDK_WITHOUT_PROXY
// Kept for the tests to read; the stand-in's sessions connect directly.
QX_EXPORT void SetProxyOptions(int type, const char* address, int port, const char* user,
                               const char* password) {
  Called("SetProxyOptions");
  SetProxy(type, address, port, user, password);
}
#endif

QX_EXPORT void QxK8SdkScript(const char* operation, int skip, int result) {
  if (operation) Script(operation, skip, result);
}

QX_EXPORT void QxK8SdkClearScripts() {
  ClearScripts();
}

QX_EXPORT void QxK8SdkLazyClose(int on) {
  SetLazyClose(on != 0);
}

QX_EXPORT int QxK8SdkLiveObjects() {
  return LiveObjects();
}

QX_EXPORT int QxK8SdkLastCallSync(char* buffer, int size) {
  return CopyOut(LastCallSync(), buffer, size);
}

QX_EXPORT int QxK8SdkLastProxy(char* buffer, int size) {
  return CopyOut(LastProxy(), buffer, size);
}

QX_EXPORT int QxK8SdkOptionCalls(char* buffer, int size) {
  std::lock_guard<std::mutex> guard(g_lock);
  return CopyOut(g_lastOptions, buffer, size);
}

QX_EXPORT int QxK8SdkCalls(char* buffer, int size) {
  std::lock_guard<std::mutex> guard(g_lock);
  return CopyOut(g_calls, buffer, size);
}
