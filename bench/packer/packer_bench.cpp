// Packing and unpacking a data set of 100,000 rows by 10 columns in each
// format of vantok.dll, beside memcpy of the same bytes in the same run.
// Prints each format's speed as a share of memcpy's at the end.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "interfaces/pack_service.h"
#include "platform/module.h"

namespace {

constexpr int kRows = 100000;

struct Row {
  std::string code;
  std::string name;
  double price;
  int volume;
  double amount;
  char side;
  int time;
  std::string status;
  int quantity;
  std::string remark;
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    const char* names[] = {"浦发银行", "平安银行", "万科Ａ", "中国石化", "招商银行"};
    const char* remarks[] = {"", "partial", "已撤单", "filled at open", "备注"};
    std::vector<Row> out;
    out.reserve(kRows);
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < kRows; ++i) {
      char code[8];
      std::snprintf(code, sizeof code, "%06d", static_cast<int>(next() % 1000000));
      out.push_back({code, names[next() % 5], (next() % 100000) / 100.0, static_cast<int>(next() % 10000000),
                     (next() % 100000000) / 100.0, next() % 2 ? 'B' : 'S', 93000 + i % 60000,
                     next() % 2 ? "0" : "2", static_cast<int>(next() % 100000), remarks[next() % 5]});
    }
    return out;
  }();
  return rows;
}

IPackService* Service() {
  static IPackService* service = [] {
    HMODULE module = LoadLibraryA(QX_INSTALL_DIR "/vantok.dll");
    if (module == nullptr) {
      std::fprintf(stderr, "vantok.dll: %s\n", qx::LastLoadError().c_str());
      std::exit(1);
    }
    auto instance =
        reinterpret_cast<PFN_getPackServiceInstance>(GetProcAddress(module, "getPackServiceInstance"));
    return instance(nullptr);
  }();
  return service;
}

// Packs the rows; the caller frees the packer and its buffer.
IDataPacker* Pack(int version) {
  IPackService* s = Service();
  IDataPacker* p = s->lpVtbl->GetPacker(s, version);
  const IDataPackerVtbl& v = *p->lpVtbl;
  v.StartPack(p);
  v.AddColumn(p, "code", 'S', 6, 0);
  v.AddColumn(p, "name", 'S', 16, 0);
  v.AddColumn(p, "price", 'F', 12, 2);
  v.AddColumn(p, "volume", 'S', 11, 0);
  v.AddColumn(p, "amount", 'F', 16, 2);
  v.AddColumn(p, "side", 'C', 1, 0);
  v.AddColumn(p, "time", 'S', 11, 0);
  v.AddColumn(p, "status", 'S', 1, 0);
  v.AddColumn(p, "quantity", 'S', 11, 0);
  v.AddColumn(p, "remark", 'S', 32, 0);
  for (const Row& r : Rows()) {
    v.AddStringValue(p, r.code.c_str());
    v.AddStringValue(p, r.name.c_str());
    v.AddDoubleValue(p, r.price);
    v.AddIntValue(p, r.volume);
    v.AddDoubleValue(p, r.amount);
    v.AddCharValue(p, r.side);
    v.AddIntValue(p, r.time);
    v.AddStringValue(p, r.status.c_str());
    v.AddIntValue(p, r.quantity);
    v.AddStringValue(p, r.remark.c_str());
  }
  v.FinishPack(p);
  return p;
}

void FreePacker(IDataPacker* p) {
  char* buffer = p->lpVtbl->GetBuffer(p);
  Service()->lpVtbl->FreePacker(Service(), p);
  std::free(buffer);
}

// A finished pack of the version, made once.
const std::string& PackBytes(int version) {
  static std::map<int, std::string> packs;
  auto it = packs.find(version);
  if (it == packs.end()) {
    IDataPacker* p = Pack(version);
    it = packs.emplace(version, std::string(p->lpVtbl->GetBuffer(p), p->lpVtbl->GetLength(p))).first;
    FreePacker(p);
  }
  return it->second;
}

void BM_Pack(benchmark::State& state, int version) {
  const size_t bytes = PackBytes(version).size();
  for (auto _ : state) {
    IDataPacker* p = Pack(version);
    benchmark::DoNotOptimize(p->lpVtbl->GetBuffer(p));
    FreePacker(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["pack_bytes"] = static_cast<double>(bytes);
}

// Open, then every value of every row as text. The text unpacker parses in
// place, turning separators into NULs, which it reads the same way: opening
// the same buffer again does the same work.
void BM_Unpack(benchmark::State& state, int version, bool readValues) {
  std::string pack = PackBytes(version);
  IPackService* s = Service();
  IDataUnPacker* u = s->lpVtbl->GetUnPacker(s, pack.data(), static_cast<int>(pack.size()));
  if (u == nullptr) {
    state.SkipWithError("the pack does not open");
    return;
  }
  const IDataUnPackerVtbl& v = *u->lpVtbl;
  for (auto _ : state) {
    if (v.Open(u, pack.data(), static_cast<int>(pack.size())) != 0) {
      state.SkipWithError("Open failed");
      break;
    }
    if (readValues) {
      const int columns = v.GetColumnCount(u);
      size_t sum = 0;
      for (; !v.IsEof(u); v.MoveNext(u)) {
        for (int c = 0; c < columns; ++c) sum += static_cast<unsigned char>(v.GetStringAt(u, c)[0]);
      }
      benchmark::DoNotOptimize(sum);
    }
  }
  s->lpVtbl->FreeUnPacker(s, u);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pack.size()));
}

void BM_Memcpy(benchmark::State& state, int version) {
  const std::string& pack = PackBytes(version);
  std::vector<char> target(pack.size(), 1);
  for (auto _ : state) {
    std::memcpy(target.data(), pack.data(), pack.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pack.size()));
}

BENCHMARK_CAPTURE(BM_Memcpy, text, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pack, text, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unpack, text_open, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unpack, text_read_all, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Memcpy, binary, 33)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pack, binary, 33)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unpack, binary_open, 33, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unpack, binary_read_all, 33, true)->Unit(benchmark::kMillisecond);

// Keeps each run's bytes per second so that the shares of memcpy can be printed.
class ShareReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end() && run.run_type == Run::RT_Iteration) {
        m_rates[run.benchmark_name()] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintShares() const {
    std::printf("\nMB/s and share of memcpy of the same bytes:\n");
    for (const char* format : {"text", "binary"}) {
      const auto base = m_rates.find(std::string("BM_Memcpy/") + format);
      if (base == m_rates.end()) continue;
      std::printf("  %-28s %10.1f MB/s\n", base->first.c_str(), base->second / 1e6);
      for (const auto& [name, rate] : m_rates) {
        if (name.find(std::string("/") + format) == std::string::npos || name == base->first) continue;
        std::printf("  %-28s %10.1f MB/s  %.3f of memcpy\n", name.c_str(), rate / 1e6, rate / base->second);
      }
    }
  }

 private:
  std::map<std::string, double> m_rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("pack sizes: text %zu bytes, binary %zu bytes (%d rows x 10 columns)\n", PackBytes(1).size(),
              PackBytes(33).size(), kRows);
  ShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintShares();
  benchmark::Shutdown();
  return 0;
}
