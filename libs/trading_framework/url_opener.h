#pragma once
// Opening a web page in the user's browser. The addresses come from the
// trading server (the account's data), so only http and https addresses
// open, with no blank, quote or control byte in them, and the browser is
// started directly ("xdg-open" with the address as its one argument), never
// through a shell: a path, a program or another scheme is refused.

#include <string>

// True for an address the opener accepts.
bool IsWebAddress(const std::string& url);

// Opens the address; false when it is refused or the browser does not start.
bool OpenWebPage(const std::string& url);

// What OpenWebPage runs for an accepted address; tests install their own to
// see what would open. NULL restores the default.
using TWebPageOpener = bool (*)(const std::string& url);
void SetWebPageOpener(TWebPageOpener opener);
