#pragma once
// Finding installed programs through the desktop's application menu.
//
// A menu entry on Linux is a desktop entry file (".desktop") in the
// "applications" folder of a data folder: the user's ($XDG_DATA_HOME, by
// default ~/.local/share) and the common ones ($XDG_DATA_DIRS, by default
// /usr/local/share and /usr/share). Its target is the program its Exec line
// starts.

#include <string>
#include <unordered_map>

#include "libs/platform/types.h"

using ShortcutMap = std::unordered_map<std::string, std::string>;

// `wanted` maps a search key to the expected target's file name ("App.exe").
// Scans the user's menu folder, then, while keys remain, the common ones;
// found[key] = the target's full path for each key found. FALSE only when
// `wanted` is empty.
BOOL FindStartMenuShortcuts(const ShortcutMap& wanted, ShortcutMap& found);
// Walks a folder and its sub-folders. A menu entry whose name or folder path
// contains a remaining key, and whose target's file name is that key's
// expected name (without case), moves the key from `remaining` to `found`.
void ScanShortcutFolder(const std::string& folder, ShortcutMap& remaining, ShortcutMap& found);
// The full path of the program a menu entry starts (a bare program name is
// looked for in PATH). FALSE when the file is no menu entry or names no program.
BOOL ResolveShortcut(const char* entryPath, std::string& target);
