// A counting loop of 10 million iterations (an add, a compare, a conditional
// jump) on the script engine, and the same loop in Lua 5.4 as the reference:
// the lua5.4 program is run as a whole process, timed here, per iteration.
//
//   build/release/bench/script_bench

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "script/tests/vexo_assembler.h"
#include "script/vexo_script.h"

extern char** environ;

namespace {

constexpr int kIterations = 10000000;
// Per loop iteration: add, mov (a comparison overwrites its left operand, so
// the counter is copied first), lt, jfl.
constexpr double kInstructionsPerIteration = 4;

const char* kScript = R"(
    var i int
    mov i 0
  top:
    add i 1
    mov %0 i
    lt %0 10000000
    jfl @top
)";

const char* kLua = R"(local i = 0
repeat i = i + 1 until i >= 10000000
)";

std::string TempFile(const std::string& name, const std::string& bytes) {
  std::string path = (std::filesystem::temp_directory_path() / name).string();
  qx::vexo_test::WriteFile(path, bytes);
  return path;
}

double g_vexoSeconds = 0, g_luaSeconds = 0, g_luaStartSeconds = 0;

void BM_VexoLoop(benchmark::State& state) {
  auto bytes = qx::vexo_test::Assemble(kScript);
  std::string path = TempFile("vexo_bench_loop.vxs", bytes.value_or(""));
  CVexoScript engine;
  if (engine.LoadScript(path.c_str()) != 1) {
    state.SkipWithError("the assembled loop does not load");
    return;
  }
  int result = 1;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) result &= engine.Run();
  g_vexoSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                  static_cast<double>(state.iterations());
  std::filesystem::remove(path);
  if (!result || engine.GetVarList()[0].value.nVal != kIterations) state.SkipWithError("wrong result");
  state.counters["instructions/s"] =
      benchmark::Counter(kInstructionsPerIteration * kIterations * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["loops/s"] =
      benchmark::Counter(static_cast<double>(kIterations) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VexoLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

bool RunLua(const std::string& script) {
  char program[] = "lua5.4";
  char* argv[] = {program, const_cast<char*>(script.c_str()), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "lua5.4", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void LuaBench(benchmark::State& state, const char* source, double& seconds, bool countLoops) {
  std::string path = TempFile(countLoops ? "vexo_bench_loop.lua" : "vexo_bench_empty.lua", source);
  bool ok = true;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) ok &= RunLua(path);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
            static_cast<double>(state.iterations());
  std::filesystem::remove(path);
  if (!ok) state.SkipWithError("lua5.4 could not be run (Debian package lua5.4)");
  if (countLoops)
    state.counters["loops/s"] =
        benchmark::Counter(static_cast<double>(kIterations) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_Lua54Loop(benchmark::State& state) {
  LuaBench(state, kLua, g_luaSeconds, true);
}
BENCHMARK(BM_Lua54Loop)->Unit(benchmark::kMillisecond)->UseRealTime();

// Start and exit of lua5.4 alone, to read the loop's share of the process time.
void BM_Lua54Startup(benchmark::State& state) {
  LuaBench(state, "", g_luaStartSeconds, false);
}
BENCHMARK(BM_Lua54Startup)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_vexoSeconds > 0 && g_luaSeconds > 0) {
    printf("\nloop time: script engine %.1f ms, lua5.4 process %.1f ms (of which start-up %.1f ms)\n",
           g_vexoSeconds * 1e3, g_luaSeconds * 1e3, g_luaStartSeconds * 1e3);
    printf("speed relative to Lua 5.4: %.2f (whole process), %.2f (loop alone)\n",
           g_luaSeconds / g_vexoSeconds, (g_luaSeconds - g_luaStartSeconds) / g_vexoSeconds);
  }
  return 0;
}
