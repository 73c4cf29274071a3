/*
 * Maps a single option to one CParvexTool action, hands the result to ShowActionResult and turns
 * its ok flag into the exit code. UseConsoleMessageBoxes has to run before RunParvexCommand for a
 * failure's text to reach standard error.
 */
#include "modules/treelist/command_line.h"

#include <cstdio>

#include "libs/platform/codepage.h"
#include "libs/platform/msgbox.h"
#include "modules/treelist/parvex_tool.h"

namespace qx {

namespace {

std::string Utf8(const std::string& gbk) {
  return Utf16ToMultiByte(CP_UTF8, MultiByteToUtf16(CP_GBK, gbk));
}

}  // namespace

int RunParvexCommand(const std::vector<std::string>& args, const std::string& folder) {
  const CParvexTool tool(folder);
  CActionResult result;
  // The option must stand alone: "--build --client" has size 2, matches no branch, runs nothing
  // and returns kParvexUsage.
  if (args.size() == 1 && args[0] == "--build") {
    result = tool.BuildTreeList();
  } else if (args.size() == 1 && args[0] == "--year-guide") {
    result = tool.RewriteYearGuide();
  } else if (args.size() == 1 && args[0] == "--client") {
    result = tool.StartClient();
  } else {
    std::fputs("usage: Parvex.exe [--build | --year-guide | --client]\n", stderr);
    return kParvexUsage;
  }
  ShowActionResult(nullptr, result);
  return result.ok ? kParvexDone : kParvexFailed;
}

void UseConsoleMessageBoxes() {
  SetMessageBoxAnswerSource([](HWND, const std::string& text, const std::string& caption, UINT type) {
    std::fprintf(stderr, "%s: %s\n", Utf8(caption).c_str(), Utf8(text).c_str());
    return DefaultMessageBoxAnswer(type);
  });
}

}  // namespace qx
