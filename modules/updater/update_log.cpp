/*
 * Turns the raw bytes of an update log into entries tagged with a version, and builds the texts of
 * the update dialog from them. ParseUpdateLog cuts the bytes into header and text pairs with a
 * three-state scan, and MakeItem reads the version out of each header. BuildUpdateText later picks
 * entries by that version through CompareVersion. The functions work on their arguments alone and
 * share no state.
 */
#include "modules/updater/update_log.h"

#include <cstdio>
#include <cstdlib>

#include "modules/updater/update_helper.h"

namespace qx {
namespace {

LOGITEM MakeItem(const std::string& header, const std::string& text) {
  LOGITEM item;
  item.strText = text;
  // A header of "$$", eight more characters and "1.2.3" gives 1, 2, 3. A shorter header, or a
  // version without exactly three parts, sets no numbers, but the item still keeps its text.
  const std::string version = header.size() > 10 ? header.substr(10) : std::string();
  std::vector<std::string> parts;
  if (CUpdateHelper::SplitParam(version.c_str(), parts, '.') == 3) {
    item.nMajor = atoi(parts[0].c_str());
    item.nMinor = atoi(parts[1].c_str());
    item.nBuild = atoi(parts[2].c_str());
  }
  return item;
}

std::string Format3(const char* format, const int v[3]) {
  char text[256];
  snprintf(text, sizeof text, format, v[0], v[1], v[2]);
  return text;
}

}  // namespace

std::vector<LOGITEM> ParseUpdateLog(const std::string& bytes) {
  enum Mode { kBefore, kHeader, kText } mode = kBefore;
  std::vector<LOGITEM> items;
  std::string header, text;
  const size_t n = bytes.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = bytes[i];
    const bool entryStart = c == '$' && i + 1 < n && bytes[i + 1] == '$';
    if (mode == kHeader) {
      if (c == '\r') {
        ++i;  // the line feed after the carriage return
        mode = kText;
        text.clear();
      } else {
        header += c;
      }
      continue;
    }
    if (entryStart) {
      if (mode == kText) items.push_back(MakeItem(header, text));
      // Only the first dollar sign is stored here. The header branch appends the second on the
      // next pass, so the header holds both and the offset of 10 in MakeItem counts them.
      header.assign(1, c);
      mode = kHeader;
      continue;
    }
    if (mode == kText) text += c;
  }
  // The last entry ends with the file, also when its text is empty.
  if (mode == kText) items.push_back(MakeItem(header, text));
  return items;
}

int CompareVersion(const int a[3], const int b[3]) {
  for (int i = 0; i < 3; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

std::string BuildUpdateText(const std::vector<LOGITEM>& items, const int installed[3], const int offered[3]) {
  std::string text;
  for (const LOGITEM& item : items) {
    const int v[3] = {item.nMajor, item.nMinor, item.nBuild};
    // With 1.2.3 installed and 1.3.0 offered, 1.2.3 is left out, while 1.2.9 and 1.3.0 are kept.
    if (CompareVersion(installed, v) < 0 && CompareVersion(v, offered) <= 0) {
      text += Format3("%d.%d.%d 版本的更新内容：", v);
      text += "\r\n" + item.strText + "\r\n";
    }
  }
  text += "\r\n";
  return text;
}

std::string BuildUpdateQuestion(int mode, int checkResult, const int installed[3], const int offered[3]) {
  const char* format = "目前版本为%d.%d.%d，是否升级到%d.%d.%d？";
  if (mode != 0 && checkResult == 3)
    format = "由于目前版本太老，不能正常使用，必须进行升级。目前版本为%d.%d.%d，是否升级到%d.%d.%d？";
  if (mode != 0 && checkResult == 2)
    format = "有新版本可以进行后台更新。目前版本为%d.%d.%d，是否升级到%d.%d.%d？";
  char text[512];
  snprintf(text, sizeof text, format, installed[0], installed[1], installed[2], offered[0], offered[1],
           offered[2]);
  return text;
}

}  // namespace qx
