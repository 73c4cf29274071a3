#pragma once
// The logging object of "Scriblet.dll", as its GetQxLogger export returns it.

#include <string>

// Slots in order: Release, IsLevelEnabled, WriteLog.
class ILogger {
 public:
  virtual void Release() = 0;
  virtual int IsLevelEnabled(int level) = 0;
  virtual void WriteLog(int level, const std::string& text) = 0;

 protected:
  ~ILogger() = default;
};

// The export of "Scriblet.dll": the logger of a module, or NULL. The module
// gives it back with Release.
extern "C" ILogger* GetQxLogger(const char* moduleName);
using PFN_GetQxLogger = decltype(&GetQxLogger);
