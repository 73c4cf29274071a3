#pragma once
// The tree-list builder's command line, for scripted use:
//
//   Parvex.exe --build        appends the tree list to "宏观行业.xml"
//   Parvex.exe --year-guide   writes "SysGuide2.txt" from "SysGuide.xml"
//   Parvex.exe --client       starts "VexoClient.exe"
//
// Without arguments the program runs its dialog (parvex_dlg.h).
//
// The files are those of the current folder. A failure is shown as the
// dialog shows it, in a message box; the program's answer source writes it
// to standard error in UTF-8.

#include <string>
#include <vector>

namespace qx {

// Exit codes of the command line.
inline constexpr int kParvexDone = 0;
inline constexpr int kParvexFailed = 1;
inline constexpr int kParvexUsage = 2;

// Runs the action that `args` (the arguments after the program's name) names
// on the files of `folder`; a usage line goes to standard error for any other
// arguments.
int RunParvexCommand(const std::vector<std::string>& args, const std::string& folder);

// Installs the message-box answer source of the command line: the box's
// caption and text on one line of standard error in UTF-8, answered OK.
void UseConsoleMessageBoxes();

}  // namespace qx
