#pragma once
// Opening a web address with the desktop's opener (what the web buttons of
// the quote tool bar do with "pop" and the help button with its address).
// Only http and https addresses are handed on (IsOpenableWebAddress);
// anything else is refused and logged, so an address taken from a linkage
// message can never start a program or open a file. The opener runs from
// an argument vector, never through a shell. UI thread.

#include <string>

#include "libs/platform/types.h"

// Opens `url`; `show` is the Windows show command, which has no meaning
// here. FALSE when the address was refused or the opener could not start.
BOOL ShellOpenWebAddress(const std::string& url, int show);

// What opens an accepted address; tests replace it (NULL: the desktop's
// "xdg-open").
using ShellOpener = BOOL (*)(const std::string& url, int show);
void SetShellOpener(ShellOpener opener);
