/*
 * Handles the calling thread's waiting window messages without blocking for more.
 */
#include "libs/common/message_pump.h"

#include "libs/platform/window.h"

void PumpMessages() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}
