#pragma once
// What modules log, recorded for tests: a record of lines that tests read,
// count and wait on, and a logger that writes every level into one.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "libs/interfaces/logger.h"

namespace qx::test {

struct LogLine {
  std::string module;  // the module the logger was made for ("" when none)
  int level = 0;
  std::string text;
};

// Lines from any number of loggers and threads, in the order they came.
class LogRecord {
 public:
  void Add(LogLine line) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.push_back(std::move(line));
    m_changed.notify_all();
  }
  std::vector<LogLine> Lines() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
  }
  // The texts of one module's lines.
  std::vector<std::string> Texts(const std::string& module) const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> texts;
    for (const LogLine& line : m_lines) {
      if (line.module == module) texts.push_back(line.text);
    }
    return texts;
  }
  // Lines of the level whose text contains `part`.
  int Count(int level, const std::string& part) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return CountLocked(level, part);
  }
  // Waits at most `timeoutMs` until Count(level, part) reaches `count`.
  bool WaitCount(int level, const std::string& part, int count, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return CountLocked(level, part) >= count; });
  }
  bool Empty() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines.empty();
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
  }

 private:
  int CountLocked(int level, const std::string& part) const {
    return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(), [&](const LogLine& line) {
      return line.level == level && line.text.find(part) != std::string::npos;
    }));
  }

  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;  // signalled under m_lock when a line comes
  std::vector<LogLine> m_lines;               // guarded by m_lock
};

// A logger with every level enabled that records into itself. The test owns
// it: Release does nothing.
class RecordingLogger : public ILogger, public LogRecord {
 public:
  void Release() override {}
  int IsLevelEnabled(int) override { return 1; }
  void WriteLog(int level, const std::string& text) override { Add({"", level, text}); }
};

}  // namespace qx::test
