#pragma once
// INI files through the platform's profile functions. None of these creates a
// file; a NULL path or a missing file gives 0 or an empty result.

#include <string>
#include <vector>

#include "libs/platform/types.h"

// Clears `keys`, then appends the key names of `section` in file order.
// FALSE when the file is missing or empty.
BOOL GetIniKeys(const char* section, std::vector<std::string>& keys, const char* path);
// The value of a key, whatever its length, or `defaultValue`.
std::string ReadIniString(const char* section, const char* key, const char* defaultValue, const char* path);
// TRUE when the file exists and the key has a non-empty value.
BOOL GetIniString(const char* section, const char* key, std::string& out, const char* path);
// TRUE with *out set when the key holds a number; a missing key (or the value
// 2147483647, which marks a missing key) gives *out = 0 and FALSE.
BOOL GetIniInt(const char* section, const char* key, int* out, const char* path);
// Writes the key only when the file exists.
BOOL WriteIniString(const char* section, const char* key, const char* value, const char* path);
