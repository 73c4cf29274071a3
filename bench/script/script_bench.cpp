// The script engine's loops against the same loops in Lua 5.4, in one run:
// - counting: an add, a compare and a conditional jump per iteration, against
//   Lua's repeat loop doing the same;
// - arithmetic: a multiply, a subtract, an add, a compare and a conditional
//   jump per iteration, against Lua's numeric for loop doing the same.
// Both sides are timed as CPU time of the loop alone: the engine's Run here,
// the Lua loop by os.clock() inside the lua5.4 process (so its start-up is
// not counted). Each ratio is the best of several runs, interleaved with the
// other side's; both sides must reach the same result (Lua's integers are 64-bit, the engine's 32-bit, so
// the low 32 bits are compared).
//
//   build/release/bench/script_bench

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/support/interleaved.h"
#include "bench/support/seconds_reporter.h"
#include "modules/script/tests/vexo_assembler.h"
#include "modules/script/vexo_script.h"

extern char** environ;

namespace {

constexpr int kIterations = 10000000;
constexpr int kRepetitions = 9;

struct Loop {
  const char* name;
  const char* script;  // the engine's loop, from the start each run; its second variable holds the result
  const char* lua;     // the Lua loop; prints its CPU seconds and the result's low 32 bits
};

const Loop kLoops[] = {
    {"counting",
     R"(
    var i int
    var n int
    mov i 0
  top:
    add i 1
    mov %0 i
    lt %0 10000000
    jfl @top
    mov n i
)",
     R"(local t0 = os.clock()
local i = 0
repeat i = i + 1 until i >= 10000000
local t1 = os.clock()
io.write(string.format("%.9f %d", t1 - t0, i & 0xFFFFFFFF))
)"},
    {"arithmetic",
     R"(
    var i int
    var x int
    mov i 0
    mov x 0
  top:
    mul x 3
    sub x i
    add i 1
    mov %0 i
    lt %0 10000000
    jfl @top
)",
     R"(local t0 = os.clock()
local x = 0
for i = 0, 10000000 - 1 do x = x * 3 - i end
local t1 = os.clock()
io.write(string.format("%.9f %d", t1 - t0, x & 0xFFFFFFFF))
)"},
};

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::filesystem::path g_dir;
uint32_t g_engineResult[std::size(kLoops)];
uint32_t g_luaResult[std::size(kLoops)];

std::string WriteTemp(const std::string& name, const std::string& bytes) {
  std::string path = (g_dir / name).string();
  qx::vexo_test::WriteFile(path, bytes);
  return path;
}

void BM_Engine(benchmark::State& state, size_t loop) {
  auto bytes = qx::vexo_test::Assemble(kLoops[loop].script);
  const std::string path = WriteTemp(std::string(kLoops[loop].name) + ".vxs", bytes.value_or(""));
  CVexoScript engine;
  if (engine.LoadScript(path.c_str()) != 1) {
    state.SkipWithError("the assembled loop does not load");
    return;
  }
  for (auto _ : state) {
    const double start = CpuSeconds();
    const int ok = engine.Run();
    state.SetIterationTime(CpuSeconds() - start);
    if (ok != 1) {
      state.SkipWithError("the run failed");
      break;
    }
  }
  g_engineResult[loop] = static_cast<uint32_t>(engine.GetVarList()[1].value.nVal);
  state.counters["loops/s"] =
      benchmark::Counter(static_cast<double>(kIterations), benchmark::Counter::kIsIterationInvariantRate);
}

// Runs lua5.4 on the script with its output in `out`; true when it exits with 0.
bool RunLua(const std::string& script, const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char program[] = "lua5.4";
  char* argv[] = {program, const_cast<char*>(script.c_str()), nullptr};
  pid_t pid;
  const int rc = posix_spawnp(&pid, "lua5.4", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Lua(benchmark::State& state, size_t loop) {
  const std::string script = WriteTemp(std::string(kLoops[loop].name) + ".lua", kLoops[loop].lua);
  const std::string out = (g_dir / "lua.out").string();
  for (auto _ : state) {
    double seconds = 0;
    unsigned long long result = 0;
    std::ifstream in;
    if (RunLua(script, out)) in.open(out);
    if (!(in >> seconds >> result)) {
      state.SkipWithError("lua5.4 could not be run (Debian package lua5.4)");
      break;
    }
    state.SetIterationTime(seconds);
    g_luaResult[loop] = static_cast<uint32_t>(result);
  }
  state.counters["loops/s"] =
      benchmark::Counter(static_cast<double>(kIterations), benchmark::Counter::kIsIterationInvariantRate);
}

void Register() {
  for (size_t i = 0; i < std::size(kLoops); ++i) {
    for (bool lua : {false, true}) {
      const std::string name = std::string(lua ? "lua5.4:" : "engine:") + kLoops[i].name;
      benchmark::RegisterBenchmark(name.c_str(), lua ? BM_Lua : BM_Engine, i)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3)
          ->Repetitions(kRepetitions);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  qx::InitializeInterleaved(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::string pattern = (std::filesystem::temp_directory_path() / "vexo-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  g_dir = pattern;
  Register();
  qx::SecondsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);

  std::printf("\nbest of the repetitions, CPU time of the loop alone:\n");
  int rc = 0;
  for (size_t i = 0; i < std::size(kLoops); ++i) {
    const std::string engine = std::string("engine:") + kLoops[i].name;
    const std::string lua = std::string("lua5.4:") + kLoops[i].name;
    if (!reporter.Has(engine) || !reporter.Has(lua)) continue;
    if (g_engineResult[i] != g_luaResult[i]) {
      std::printf("%-20s the results differ: %u against %u\n", kLoops[i].name, g_engineResult[i],
                  g_luaResult[i]);
      rc = 1;
      continue;
    }
    std::printf("%-20s engine %.1f ms, lua5.4 %.1f ms: %.2f of Lua's speed\n", kLoops[i].name,
                reporter.Seconds(engine) * 1e3, reporter.Seconds(lua) * 1e3,
                reporter.Seconds(lua) / reporter.Seconds(engine));
  }
  benchmark::Shutdown();
  return rc;
}
