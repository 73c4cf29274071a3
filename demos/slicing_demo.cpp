/*
 * Starts the separate SlicingDemo program and turns its exit code into the scenario's result.
 */
#include "demos/slicing_demo.h"

#include "libs/platform/win32.h"
#include "standins/host/host.h"

namespace qx {

bool RunSlicingDemo(Host& host, const std::string& iniPath) {
  if (GetPrivateProfileIntA("SlicingDemo", "Enabled", 0, iniPath.c_str()) == 0) return true;
  auto print = [&host](const std::string& line) { host.Print("slicing demo: " + line); };
  // A named string, because CreateProcessA takes a writable command line.
  std::string commandLine = "SlicingDemo";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA((ExecutableFolder() + "SlicingDemo").c_str(), commandLine.data(), nullptr, nullptr,
                      FALSE, 0, nullptr, nullptr, &startup, &info)) {
    print("FAILED: SlicingDemo does not start");
    return false;
  }
  CloseHandle(info.hThread);
  // Starts as a failure, so an exit code that cannot be read does not count as success.
  DWORD exitCode = 1;
  const bool ended = WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0;
  if (ended) GetExitCodeProcess(info.hProcess, &exitCode);
  // Ends a program still running after 60 seconds, so it does not outlive the scenario.
  if (!ended) TerminateProcess(info.hProcess, 1);
  CloseHandle(info.hProcess);
  print(ended && exitCode == 0 ? "the order ran within its target" : "FAILED");
  return ended && exitCode == 0;
}

}  // namespace qx
