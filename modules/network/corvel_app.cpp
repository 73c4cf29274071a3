#include "modules/network/corvel_app.h"

#include <atomic>

#include "libs/platform/thread.h"
#include "modules/network/q9sdk_binding.h"
#include "modules/network/session_check.h"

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
