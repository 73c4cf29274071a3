#pragma once
// Web addresses handed to the user's own browser. Addresses reach the
// terminal from configuration, layouts, servers and other modules' messages,
// so only http and https addresses go out, and the desktop's opener starts
// from an argument vector ("xdg-open", the address), never through a shell:
// a path, a program, an option or another scheme is refused.

#include <string>

#include "libs/platform/types.h"

namespace qx {

// True for an address that may be opened or navigated to: "http://" or
// "https://" (in any letter case) followed by a host that does not start
// with '/', '?' or '#', and no blank, control byte, DEL, '"' or '\' anywhere.
// Other bytes (GBK text among them) pass.
QX_API bool IsWebAddress(const std::string& url);

// Starts the desktop's opener with the address as its one argument; false
// when the address is refused or the opener does not start.
QX_API bool StartWebBrowser(const std::string& url);

}  // namespace qx
