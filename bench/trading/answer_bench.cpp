// A trading answer of 100,000 rows x 20 columns (about 20 MB as a document,
// so its values are kept in the temporary file) unpacked, turned into a data
// set and every value read by column name; beside a minimal hand-written
// splitter that cuts the same text pack at its separators and reads every
// value through a name-to-column map, in the same run.
//
//   build/release/bench/answer_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/interfaces/trading_client.h"
#include "libs/platform/module.h"
#include "libs/trading_framework/bin_objects.h"
#include "standins/dlls/trading/param/param_parser.h"

// The program plays the trading client: the framework finds its loader and
// the parameter parser among the program's exports.
extern "C" __attribute__((visibility("default"))) HMODULE BenchLoadLibraryEx(const char* fileName) __asm__(
    "LoadLibraryEx");
HMODULE BenchLoadLibraryEx(const char*) {
  return GetModuleHandleA(nullptr);
}

extern "C" __attribute__((visibility("default"))) void XMLParser(IParamParser** out) {
  if (out != nullptr) *out = qx::param::NewParser("XMLParser");
}

namespace {

constexpr int kRows = 100000;
constexpr int kColumns = 20;

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (int c = 0; c < kColumns; ++c) names.push_back("col" + std::to_string(c));
  return names;
}

const std::string& Answer() {
  static const std::string text = [] {
    TPack pack;
    TPackSection& section = pack.Section(0);
    section.SetHeader(kColumns, kRows);
    section.AddNames(Names());
    std::vector<std::string> row(kColumns);
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) row[static_cast<size_t>(c)] = std::to_string(r * 31 + c) + "证券";
      section.AddValues(row);
    }
    return pack.Text();
  }();
  return text;
}

size_t ExpectedBytes() {
  static const size_t bytes = [] {
    size_t n = 0;
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) n += std::to_string(r * 31 + c).size() + 4;
    }
    return n;
  }();
  return bytes;
}

double g_dataSet = 0, g_splitter = 0;

void Finish(benchmark::State& state, std::chrono::steady_clock::time_point start, double& seconds,
            size_t bytes) {
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
            static_cast<double>(state.iterations());
  state.counters["values/s"] =
      benchmark::Counter(static_cast<double>(kRows) * kColumns * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  if (bytes != ExpectedBytes() * state.iterations()) state.SkipWithError("values lost");
}

void BM_DataSet(benchmark::State& state) {
  const std::string& answer = Answer();
  const std::vector<std::string> names = Names();
  size_t bytes = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    TUnpack unpack;
    unpack.Parse(answer);
    TDataList* list = TDataList::Class().create(7001);
    auto held = qx::IntfRef<IDataList>::Share(static_cast<IDataList*>(list));
    list->LoadSection(unpack.Section(0));
    const int count = list->Count();
    for (int r = 0; r < count; ++r) {
      qx::IntfRef<IDataItem> item;
      list->Item(r, item.Out());
      for (const std::string& name : names) bytes += item->ReadAttr(name).size();
    }
  }
  Finish(state, start, g_dataSet, bytes);
}
BENCHMARK(BM_DataSet)->Unit(benchmark::kMillisecond)->UseRealTime();

// Cuts the pack at its separators: the header's two counts, the names, then
// the values row by row.
void BM_Splitter(benchmark::State& state) {
  const std::string& answer = Answer();
  const std::vector<std::string> names = Names();
  size_t bytes = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::vector<std::string_view> fields;
    const std::string_view text(answer);
    for (size_t from = 0; from < text.size();) {
      const size_t end = text.find('\x01', from);
      if (end == std::string_view::npos) break;
      fields.push_back(text.substr(from, end - from));
      from = end + 1;
    }
    const int columns = std::atoi(std::string(fields[0]).c_str());
    const int rows = std::atoi(std::string(fields[1]).c_str());
    std::unordered_map<std::string_view, int> byName;
    for (int c = 0; c < columns; ++c) byName.emplace(fields[2 + static_cast<size_t>(c)], c);
    const size_t first = 2 + static_cast<size_t>(columns);
    for (int r = 0; r < rows; ++r) {
      const size_t row = first + static_cast<size_t>(r) * static_cast<size_t>(columns);
      for (const std::string& name : names)
        bytes += std::string(fields[row + static_cast<size_t>(byName[name])]).size();
    }
  }
  Finish(state, start, g_splitter, bytes);
}
BENCHMARK(BM_Splitter)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Answer();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_dataSet > 0 && g_splitter > 0) {
    std::printf("\n100,000 x 20 answer, every value by column name: data set %.1f ms, splitter %.1f ms\n",
                g_dataSet * 1e3, g_splitter * 1e3);
    std::printf("speed relative to the splitter: %.2f (target: at least 0.5)\n", g_splitter / g_dataSet);
  }
  return 0;
}
