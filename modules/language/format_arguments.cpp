/*
 * Scans a printf format once, left to right, and writes a letter for each argument it would read.
 * Comparing two such letter strings then decides whether one text can stand in for another.
 */
#include "modules/language/format_arguments.h"

#include <cstring>

bool FormatArguments(const std::string& format, std::string* arguments) {
  arguments->clear();
  const size_t n = format.size();
  size_t i = 0;
  while (i < n) {
    if (format[i++] != '%') continue;
    if (i < n && format[i] == '%') {
      ++i;
      continue;
    }
    // Flags, width and precision; a '*' reads an int.
    while (i < n && std::strchr("-+ #0'", format[i])) ++i;
    // Takes a width or a precision, moving the shared index past it; "%*.*f" therefore yields
    // "iid".
    auto number = [&] {
      if (i < n && format[i] == '*') {
        *arguments += 'i';
        ++i;
      } else {
        while (i < n && format[i] >= '0' && format[i] <= '9') ++i;
      }
    };
    number();
    if (i < n && format[i] == '.') {
      ++i;
      number();
    }
    // Length: none, hh and h read an int; l, ll, j, z and t 64 bits; L a long double.
    char length = 0;
    if (i < n && format[i] == 'h') {
      ++i;
      if (i < n && format[i] == 'h') ++i;
    } else if (i < n && std::strchr("ljzt", format[i])) {
      length = 'l';
      if (format[i] == 'l' && i + 1 < n && format[i + 1] == 'l') ++i;
      ++i;
    } else if (i < n && format[i] == 'L') {
      length = 'L';
      ++i;
    }
    // The text ended inside a directive, as in "50%".
    if (i == n) return false;
    const char conversion = format[i++];
    if (std::strchr("diouxXc", conversion) && length != 'L') {
      *arguments += length == 'l' && conversion != 'c' ? 'l' : 'i';
    } else if (std::strchr("fFeEgGaA", conversion)) {
      *arguments += length == 'L' ? 'D' : 'd';
    } else if (conversion == 's' && length != 'L') {
      *arguments += length == 'l' ? 'w' : 's';
    } else if (conversion == 'p' && !length) {
      *arguments += 'p';
    } else {
      return false;
    }
  }
  return true;
}

bool OverrideFitsFormat(const std::string& override, const std::string& original) {
  if (override.find('%') == std::string::npos) return true;
  std::string wanted, offered;
  if (!FormatArguments(override, &wanted) || !FormatArguments(original, &offered)) return false;
  // A prefix is enough, since printf ignores surplus arguments: "%d" ("i") fits "%d %s" ("is"),
  // but "%s" does not.
  return wanted.size() <= offered.size() && offered.compare(0, wanted.size(), wanted) == 0;
}
