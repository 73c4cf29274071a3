#pragma once
// A console reporter that also keeps each benchmark's best time per
// iteration over its repetitions, so that a benchmark program can print its
// ratios against the baselines at the end as the best of several runs.
// The time is the elapsed time, or with Time::Cpu the process's CPU time
// (steadier on a busy machine for work that stays in one thread).
//
// A benchmark is found by its name and, when it has arguments, "/" and the
// arguments ("GbkToBig5/1024").

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace qx {

class SecondsReporter : public benchmark::ConsoleReporter {
 public:
  enum class Time { Real, Cpu };
  explicit SecondsReporter(Time time = Time::Real)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular), m_time(time) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      const double total = m_time == Time::Cpu ? run.cpu_accumulated_time : run.real_accumulated_time;
      const double s = total / static_cast<double>(run.iterations);
      auto it = seconds.find(name);
      if (it == seconds.end()) {
        seconds[name] = s;
      } else {
        it->second = std::min(it->second, s);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  bool Has(const std::string& name) const { return seconds.count(name) != 0; }
  double Seconds(const std::string& name) const {
    auto it = seconds.find(name);
    return it != seconds.end() ? it->second : 0.0;
  }

  // Prints "ours: R of baseline" where R is the baseline's best time over
  // ours (above 1: ours is faster); nothing when either did not run.
  void PrintRatio(const std::string& ours, const std::string& baseline, const char* what = "speed") const {
    if (!Has(ours) || !Has(baseline) || Seconds(ours) <= 0) return;
    std::printf("%-28s %.2f of %s's %s\n", ours.c_str(), Seconds(baseline) / Seconds(ours), baseline.c_str(),
                what);
  }

  // Best seconds per iteration of each benchmark.
  std::map<std::string, double> seconds;

 private:
  Time m_time;
};

}  // namespace qx
