#pragma once
// State of the recording logger used by the module-frame tests.
#include <map>
#include <mutex>
#include <string>

#include "libs/test_support/recording_logger.h"

struct RecLoggerState {
  qx::test::LogRecord record;           // the lines written, by module name
  std::mutex lock;                      // guards the fields below
  std::map<std::string, int> binds;     // GetQxLogger calls per module name
  std::map<std::string, int> releases;  // Release calls per module name
  int enabledFrom = 5000;               // lowest enabled level
  int levelQueries = 0;
  bool returnNull = false;
};

using PFN_RecLoggerState = RecLoggerState* (*)();
