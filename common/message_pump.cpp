#include "common/message_pump.h"

#if __has_include("platform/window.h")
#include "platform/window.h"

void PumpMessages() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}

#else

// Without the platform's message queues a thread has no messages to pump.
void PumpMessages() {}

#endif
