#pragma once
// The host's main window object "IMainWnd". Only the operations the system
// calls are declared; later subsystems add theirs.

// Commands may come from any thread (the browser host calls from its
// engine thread); the host makes them safe.
class IMainWnd {
 public:
  // Runs "<module>.<function>" with its parameter text (GBK).
  virtual int ExecuteCommand(const char* module, const char* function, const char* text) = 0;

 protected:
  ~IMainWnd() = default;
};
