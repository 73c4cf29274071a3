#pragma once
// The host's menu tool bar "SeavoMenuBar.ToolBar". Only the operation the
// system calls is declared.

#include "libs/platform/types.h"

class IToolBar {
 public:
  // Enables (TRUE) or disables the button with the id ("back", "home").
  virtual void PressButton(const char* id, BOOL enabled) = 0;

 protected:
  ~IToolBar() = default;
};
