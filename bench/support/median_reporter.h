#pragma once
// A console reporter that keeps each benchmark's real time per iteration:
// the median when the program runs with repetitions, else the one run. A
// benchmark program prints its ratio against its baseline from these.

#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace qx {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        m_medians.insert(name);
        m_time[name] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration && !m_medians.count(name) && !run.error_occurred) {
        m_time[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The baseline's time over ours (above 1: ours is faster); 0 when either
  // did not run.
  double Ratio(const std::string& ours, const std::string& baseline) const {
    auto o = m_time.find(ours);
    auto b = m_time.find(baseline);
    if (o == m_time.end() || b == m_time.end() || o->second <= 0) return 0;
    return b->second / o->second;
  }

 private:
  std::map<std::string, double> m_time;
  std::set<std::string> m_medians;
};

}  // namespace qx
