#pragma once
// The application object the framework's units read: the program's title,
// window, main form and executable. A module has its own; the host (or a
// test) may set its values, replace it, or take it away.

#include <string>

#include "libs/platform/types.h"
#include "libs/trading_framework/vcl/forms.h"

namespace qx::vcl {

class TApplication {
 public:
  bool Terminated() const { return m_bTerminated; }
  void Terminate() { m_bTerminated = true; }
  const std::string& Title() const { return m_sTitle; }
  void SetTitle(const std::string& title) { m_sTitle = title; }
  HWND Handle() const { return m_hHandle; }
  void SetHandle(HWND handle) { m_hHandle = handle; }
  // Borrowed; NULL when there is none.
  TForm* MainForm() const { return m_pMainForm; }
  void SetMainForm(TForm* form) { m_pMainForm = form; }
  // The executable's path (the platform's, unless set here).
  std::string ExeName() const;
  void SetExeName(const std::string& path) { m_sExeName = path; }

 private:
  bool m_bTerminated = false;
  std::string m_sTitle;
  HWND m_hHandle = nullptr;
  TForm* m_pMainForm = nullptr;
  std::string m_sExeName;
};

// The module's application object, or NULL after SetApplication(nullptr).
TApplication* Application();
// Replaces the application object (borrowed; NULL: none).
void SetApplication(TApplication* application);
// Back to the module's own application object, with its values cleared.
void ResetApplication();

}  // namespace qx::vcl
