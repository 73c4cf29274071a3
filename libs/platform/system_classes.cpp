// The system window classes, registered once.

#include "libs/platform/system_classes.h"

#include <mutex>

#include "libs/platform/controls/common_controls.h"

namespace qx {

// Registers the dialog and control classes on the first call; later calls do nothing, and a thread
// that arrives during the first one waits until all are registered.
void EnsureSystemClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterDialogClass();
    RegisterButtonClass();
    RegisterStaticClass();
    RegisterEditClass();
    RegisterListBoxClass();
    RegisterComboBoxClass();
    RegisterTabControlClass();
    RegisterTooltipClass();
    RegisterToolbarClass();
    RegisterUpDownClass();
    RegisterDateTimePickerClass();
    RegisterProgressBarClass();
  });
}

}  // namespace qx

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  // Only the size is checked: whichever classes the caller asks for, all are registered.
  if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  qx::EnsureSystemClasses();
  return TRUE;
}

void InitCommonControls() {
  qx::EnsureSystemClasses();
}
