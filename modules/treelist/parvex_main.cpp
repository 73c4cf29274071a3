// Parvex.exe: the tree-list builder. Without arguments it runs its dialog
// on the current folder; with an action's option it runs that action
// (command_line.h). Message boxes go to standard error in UTF-8.

#include <string>
#include <vector>

#include "modules/treelist/command_line.h"
#include "modules/treelist/parvex_dlg.h"

int main(int argc, char** argv) {
  qx::UseConsoleMessageBoxes();
  if (argc == 1) {
    qx::CParvexDlg dialog(".");
    dialog.DoModal();
    return qx::kParvexDone;
  }
  return qx::RunParvexCommand(std::vector<std::string>(argv + 1, argv + argc), ".");
}
