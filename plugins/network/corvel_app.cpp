#include "plugins/network/corvel_app.h"

#include <atomic>

#include "platform/thread.h"
#include "plugins/network/q9sdk_binding.h"
#include "plugins/network/session_check.h"

namespace {
std::atomic<DWORD> g_dwUiThreadId{0};
}  // namespace

CCorvelApp::CCorvelApp() {
  InitInstance();
}

CCorvelApp::~CCorvelApp() {
  ExitInstance();
}

BOOL CCorvelApp::InitInstance() {
  g_dwUiThreadId.store(GetCurrentThreadId());
  SetSessionCheckUiThread(GetCurrentThreadId());
  // Sockets need no start on this system. A missing SDK only turns the
  // middleware connections off.
  BindQ9Sdk();
  return TRUE;
}

int CCorvelApp::ExitInstance() {
  return 0;
}

DWORD GetCorvelUiThreadId() {
  return g_dwUiThreadId.load();
}
