#pragma once
// Opening an address in the user's own browser. The addresses come from
// menu and system configuration, layouts and other modules' linkage
// messages, so only http and https addresses open, with no blank, quote,
// backslash or control byte in them, and the browser program is started
// from an argument vector ("xdg-open", the address), never through a shell:
// a path, a program or another scheme is refused.

#include <string>
#include <vector>

// True for an address that may be opened or navigated to: http or https
// (scheme in any case) followed by at least one byte, none of them a blank,
// a control byte, '"' or '\'.
bool IsWebAddress(const std::string& url);

// Opens the address; false when it is refused or the browser does not start.
bool ShellOpenWebAddress(const std::string& url);

// What runs for an accepted address (the program and its arguments); tests
// install their own to see what would run. NULL restores the default.
using TShellRunner = bool (*)(const std::vector<std::string>& argv);
void SetShellRunner(TShellRunner runner);

// The part of a command parameter before its first character 1 (the whole
// parameter when it has none), and the part after it (empty when none).
std::string TextBeforeSeparator(const std::string& param);
std::string TextAfterSeparator(const std::string& param);
