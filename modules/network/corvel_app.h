#pragma once
// The network engine's application object: started while the module loads
// (on the thread that loads it, the host's UI thread) and ended at unload.

#include "libs/platform/types.h"

class CCorvelApp {
 public:
  CCorvelApp();
  ~CCorvelApp();
  CCorvelApp(const CCorvelApp&) = delete;
  CCorvelApp& operator=(const CCorvelApp&) = delete;

  // Records the loading thread as the UI thread and binds the middleware SDK.
  BOOL InitInstance();
  int ExitInstance();
};

// The thread that loaded the module; the middleware and trade waits pump
// messages when they run on it.
DWORD GetCorvelUiThreadId();
