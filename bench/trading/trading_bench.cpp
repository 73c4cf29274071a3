// One million evaluations of request-parameter expressions, the variables
// changing at every one: translated once and evaluated from the compiled
// code, and translated each time; beside the same expressions as Lua 5.4
// functions (compiled once when the chunk loads) run by the lua5.4 program in
// the same run, timed as a whole process less its start-up.
//
//   build/release/bench/trading_bench

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/seconds_reporter.h"
#include "libs/trading_framework/rm_parser.h"

// Passed to posix_spawnp so that the Lua process inherits this program's environment.
extern char** environ;

namespace {

// The Lua script has this number written out in its loop bound and its final check, so they must
// be changed together.
constexpr int kEvaluations = 1000000;

// Same order as the functions in the script's exprs table, as both sides pick by i % 4.
const char* const kExpressions[4] = {
    "IF([entrust_bs]='1','B','S')",
    "INT([entrust_amount]/100)*100",
    "[entrust_price]*[entrust_amount]+[fee]",
    "COPY([stock_code],1,2)",
};
const char* const kCodes[4] = {"600000", "000001", "300750", "688981"};

// Repeats the formulas of Params::Set, with 1 added to the indexes because Lua tables start at 1.
// A result that is nil or false is not counted, and a short count ends the process with status 1,
// which RunLua reports as failure.
const char* kLua = R"(local exprs = {
  function(v) if v.entrust_bs == '1' then return 'B' else return 'S' end end,
  function(v) return math.floor(v.entrust_amount / 100) * 100 end,
  function(v) return v.entrust_price * v.entrust_amount + v.fee end,
  function(v) return string.sub(v.stock_code, 1, 2) end,
}
local codes = {'600000', '000001', '300750', '688981'}
local v = {}
local sink = 0
for i = 0, 999999 do
  v.entrust_bs = (i % 2 == 1) and '1' or '2'
  v.entrust_amount = 100 + (i % 1000) * 7
  v.entrust_price = 10.0 + (i % 500) * 0.01
  v.fee = i % 3
  v.stock_code = codes[i % 4 + 1]
  if exprs[i % 4 + 1](v) then sink = sink + 1 end
end
if sink ~= 1000000 then os.exit(1) end
)";

// The request's parameters for evaluation i.
struct Params {
  // For i = 1502 this gives side "2", amount 100 + 502 * 7 = 3614, price 10.02, fee 2 and code
  // "300750". Expression 2 is due then and yields 10.02 * 3614 + 2 = 36214.28.
  void Set(int i) {
    bs = (i % 2 == 1) ? "1" : "2";
    amount = 100 + (i % 1000) * 7;
    price = 10.0 + (i % 500) * 0.01;
    fee = i % 3;
    code = kCodes[i % 4];
  }
  // Points at a string literal, so changing the parameters allocates nothing.
  const char* bs;
  int64_t amount;
  double price;
  int64_t fee;
  const char* code;
};

void Bind(TRMParser& parser, const Params& p) {
  // The parameters are captured by reference: values written by Set are seen without binding
  // again, but p has to outlive every evaluation by this parser.
  parser.OnGetValue = [&p](const std::string& name, qx::vcl::Variant& value) {
    if (name == "entrust_bs") {
      value = qx::vcl::Variant(p.bs);
    } else if (name == "entrust_amount") {
      value = qx::vcl::Variant(p.amount);
    } else if (name == "entrust_price") {
      value = qx::vcl::Variant(p.price);
    } else if (name == "fee") {
      value = qx::vcl::Variant(p.fee);
    } else if (name == "stock_code") {
      value = qx::vcl::Variant(p.code);
    }
  };
}

double g_parseOnce = 0, g_parseEach = 0, g_lua = 0, g_luaStart = 0;

void Record(benchmark::State& state, std::chrono::steady_clock::time_point start, double& seconds) {
  // The mean over the iterations of one run. A further run overwrites it, so the summary shows the
  // last.
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
            static_cast<double>(state.iterations());
  state.counters["evaluations/s"] =
      benchmark::Counter(static_cast<double>(kEvaluations) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_ParseOnceEvaluate(benchmark::State& state) {
  TRMParser parser;
  Params p{};
  Bind(parser, p);
  TRMParser::TCompiledCode codes[4];
  // Done before the clock starts, so translation and compilation are left out of this figure.
  for (int k = 0; k < 4; ++k) codes[k] = parser.Compile(parser.Translate(kExpressions[k]));
  int64_t sink = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kEvaluations; ++i) {
      p.Set(i);
      // Counting the results that are not empty uses each one and lets the check below notice an
      // evaluation that gave nothing.
      sink += !parser.Evaluate(codes[i % 4]).IsEmpty();
    }
  }
  Record(state, start, g_parseOnce);
  if (sink != static_cast<int64_t>(kEvaluations) * state.iterations()) state.SkipWithError("empty result");
}
BENCHMARK(BM_ParseOnceEvaluate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseAndEvaluateEachTime(benchmark::State& state) {
  TRMParser parser;
  Params p{};
  Bind(parser, p);
  // The strings are made ahead, so the timed loop does not build one from a literal at each call.
  const std::string expressions[4] = {kExpressions[0], kExpressions[1], kExpressions[2], kExpressions[3]};
  int64_t sink = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kEvaluations; ++i) {
      p.Set(i);
      // Takes the expression's text each time, so the parser's translation is part of the measured
      // time.
      sink += !parser.Calc(expressions[i % 4]).IsEmpty();
    }
  }
  Record(state, start, g_parseEach);
  if (sink != static_cast<int64_t>(kEvaluations) * state.iterations()) state.SkipWithError("empty result");
}
BENCHMARK(BM_ParseAndEvaluateEachTime)->Unit(benchmark::kMillisecond)->UseRealTime();

bool RunLua(const std::string& script) {
  char program[] = "lua5.4";
  char* argv[] = {program, const_cast<char*>(script.c_str()), nullptr};
  pid_t pid;
  // Looks for the program along PATH. A spawn that fails returns here, with no child to wait for.
  if (posix_spawnp(&pid, "lua5.4", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A child ended by a signal has no exit status, so the first test is needed before the second.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void LuaBench(benchmark::State& state, const char* source, double& seconds) {
  const std::string path = (std::filesystem::temp_directory_path() / "trading_bench.lua").string();
  // The temporary stream is closed at the end of this statement, so the script is fully written
  // before the first process reads it.
  std::ofstream(path) << source;
  bool ok = true;
  auto start = std::chrono::steady_clock::now();
  // One failed process marks the whole benchmark as failed, though the loop still runs to its end.
  for (auto _ : state) ok &= RunLua(path);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
            static_cast<double>(state.iterations());
  // Both Lua benchmarks use this path in turn, each writing its own script first.
  std::filesystem::remove(path);
  if (!ok) state.SkipWithError("lua5.4 could not be run (Debian package lua5.4)");
}

void BM_Lua54Evaluate(benchmark::State& state) {
  LuaBench(state, kLua, g_lua);
}
BENCHMARK(BM_Lua54Evaluate)->Unit(benchmark::kMillisecond)->UseRealTime();

// Start and exit of lua5.4 alone, taken off the process time above.
void BM_Lua54Startup(benchmark::State& state) {
  LuaBench(state, "", g_luaStart);
}
BENCHMARK(BM_Lua54Startup)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_parseOnce > 0 && g_lua > 0) {
    // If the start-up benchmark was filtered out, its time is zero and the whole process time
    // counts as Lua's.
    const double lua = g_lua - g_luaStart;
    std::printf(
        "\n1,000,000 evaluations: parse once %.1f ms, parse each time %.1f ms, lua5.4 %.1f ms "
        "(process %.1f ms less start-up %.1f ms)\n",
        g_parseOnce * 1e3, g_parseEach * 1e3, lua * 1e3, g_lua * 1e3, g_luaStart * 1e3);
    // Above 1 means faster than Lua. The second ratio prints as 0.00 when its benchmark did not
    // run, which also avoids dividing by zero.
    std::printf("speed relative to Lua 5.4: %.2f (parse once), %.2f (parse each time)\n", lua / g_parseOnce,
                g_parseEach > 0 ? lua / g_parseEach : 0.0);
  }
  return 0;
}
