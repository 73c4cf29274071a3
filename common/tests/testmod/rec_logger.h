#pragma once
// State of the recording logger used by the module-frame tests.
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct RecLine {
  std::string module;
  int level;
  std::string text;
};

struct RecLoggerState {
  std::mutex lock;
  std::vector<RecLine> lines;
  std::map<std::string, int> binds;     // GetQxLogger calls per module name
  std::map<std::string, int> releases;  // Release calls per module name
  int enabledFrom = 5000;               // lowest enabled level
  int levelQueries = 0;
  bool returnNull = false;
};

using PFN_RecLoggerState = RecLoggerState* (*)();
