/*
 * Reads the environment and finds, identifies and starts processes, using Win32-style calls beside
 * the platform layer's own process list. The environment text is built from the environment list.
 * The two running checks walk the process list, count just the entries with the caller's user id
 * and stop at the first match. Process handles opened here are closed again before the method
 * returns.
 */
#include "libs/common/process_utils.h"

#include <unistd.h>

#include <cstring>

#include "libs/platform/path.h"
#include "libs/platform/process.h"
#include "libs/platform/sync.h"

void GetEnvironmentList(std::vector<std::string>& out) {
  LPCH block = GetEnvironmentStrings();
  if (!block) return;
  // The block is a run of zero-terminated strings closed by an empty one, so strlen + 1 steps to
  // the next entry.
  for (const char* entry = block; *entry; entry += strlen(entry) + 1) out.emplace_back(entry);
  FreeEnvironmentStringsA(block);
}

std::string GetEnvironmentText() {
  std::vector<std::string> entries;
  GetEnvironmentList(entries);
  std::string text;
  for (const std::string& entry : entries) {
    text += entry;
    text += '\n';
  }
  return text;
}

BOOL IsProcessRunning(const std::string& exeName) {
  if (exeName.empty()) return FALSE;
  const uid_t uid = getuid();
  for (const qx::ProcessEntry& process : qx::ListProcesses()) {
    if (process.uid == uid && qx::CompareNoCase(process.exeFile, exeName) == 0) return TRUE;
  }
  return FALSE;
}

BOOL IsProcessPathRunning(const std::string& fullPath) {
  // Linux file names keep their case: two paths that differ in case are two files.
  const std::string wanted = qx::NativePath(fullPath);
  if (wanted.empty()) return FALSE;
  const uid_t uid = getuid();
  for (const qx::ProcessEntry& process : qx::ListProcesses()) {
    if (process.uid == uid && !process.imagePath.empty() && process.imagePath == wanted) return TRUE;
  }
  return FALSE;
}

std::string GetProcessImagePath(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!process) return std::string();
  std::string path;
  HMODULE module = nullptr;
  DWORD needed = 0;
  if (EnumProcessModules(process, &module, sizeof module, &needed)) {
    char buffer[4096] = {};  // Linux paths may be longer than MAX_PATH
    // A length that fills the whole buffer may mean a cut path, so it is dropped and the result
    // stays empty.
    DWORD n = GetModuleFileNameExA(process, module, buffer, sizeof buffer);
    if (n > 0 && n < sizeof buffer) path.assign(buffer, n);
  }
  CloseHandle(process);
  return path;
}

BOOL RunProcess(const std::string& commandLine, const std::string& currentDir, BOOL wait) {
  std::string line = commandLine;  // CreateProcessA may write into its command line
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      currentDir.empty() ? nullptr : currentDir.c_str(), &startup, &info)) {
    return FALSE;
  }
  // The wait needs hProcess open, so it comes before the closes. Closing the handles does not end
  // the started program.
  if (wait) WaitForSingleObject(info.hProcess, INFINITE);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return TRUE;
}
