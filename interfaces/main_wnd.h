#pragma once
// The host's main window object "IMainWnd". Only the operations the system
// calls are declared; later subsystems add theirs.

#include "platform/types.h"

class IMainWnd {
 public:
  // The frame's top-level window (on the UI thread).
  virtual HWND GetMainHwnd() = 0;

 protected:
  ~IMainWnd() = default;
};
