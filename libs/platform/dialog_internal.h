#pragma once
// Internal to the platform library: what the dialog class of wnd.h asks of
// the dialog manager.

#include <functional>

#include "libs/platform/dialog.h"

namespace qx {

// Makes the dialog (as CreateDialogIndirect) and runs it modally: each
// message is offered to `preTranslate` first (true consumes it), else
// translated and dispatched. Returns as DialogBoxIndirect. `attach` runs on
// the dialog's window right after it exists, before any message.
INT_PTR RunModalDialog(HINSTANCE instance, const DialogTemplate& tmpl, HWND parent,
                       const std::function<void(HWND)>& attach,
                       const std::function<bool(HWND dialog, MSG& msg)>& preTranslate);
// The modeless counterpart.
HWND CreateDialogAttached(HINSTANCE instance, const DialogTemplate& tmpl, HWND parent,
                          const std::function<void(HWND)>& attach);

}  // namespace qx
