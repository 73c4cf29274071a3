#pragma once
// The host's main window object "IMainWnd". Only the operations the system
// calls are declared; later subsystems add theirs.

#include "platform/types.h"

// Commands may come from any thread (the browser host calls from its
// engine thread); the host makes them safe.
class IMainWnd {
 public:
  // Runs "<module>.<function>" with its parameter text (GBK).
  virtual int ExecuteCommand(const char* module, const char* function, const char* text) = 0;
  // The frame's top-level window (on the UI thread). Not pure, so that
  // doubles without a window need not answer it.
  virtual HWND GetMainHwnd() { return nullptr; }

 protected:
  ~IMainWnd() = default;
};
