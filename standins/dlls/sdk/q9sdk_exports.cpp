// Stand-in of the middleware SDK "q9sdk.dll": the six exports the network
// engine binds, making the objects of q9_model.h and q9_connection.h, and the
// controls tests use (prefixed Qx):
//   QxQ9SdkScript(operation, skip, result): after `skip` calls of a
//     connection's "Create", "Connect" or "Send", the next returns `result`
//     without doing its work; QxQ9SdkClearScripts drops every script.
//   QxQ9SdkLastConfig(buffer, size): the rows of the last configuration a
//     connection was made from, one "section.key=value" line each; returns
//     the length the whole text needs.
//   QxQ9SdkLiveObjects(): objects made and not yet gone.
//   QxQ9SdkHoldNextSend(): the next Send, once its message is written,
//     waits for QxQ9SdkReleaseSend (up to ten seconds) before it returns.

#include <cstdio>
#include <new>

#include "libs/interfaces/q9sdk.h"
#include "libs/platform/types.h"
#include "standins/dlls/sdk/q9_connection.h"
#include "standins/dlls/sdk/q9_model.h"

using namespace qx::q9;

QX_EXPORT int GetVersionInfo() {
  return 0x00010000;
}

QX_EXPORT IQ9Config* NewConfig() {
  return new (std::nothrow) Config;
}

QX_EXPORT IQ9Connection* NewConnection(IQ9Config* config) {
  // Only configurations of this SDK can make a connection.
  auto* own = dynamic_cast<Config*>(config);
  if (!own) return nullptr;
  try {
    return new Connection(own);
  } catch (...) {
    return nullptr;
  }
}

QX_EXPORT IQ9Message* NewESBMessage(int /*version*/) {
  return new (std::nothrow) Message;
}

QX_EXPORT IQ9Packer* NewPacker(int /*version*/) {
  return new (std::nothrow) Packer;
}

#ifndef QX_Q9SDK_WITHOUT_UNPACKER
QX_EXPORT IQ9UnPacker* NewUnPacker(void* data, unsigned length) {
  auto* unpacker = new (std::nothrow) UnPacker;
  if (unpacker && !unpacker->Parse(data, length)) {
    // Never referenced: the first reference and its release end it.
    unpacker->AddRef();
    unpacker->Release();
    return nullptr;
  }
  return unpacker;
}
#endif

QX_EXPORT void QxQ9SdkScript(const char* operation, int skip, int result) {
  if (operation) Script(operation, skip, result);
}

QX_EXPORT void QxQ9SdkClearScripts() {
  ClearScripts();
}

QX_EXPORT int QxQ9SdkLastConfig(char* buffer, int size) {
  const std::string rows = LastConfigRows();
  if (buffer && size > 0) snprintf(buffer, static_cast<size_t>(size), "%s", rows.c_str());
  return static_cast<int>(rows.size());
}

QX_EXPORT int QxQ9SdkLiveObjects() {
  return LiveObjects();
}

QX_EXPORT void QxQ9SdkHoldNextSend() {
  HoldNextSend();
}

QX_EXPORT void QxQ9SdkReleaseSend() {
  ReleaseSend();
}
