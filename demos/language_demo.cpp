/*
 * Puts three questions to the language object and checks that each has a usable answer.
 * RunLanguageDemo reads two strings, a menu and a layout buffer; a failed answer clears the shared
 * result, but the later questions are still asked and printed. DescribeMenu reads the menu
 * straight from the module's resources.
 */
#include "demos/language_demo.h"

#include <cstring>
#include <vector>

#include "libs/interfaces/language.h"
#include "libs/platform/win32.h"
#include "standins/host/host.h"

namespace qx {
namespace {

std::string Utf8(const std::string& gbk) {
  return Utf16ToMultiByte(CP_UTF8, MultiByteToUtf16(CP_GBK, gbk));
}

// The top-level pop-up of a menu resource and how many commands it holds.
std::string DescribeMenu(HMODULE module, UINT id) {
  HRSRC found = FindResourceA(module, MAKEINTRESOURCE(id), RT_MENU);
  std::vector<MenuTemplateItem> items;
  // The order of the tests matters: a missing resource stops before it is loaded, and an empty
  // menu before items[0] is read.
  if (!found ||
      !ReadMenuTemplate(LockResource(LoadResource(module, found)), SizeofResource(module, found), &items) ||
      items.empty())
    return {};
  size_t commands = 0;
  // Items with id 0 are left out of the count, and items nested deeper are not visited.
  for (const MenuTemplateItem& item : items[0].items) commands += item.id ? 1 : 0;
  return Utf8(items[0].text) + " with " + std::to_string(commands) + " commands";
}

}  // namespace

bool RunLanguageDemo(Host& host, const std::string& iniPath) {
  if (GetPrivateProfileIntA("LanguageDemo", "Enabled", 0, iniPath.c_str()) == 0) return true;
  auto print = [&host](const std::string& line) { host.Print("language demo: " + line); };
  auto* mirelle = static_cast<IMirelle*>(host.FindObject("Mirelle.CMirelle"));
  if (!mirelle) {
    print("FAILED: no Mirelle.CMirelle");
    return false;
  }
  bool ok = true;
  for (UINT id : {4412u, 4828u}) {
    const std::string text = mirelle->GetString(id);
    print("string " + std::to_string(id) + ": " + Utf8(text));
    ok = ok && !text.empty();
  }
  const std::string menu = DescribeMenu(host.FindModule("Mirelle.dll"), 3038);
  print("menu 3038: " + (menu.empty() ? std::string("none") : menu));
  ok = ok && !menu.empty();
  int length = 0;
  char* layout = mirelle->LoadXmlEx(3154, &length);
  print("default layout 3154: " + (layout ? std::to_string(length) + " bytes" : std::string("none")));
  // The text has to end exactly at the reported length: an embedded zero byte would make strlen
  // shorter and fail the check.
  ok = ok && layout && std::strlen(layout) == static_cast<size_t>(length);
  mirelle->FreeBuffer(layout, true);
  if (!ok) print("FAILED: the language object did not answer");
  return ok;
}

}  // namespace qx
