// The exports of a program that plays the trading client for the fuzz
// targets of trading answers: its "LoadLibraryEx" hands out the program's own
// exports, among them "XMLParser" with the parameter parser. Shared by those
// targets (one copy in the replay program that holds them all).

#include "libs/interfaces/trading_client.h"
#include "libs/platform/module.h"
#include "standins/dlls/trading/param/param_parser.h"

extern "C" __attribute__((visibility("default"))) HMODULE FuzzLoadLibraryEx(const char* fileName) __asm__(
    "LoadLibraryEx");
HMODULE FuzzLoadLibraryEx(const char*) {
  return GetModuleHandleA(nullptr);
}

extern "C" __attribute__((visibility("default"))) void XMLParser(IParamParser** out) {
  if (out != nullptr) *out = qx::param::NewParser("XMLParser");
}
