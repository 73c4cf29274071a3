#pragma once
// The environment and processes: find, identify and start them.

#include <string>
#include <vector>

#include "libs/platform/types.h"

// Appends one "NAME=value" entry per environment variable, in order.
void GetEnvironmentList(std::vector<std::string>& out);
// The entries of GetEnvironmentList, each followed by a line feed.
std::string GetEnvironmentText();

// Processes of the calling user only: another user's process of the same
// name is not taken for ours.
// TRUE when a process's executable has this file name, compared without case.
BOOL IsProcessRunning(const std::string& exeName);
// TRUE when a process's executable is this file ('\' and '/' alike).
BOOL IsProcessPathRunning(const std::string& fullPath);
// The full path of a process's executable; empty when it cannot be read.
std::string GetProcessImagePath(DWORD pid);
// Starts a program from a command line (split by the Windows rules, never
// through a shell) in `currentDir` (the caller's folder when empty), with no
// inherited handles; with `wait`, returns when it has ended. FALSE when it
// cannot be started.
BOOL RunProcess(const std::string& commandLine, const std::string& currentDir, BOOL wait);
