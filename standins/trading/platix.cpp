// Stand-in of "Platix.dll", the trading client's system services: message
// boxes through the platform's message box (so its answer source answers
// them) and the protocol confirmation, asked as a Yes/No question whose text
// is the page's path.

#include "interfaces/trading_client.h"
#include "platform/msgbox.h"

QX_EXPORT int PlatixMessageBoxExport(const char* text, const char* caption, UINT flags,
                                     HWND owner) __asm__("MessageBox");
int PlatixMessageBoxExport(const char* text, const char* caption, UINT flags, HWND owner) {
  return MessageBoxA(owner, text != nullptr ? text : "", caption != nullptr ? caption : "", flags);
}

QX_EXPORT bool ProtocolConfirm(HWND owner, const char* pagePath) {
  return MessageBoxA(owner, pagePath != nullptr ? pagePath : "", "协议确认", MB_YESNO | MB_ICONQUESTION) ==
         IDYES;
}
