#pragma once
// A console reporter for benchmarks that run each case several times,
// interleaved with its baseline: it keeps the best rate of every benchmark
// name (and the counters of that best run), so that the program can print
// its ratios as the best of several runs when it ends.

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace qx {

class BestRateReporter : public benchmark::ConsoleReporter {
 public:
  struct Best {
    double rate = 0;  // items per second
    std::map<std::string, double> counters;
    int runs = 0;
  };

  BestRateReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto items = run.counters.find("items_per_second");
      if (items == run.counters.end()) continue;
      Best& best = m_best[run.run_name.str()];
      ++best.runs;
      if (items->second.value <= best.rate) continue;
      best.rate = items->second.value;
      best.counters.clear();
      for (const auto& [name, counter] : run.counters) best.counters[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The best run of `name`, or nullptr when it never ran without an error.
  const Best* Find(const std::string& name) const {
    auto it = m_best.find(name);
    return it == m_best.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Best> m_best;
};

}  // namespace qx
