#pragma once
// The host's data engine "Folvane.QXFVEngine". Only the operations the system
// calls are declared.

class IQXFVEngine {
 public:
  // Runs the data engine's own hot-key action.
  virtual void RunHotKeyAction() = 0;

 protected:
  ~IQXFVEngine() = default;
};
