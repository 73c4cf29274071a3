// Parvex.exe: the tree-list builder. With an action's option it runs that
// action on the current folder (command_line.h).

#include <string>
#include <vector>

#include "tools/treelist/command_line.h"

int main(int argc, char** argv) {
  qx::UseConsoleMessageBoxes();
  return qx::RunParvexCommand(std::vector<std::string>(argv + 1, argv + argc), ".");
}
