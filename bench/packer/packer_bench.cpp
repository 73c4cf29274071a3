// The pack service (vantok.dll) against baselines that do the same work, in
// one run, each ratio the best of several interleaved runs:
// - packing 100,000 and 1,000,000 rows of 10 columns in each format against
//   a minimal writer of the same bytes (same number formatting, checked):
//   reusing their buffer from one pack to the next, as a caller that packs
//   again does, and with a new buffer each time; the cost per row at both
//   sizes; the writer formats doubles with std::to_chars, and once more
//   (reused buffer) with the packers' own formatter;
// - opening a pack against a read-only scan of the same bytes (counting the
//   separators);
// - opening and reading every value of every row, text against binary.

#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/support/interleaved.h"
#include "bench/support/seconds_reporter.h"
#include "libs/interfaces/pack_service.h"
#include "libs/pack_formats/fixed_format.h"
#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"

namespace {

constexpr int kSmallRows = 100000;
constexpr int kLargeRows = 1000000;
constexpr int kRepetitions = 5;

const char* const kNames[] = {"浦发银行", "平安银行", "万科Ａ", "中国石化", "招商银行"};
const char* const kRemarks[] = {"", "partial", "已撤单", "filled at open", "备注"};
const char* const kStatus[] = {"0", "2"};

struct Row {
  char code[8];
  unsigned char name;
  unsigned char remark;
  unsigned char status;
  char side;
  double price;
  double amount;
  int volume;
  int time;
  int quantity;
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> out(kLargeRows);
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < kLargeRows; ++i) {
      Row& r = out[static_cast<size_t>(i)];
      std::snprintf(r.code, sizeof r.code, "%06d", static_cast<int>(next() % 1000000));
      r.name = static_cast<unsigned char>(next() % 5);
      r.price = (next() % 100000) / 100.0;
      r.volume = static_cast<int>(next() % 10000000);
      r.amount = (next() % 100000000) / 100.0;
      r.side = next() % 2 ? 'B' : 'S';
      r.time = 93000 + i % 60000;
      r.status = static_cast<unsigned char>(next() % 2);
      r.quantity = static_cast<int>(next() % 100000);
      r.remark = static_cast<unsigned char>(next() % 5);
    }
    return out;
  }();
  return rows;
}

struct ColumnSpec {
  const char* name;
  char type;
  int width;
  int scale;
};
const ColumnSpec kColumns[] = {{"code", 'S', 6, 0},    {"name", 'S', 16, 0},   {"price", 'F', 12, 2},
                               {"volume", 'S', 11, 0}, {"amount", 'F', 16, 2}, {"side", 'C', 1, 0},
                               {"time", 'S', 11, 0},   {"status", 'S', 1, 0},  {"quantity", 'S', 11, 0},
                               {"remark", 'S', 32, 0}};

IPackService* Service() {
  static IPackService* service = [] {
    HMODULE module = LoadLibraryA((std::string(QX_INSTALL_DIR) + "/vantok.dll").c_str());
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

// Packs `rows` rows into the packer, starting a new pack in its buffer.
void Pack(IDataPacker* p, int rows) {
  const IDataPackerVtbl& v = *p->lpVtbl;
  v.StartPack(p);
  for (const ColumnSpec& c : kColumns) v.AddColumn(p, c.name, c.type, c.width, c.scale);
  const Row* r = Rows().data();
  for (const Row* const end = r + rows; r != end; ++r) {
    v.AddStringValue(p, r->code);
    v.AddStringValue(p, kNames[r->name]);
    v.AddDoubleValue(p, r->price);
    v.AddIntValue(p, r->volume);
    v.AddDoubleValue(p, r->amount);
    v.AddCharValue(p, r->side);
    v.AddIntValue(p, r->time);
    v.AddStringValue(p, kStatus[r->status]);
    v.AddIntValue(p, r->quantity);
    v.AddStringValue(p, kRemarks[r->remark]);
  }
  v.FinishPack(p);
}

void FreePacker(IDataPacker* p) {
  char* buffer = p->lpVtbl->GetBuffer(p);
  Service()->lpVtbl->FreePacker(Service(), p);
  std::free(buffer);
}

// How the minimal writers format a double with a fixed number of decimals:
// std::to_chars, what a writer of its own would call, or the packers' own
// formatter, which gives the same bytes (so that pack against that writer
// shows the cost of the packer's interface and checks alone).
struct StdFixed {
  static char* Format(char* first, char* last, double v, int precision) {
    return std::to_chars(first, last, v, std::chars_format::fixed, precision).ptr;
  }
};
struct PackFixed {
  static char* Format(char* first, char* last, double v, int precision) {
    return qx::FormatFixed(first, last, v, precision);
  }
};

// The minimal writers: the same bytes as the packers, appended to a string
// the caller reuses, numbers formatted as the packers format them.
template <class Fixed>
class TextWriter {
 public:
  void Write(std::string& out, int rows) {
    out.clear();
    out.append(17, '0');  // the header, written at the end
    for (const ColumnSpec& c : kColumns) Field(out, c.name, std::strlen(c.name));
    const Row* r = Rows().data();
    for (const Row* const end = r + rows; r != end; ++r) {
      Field(out, r->code, 6);
      Text(out, kNames[r->name]);
      Double(out, r->price);
      Int(out, r->volume);
      Double(out, r->amount);
      Field(out, &r->side, 1);
      Int(out, r->time);
      Text(out, kStatus[r->status]);
      Int(out, r->quantity);
      Text(out, kRemarks[r->remark]);
    }
    char header[32];
    std::snprintf(header, sizeof header, "%05d\x01%010d\x01", static_cast<int>(std::size(kColumns)), rows);
    std::memcpy(out.data(), header, 17);
  }

 private:
  static void Field(std::string& out, const char* text, size_t n) {
    out.append(text, n);
    out += '\x01';
  }
  static void Text(std::string& out, const char* text) { Field(out, text, std::strlen(text)); }
  static void Int(std::string& out, int v) {
    char text[16];
    Field(out, text, static_cast<size_t>(std::to_chars(text, text + sizeof text, v).ptr - text));
  }
  static void Double(std::string& out, double v) {
    char text[64];
    Field(out, text, static_cast<size_t>(Fixed::Format(text, text + sizeof text, v, 9) - text));
  }
};

template <class Fixed>
class BinaryWriter {
 public:
  void Write(std::string& out, int rows) {
    out.clear();
    out.append("!\x01\x03", 4);  // with the first data set's empty name
    out.append(16, '\0');        // its head, written at the end
    for (const ColumnSpec& c : kColumns) {
      out.append(c.name, std::strlen(c.name) + 1);
      out += c.type;
      BigEndian(out, c.width);
      out += static_cast<char>(c.scale);
    }
    const Row* r = Rows().data();
    for (const Row* const end = r + rows; r != end; ++r) {
      out.append(r->code, 7);
      Text(out, kNames[r->name]);
      Double(out, r->price);
      Int(out, r->volume);
      Double(out, r->amount);
      out += r->side;
      out += '\0';
      Int(out, r->time);
      Text(out, kStatus[r->status]);
      Int(out, r->quantity);
      Text(out, kRemarks[r->remark]);
    }
    std::string head;
    BigEndian(head, static_cast<int>(std::size(kColumns)));
    BigEndian(head, rows);
    BigEndian(head, static_cast<int>(out.size() - 20));
    BigEndian(head, 0);
    std::memcpy(out.data() + 4, head.data(), 16);
  }

 private:
  static void BigEndian(std::string& out, int v) {
    const auto u = static_cast<unsigned>(v);
    const char bytes[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                           static_cast<char>(u)};
    out.append(bytes, 4);
  }
  static void Text(std::string& out, const char* text) { out.append(text, std::strlen(text) + 1); }
  static void Int(std::string& out, int v) {
    char text[16];
    char* end = std::to_chars(text, text + sizeof text, v).ptr;
    *end++ = '\0';
    out.append(text, static_cast<size_t>(end - text));
  }
  // Scale 2; the rows' values lie between 1e-22 and 1e22, or are 0.
  static void Double(std::string& out, double v) {
    char text[64];
    char* end = text;
    if (std::fabs(v) >= 1e-22) {
      end = Fixed::Format(text, text + sizeof text, v, 2);
    } else {
      *end++ = '0';
    }
    *end++ = '\0';
    out.append(text, static_cast<size_t>(end - text));
  }
};

// "name/rows", the name of a benchmark of that many rows.
std::string WithRows(std::string name, int rows) {
  name += '/';
  name += std::to_string(rows);
  return name;
}

int Version(const std::string& format) {
  return format == "text" ? PACK_VERSION_TEXT : PACK_VERSION_BINARY;
}

// A finished pack of each format and size, made once.
const std::string& PackBytes(int version, int rows) {
  static std::map<std::pair<int, int>, std::string> packs;
  auto it = packs.find({version, rows});
  if (it == packs.end()) {
    IDataPacker* p = Service()->lpVtbl->GetPacker(Service(), version);
    Pack(p, rows);
    it = packs
             .emplace(std::make_pair(version, rows),
                      std::string(p->lpVtbl->GetBuffer(p), p->lpVtbl->GetLength(p)))
             .first;
    FreePacker(p);
  }
  return it->second;
}

void BM_Pack(benchmark::State& state, int version) {
  const int rows = static_cast<int>(state.range(0));
  IDataPacker* p = Service()->lpVtbl->GetPacker(Service(), version);
  // Sizes the buffer, then writes it once more: on some virtual machines the
  // first write to memory that realloc moved (mremap) is slow.
  Pack(p, rows);
  Pack(p, rows);
  for (auto _ : state) {
    Pack(p, rows);
    benchmark::DoNotOptimize(p->lpVtbl->GetBuffer(p));
  }
  FreePacker(p);
}

template <class Writer>
void BM_Writer(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Writer writer;
  std::string out;
  writer.Write(out, rows);
  writer.Write(out, rows);
  for (auto _ : state) {
    writer.Write(out, rows);
    benchmark::DoNotOptimize(out.data());
  }
}

// A new packer and buffer every time, beside a writer into a new string.
void BM_PackFresh(benchmark::State& state, int version) {
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    IDataPacker* p = Service()->lpVtbl->GetPacker(Service(), version);
    Pack(p, rows);
    benchmark::DoNotOptimize(p->lpVtbl->GetBuffer(p));
    FreePacker(p);
  }
}

template <class Writer>
void BM_WriterFresh(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Writer writer;
  for (auto _ : state) {
    std::string out;
    writer.Write(out, rows);
    benchmark::DoNotOptimize(out.data());
  }
}

// Open, and with readValues every value of every row as text. The text
// unpacker parses in place, turning separators into NULs, which it reads the
// same way: opening the same buffer again does the same work.
void BM_Unpack(benchmark::State& state, int version, bool readValues) {
  std::string pack = PackBytes(version, kSmallRows);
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

// Counts the bytes equal to c, 16 at a time: byte counters that are summed
// before they can overflow.
size_t CountBytes(const char* p, size_t n, char c) {
  const __m128i wanted = _mm_set1_epi8(c);
  size_t total = 0;
  size_t i = 0;
  while (n - i >= 16) {
    __m128i counts = _mm_setzero_si128();
    for (int k = 0; k < 255 && n - i >= 16; ++k, i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, wanted));
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    total += static_cast<size_t>(_mm_cvtsi128_si64(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
  for (; i < n; ++i) total += p[i] == c;
  return total;
}

// The read-only scan: the separators of the same bytes counted.
void BM_Scan(benchmark::State& state, int version) {
  const std::string& pack = PackBytes(version, kSmallRows);
  const char separator = version == PACK_VERSION_TEXT ? '\x01' : '\0';
  for (auto _ : state) benchmark::DoNotOptimize(CountBytes(pack.data(), pack.size(), separator));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pack.size()));
}

void Register() {
  auto sizes = [](benchmark::internal::Benchmark* b) {
    b->Arg(kSmallRows)->Arg(kLargeRows)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
  };
  for (const char* format : {"text", "binary"}) {
    const int version = Version(format);
    const std::string f = format;
    sizes(benchmark::RegisterBenchmark(("pack/" + f).c_str(), BM_Pack, version));
    sizes(benchmark::RegisterBenchmark(("writer/" + f).c_str(), version == PACK_VERSION_TEXT
                                                                    ? BM_Writer<TextWriter<StdFixed>>
                                                                    : BM_Writer<BinaryWriter<StdFixed>>));
    sizes(benchmark::RegisterBenchmark(("writer-packfixed/" + f).c_str(),
                                       version == PACK_VERSION_TEXT ? BM_Writer<TextWriter<PackFixed>>
                                                                    : BM_Writer<BinaryWriter<PackFixed>>));
    sizes(benchmark::RegisterBenchmark(("pack-fresh/" + f).c_str(), BM_PackFresh, version));
    sizes(benchmark::RegisterBenchmark(("writer-fresh/" + f).c_str(),
                                       version == PACK_VERSION_TEXT
                                           ? BM_WriterFresh<TextWriter<StdFixed>>
                                           : BM_WriterFresh<BinaryWriter<StdFixed>>));
    benchmark::RegisterBenchmark(("open/" + f).c_str(), BM_Unpack, version, false)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark(("scan/" + f).c_str(), BM_Scan, version)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark(("read-all/" + f).c_str(), BM_Unpack, version, true)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(kRepetitions);
  }
}

// The writers' bytes against the packers'.
template <class Fixed>
bool WritersMatch() {
  std::string text;
  std::string binary;
  TextWriter<Fixed>().Write(text, kSmallRows);
  BinaryWriter<Fixed>().Write(binary, kSmallRows);
  return text == PackBytes(PACK_VERSION_TEXT, kSmallRows) &&
         binary == PackBytes(PACK_VERSION_BINARY, kSmallRows);
}

}  // namespace

int main(int argc, char** argv) {
  qx::InitializeInterleaved(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!WritersMatch<StdFixed>() || !WritersMatch<PackFixed>()) {
    std::fprintf(stderr, "the minimal writers and the packers disagree on the bytes\n");
    return 1;
  }
  for (int version : {PACK_VERSION_TEXT, PACK_VERSION_BINARY}) {
    const std::string& pack = PackBytes(version, kSmallRows);
    const char separator = version == PACK_VERSION_TEXT ? '\x01' : '\0';
    if (CountBytes(pack.data(), pack.size(), separator) !=
        static_cast<size_t>(std::count(pack.begin(), pack.end(), separator))) {
      std::fprintf(stderr, "the scan miscounts\n");
      return 1;
    }
  }
  std::printf("pack sizes for %d rows x 10 columns: text %zu bytes, binary %zu bytes\n", kSmallRows,
              PackBytes(PACK_VERSION_TEXT, kSmallRows).size(),
              PackBytes(PACK_VERSION_BINARY, kSmallRows).size());
  Register();
  qx::SecondsReporter reporter(qx::SecondsReporter::Time::Cpu);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nbest of the repetitions (CPU time):\n");
  for (const char* format : {"text", "binary"}) {
    const std::string f = format;
    for (const char* kind : {"", "-fresh"}) {
      const std::string pack = "pack" + std::string(kind) + "/" + f;
      const std::string writer = "writer" + std::string(kind) + "/" + f;
      for (int rows : {kSmallRows, kLargeRows}) {
        reporter.PrintRatio(WithRows(pack, rows), WithRows(writer, rows));
        if (*kind == '\0') reporter.PrintRatio(WithRows(pack, rows), WithRows("writer-packfixed/" + f, rows));
      }
      for (const std::string& name : {pack, writer}) {
        const std::string small = WithRows(name, kSmallRows);
        const std::string large = WithRows(name, kLargeRows);
        if (!reporter.Has(small) || !reporter.Has(large)) continue;
        const double perRowSmall = reporter.Seconds(small) / kSmallRows * 1e9;
        const double perRowLarge = reporter.Seconds(large) / kLargeRows * 1e9;
        std::printf("%-28s %.1f ns per row at %d rows, %.1f at %d: %.2f\n", name.c_str(), perRowSmall,
                    kSmallRows, perRowLarge, kLargeRows, perRowLarge / perRowSmall);
      }
    }
    reporter.PrintRatio("open/" + f, "scan/" + f);
  }
  if (reporter.Has("read-all/text") && reporter.Has("read-all/binary")) {
    const double text = reporter.Seconds("read-all/text") / kSmallRows * 1e9;
    const double binary = reporter.Seconds("read-all/binary") / kSmallRows * 1e9;
    const double textRead = text - reporter.Seconds("open/text") / kSmallRows * 1e9;
    const double binaryRead = binary - reporter.Seconds("open/binary") / kSmallRows * 1e9;
    std::printf("open and read every value: text %.1f ns per row, binary %.1f (%.2f of text's cost)\n", text,
                binary, binary / text);
    std::printf("reading the values alone:  text %.1f ns per row, binary %.1f (%.2f of text's cost)\n",
                textRead, binaryRead, binaryRead / textRead);
  }
  benchmark::Shutdown();
  return 0;
}
