// The common library's conversions against baselines that produce the same
// output, in one run, each ratio the best of several runs:
// - GBK -> UTF-16 and UTF-16 -> GBK against one bulk iconv call over the
//   same 10 MB of mixed GBK text;
// - GBK -> Big5 and Big5 -> GBK against the same per-character table loop
//   written plainly into a reused buffer, from 1 KB to 100 MB, with the cost
//   per byte at each size (texts below 1 MB taken in turn from the first MB);
// - the time of the very first GBK -> Big5 and Big5 -> GBK calls.

#include <benchmark/benchmark.h>

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/interleaved.h"
#include "bench/support/seconds_reporter.h"
#include "libs/common/big5_through_utf16.h"
#include "libs/common/chinese_variants.h"
#include "libs/common/codepage_utils.h"
#include "libs/platform/codepage.h"

namespace {

constexpr size_t kIconvTextSize = size_t{10} << 20;
constexpr size_t kSizes[] = {size_t{1} << 10, size_t{64} << 10, size_t{1} << 20, size_t{10} << 20,
                             size_t{100} << 20};
constexpr int kRepetitions = 5;

std::string g_gbk;  // a little over kSizes' largest; texts are its prefixes
std::u16string g_utf16;
std::string g_big5;

// Quote-screen text: ASCII codes and numbers, common simplified characters,
// full-width punctuation, now and then a circled or parenthesised number, and
// rarely a symbol that Big5 lacks.
std::string MakeMixedGbk(size_t size) {
  static const char kHanzi[] =
      "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面"
      "而方后"
      "多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应"
      "开它合"
      "还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此"
      "变条只"
      "没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头"
      "基资边"
      "股票基金证券指数涨跌成交额买卖委托撤单持仓资金账户行情报价开盘收盘最高最低换手率市盈率";
  static const char* const kAscii[] = {"600519 ", "000001 ", "+1.25% ", "12.80 ", "Vol 34500 ", "SH ", "SZ "};
  static const char* const kSymbols[] = {"\xA2\xD9", "\xA2\xE2", "\xA2\xC5",
                                         "\xA3\xBA", "\xA1\xA3", "\xA3\xAC"};
  const size_t hanziCount = (sizeof kHanzi - 1) / 2;
  uint64_t seed = 88172645463325252ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  std::string text;
  text.reserve(size + 64);
  while (text.size() < size) {
    const uint64_t r = next();
    const unsigned kind = r % 100;
    if (kind < 60) {
      const size_t i = (r >> 8) % hanziCount;
      text.append(kHanzi + 2 * i, 2);
    } else if (kind < 85) {
      text += kAscii[(r >> 8) % 7];
    } else if (kind < 99) {
      text += kSymbols[(r >> 8) % 6];
    } else if ((r >> 8) % 10 == 0) {
      text += "\xA2\xB1";  // digit with full stop: no Big5 form
    } else {
      text += "\r\n";
    }
  }
  text.resize(size);
  if (static_cast<unsigned char>(text.back()) >= 0x81) text.back() = '.';
  return text;
}

// One bulk iconv conversion of the whole input into a reused buffer.
size_t BulkIconv(const char* to, const char* from, const void* in, size_t inBytes, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  out.resize(inBytes * 2 + 16);
  char* src = const_cast<char*>(static_cast<const char*>(in));
  size_t srcLeft = inBytes;
  char* dst = out.data();
  size_t dstLeft = out.size();
  iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  out.resize(out.size() - dstLeft);
  return out.size();
}

// The baseline of the GBK/Big5 conversions: what each character becomes, as
// code pairs (a code >= 0x100 is two bytes), walked by a plain loop. The
// table is made here, character by character, through UTF-16.
struct PlainTable {
  uint16_t single[256];
  std::vector<uint16_t> pair;
};

uint16_t CodeOf(const std::string& form) {
  if (form.size() == 1) return static_cast<unsigned char>(form[0]);
  if (form.size() == 2) {
    return static_cast<uint16_t>(static_cast<unsigned char>(form[0]) << 8 |
                                 static_cast<unsigned char>(form[1]));
  }
  return '?';  // never for these code pages; the output check would show it
}

PlainTable MakePlainTable(bool toBig5) {
  PlainTable t{};
  auto convert = [toBig5](const std::string& s) {
    return toBig5 ? qx::GbkToBig5ThroughUtf16(s) : qx::Big5ToGbkThroughUtf16(s);
  };
  for (int b = 0; b < 256; ++b) t.single[b] = CodeOf(convert(std::string(1, static_cast<char>(b))));
  t.pair.assign(qx::kDbcsTableSize, '?');
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      const auto l = static_cast<unsigned char>(lead);
      const auto r = static_cast<unsigned char>(trail);
      if (!(toBig5 ? qx::IsGbkTrail(r) : qx::IsBig5Trail(r))) continue;
      t.pair[qx::DbcsIndex(l, r)] = CodeOf(convert(std::string{static_cast<char>(l), static_cast<char>(r)}));
    }
  }
  return t;
}

// Returns the output length; `out` has room for twice the input.
template <bool kToBig5>
size_t PlainConvert(const PlainTable& t, const char* text, size_t n, char* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  auto* o = reinterpret_cast<unsigned char*>(out);
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      *o++ = c;
      ++i;
      continue;
    }
    uint16_t code;
    if (qx::IsDbcsLead(c) && i + 1 < n && (kToBig5 ? qx::IsGbkTrail(p[i + 1]) : qx::IsBig5Trail(p[i + 1]))) {
      const unsigned char trail = p[i + 1];
      i += 2;
      if (kToBig5 && qx::IsSpelledNumber(c, trail)) {
        const char* spelled = qx::kSpelledNumbers[trail - 0xC5];
        const size_t len = std::strlen(spelled);
        std::memcpy(o, spelled, len);
        o += len;
        continue;
      }
      code = t.pair[qx::DbcsIndex(c, trail)];
    } else {
      code = t.single[c];
      ++i;
    }
    if (code >= 0x100) *o++ = static_cast<unsigned char>(code >> 8);
    *o++ = static_cast<unsigned char>(code & 0xFF);
  }
  return static_cast<size_t>(o - reinterpret_cast<unsigned char*>(out));
}

size_t PlainConvert(bool toBig5, const PlainTable& t, const char* text, size_t n, char* out) {
  return toBig5 ? PlainConvert<true>(t, text, n, out) : PlainConvert<false>(t, text, n, out);
}

const PlainTable& ToBig5Plain() {
  static const PlainTable t = MakePlainTable(true);
  return t;
}
const PlainTable& ToGbkPlain() {
  static const PlainTable t = MakePlainTable(false);
  return t;
}

void SetBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_GbkToUtf16(benchmark::State& state) {
  const std::string text = g_gbk.substr(0, kIconvTextSize);
  for (auto _ : state) benchmark::DoNotOptimize(qx::MultiByteToUtf16(CP_GBK, text));
  SetBytes(state, text.size());
}
void BM_IconvGbkToUtf16(benchmark::State& state) {
  std::string out;
  for (auto _ : state)
    benchmark::DoNotOptimize(BulkIconv("UTF-16LE", "CP936", g_gbk.data(), kIconvTextSize, out));
  SetBytes(state, kIconvTextSize);
}

void BM_WideToGbk(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(WideToGbkString(g_utf16));
  SetBytes(state, g_utf16.size() * 2);
}
void BM_IconvUtf16ToGbk(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(BulkIconv("CP936", "UTF-16LE", g_utf16.data(), g_utf16.size() * 2, out));
  }
  SetBytes(state, g_utf16.size() * 2);
}

// Texts of `state.range(0)` bytes are taken in turn from the first MB of the
// text (or the first `size` bytes when larger), so that a small size is not
// the same few bytes over and over, which the processor would learn.
struct Slices {
  explicit Slices(const benchmark::State& state)
      : size(static_cast<size_t>(state.range(0))), count(std::max<size_t>(1, (size_t{1} << 20) / size)) {}
  size_t Next() {
    const size_t offset = next * size;
    next = next + 1 == count ? 0 : next + 1;
    return offset;
  }
  size_t size;
  size_t count;
  size_t next = 0;
};

// The library's conversion into a string the caller reuses. Its first
// conversion, which sizes the string, is not timed, as the baseline's buffer
// is made before the timing too.
void BM_Library(benchmark::State& state, bool toBig5) {
  const std::string& text = toBig5 ? g_gbk : g_big5;
  Slices slices(state);
  std::string out;
  auto convert = [&](size_t offset) {
    if (toBig5) {
      GbkToBig5(text.data() + offset, out, static_cast<int>(slices.size));
    } else {
      Big5ToGbk(text.data() + offset, out, static_cast<int>(slices.size));
    }
  };
  convert(0);
  for (auto _ : state) {
    convert(slices.Next());
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, slices.size);
}

void BM_Plain(benchmark::State& state, bool toBig5) {
  const std::string& text = toBig5 ? g_gbk : g_big5;
  const PlainTable& table = toBig5 ? ToBig5Plain() : ToGbkPlain();
  Slices slices(state);
  std::vector<char> out(2 * slices.size + 16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        PlainConvert(toBig5, table, text.data() + slices.Next(), slices.size, out.data()));
    benchmark::ClobberMemory();
  }
  SetBytes(state, slices.size);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (size_t size : kSizes) b->Arg(static_cast<int64_t>(size));
}

#define QX_CODEPAGE_BENCH(fn, name) \
  BENCHMARK(fn)->Name(name)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(kRepetitions)
QX_CODEPAGE_BENCH(BM_GbkToUtf16, "GbkToUtf16");
QX_CODEPAGE_BENCH(BM_IconvGbkToUtf16, "iconv:GbkToUtf16");
QX_CODEPAGE_BENCH(BM_WideToGbk, "WideToGbkString");
QX_CODEPAGE_BENCH(BM_IconvUtf16ToGbk, "iconv:Utf16ToGbk");
BENCHMARK_CAPTURE(BM_Library, big5, true)
    ->Name("GbkToBig5")
    ->Apply(Sizes)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Plain, big5, true)
    ->Name("table-loop:GbkToBig5")
    ->Apply(Sizes)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Library, gbk, false)
    ->Name("Big5ToGbk")
    ->Apply(Sizes)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Plain, gbk, false)
    ->Name("table-loop:Big5ToGbk")
    ->Apply(Sizes)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->Repetitions(kRepetitions);

// The output of the library and of its baseline for the whole text.
bool SameOutput(bool toBig5) {
  const std::string& text = toBig5 ? g_gbk : g_big5;
  std::string ours;
  if (toBig5) {
    GbkToBig5(text.data(), ours, static_cast<int>(text.size()));
  } else {
    Big5ToGbk(text.data(), ours, static_cast<int>(text.size()));
  }
  std::vector<char> plain(2 * text.size() + 16);
  const size_t n =
      PlainConvert(toBig5, toBig5 ? ToBig5Plain() : ToGbkPlain(), text.data(), text.size(), plain.data());
  return ours.size() == n && std::memcmp(ours.data(), plain.data(), n) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The first calls of the process, before anything else touches the tables.
  using Clock = std::chrono::steady_clock;
  std::string first;
  auto t0 = Clock::now();
  GbkToBig5("\xD6\xD0\xCE\xC4 600519 \xA2\xD9", first);
  auto t1 = Clock::now();
  Big5ToGbk("\xA4\xA4\xA4\xE5 600519", first);
  auto t2 = Clock::now();
  const double firstToBig5 = std::chrono::duration<double, std::micro>(t1 - t0).count();
  const double firstToGbk = std::chrono::duration<double, std::micro>(t2 - t1).count();

  qx::InitializeInterleaved(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // A little more GBK than the largest size: its Big5 form, taken by the
  // Big5 -> GBK cases, comes out somewhat shorter ('?' for what Big5 lacks)
  // and must still hold the largest size.
  const size_t largest = kSizes[std::size(kSizes) - 1];
  g_gbk = MakeMixedGbk(largest + largest / 64);
  g_utf16 = qx::MultiByteToUtf16(CP_GBK, g_gbk.substr(0, kIconvTextSize));
  GbkToBig5(g_gbk.data(), g_big5, static_cast<int>(g_gbk.size()));
  if (g_big5.size() < largest) {
    std::fprintf(stderr, "the Big5 text is shorter than the largest size\n");
    return 1;
  }
  std::string check;
  if (BulkIconv("UTF-16LE", "CP936", g_gbk.data(), kIconvTextSize, check) != g_utf16.size() * 2 ||
      std::memcmp(check.data(), g_utf16.data(), check.size()) != 0) {
    std::fprintf(stderr, "iconv and the platform disagree on the test text\n");
    return 1;
  }
  if (WideToGbkString(g_utf16) != g_gbk.substr(0, kIconvTextSize)) {
    std::fprintf(stderr, "the test text does not survive GBK -> UTF-16 -> GBK\n");
    return 1;
  }
  if (!SameOutput(true) || !SameOutput(false)) {
    std::fprintf(stderr, "the library and the table loop disagree on the test text\n");
    return 1;
  }

  qx::SecondsReporter reporter(qx::SecondsReporter::Time::Cpu);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nfirst call: GbkToBig5 %.1f us, Big5ToGbk %.1f us\n", firstToBig5, firstToGbk);
  std::printf("best of the repetitions (CPU time), throughput against the baseline with the same output:\n");
  reporter.PrintRatio("GbkToUtf16", "iconv:GbkToUtf16");
  reporter.PrintRatio("WideToGbkString", "iconv:Utf16ToGbk");
  for (const char* name : {"GbkToBig5", "Big5ToGbk"}) {
    double low = 0, high = 0, baseLow = 0, baseHigh = 0;
    for (size_t size : kSizes) {
      const std::string ours = std::string(name) + "/" + std::to_string(size);
      const std::string base = "table-loop:" + ours;
      if (!reporter.Has(ours)) continue;
      const double nsPerByte = reporter.Seconds(ours) * 1e9 / static_cast<double>(size);
      low = low == 0 ? nsPerByte : std::min(low, nsPerByte);
      high = std::max(high, nsPerByte);
      std::printf("%-28s %.3f ns/byte", ours.c_str(), nsPerByte);
      if (reporter.Has(base)) {
        std::printf(", %.2f of the table loop", reporter.Seconds(base) / reporter.Seconds(ours));
        const double baseNsPerByte = reporter.Seconds(base) * 1e9 / static_cast<double>(size);
        baseLow = baseLow == 0 ? baseNsPerByte : std::min(baseLow, baseNsPerByte);
        baseHigh = std::max(baseHigh, baseNsPerByte);
      }
      std::printf("\n");
    }
    if (low > 0) std::printf("%-28s cost per byte: highest %.2f of the lowest", name, high / low);
    // The same rise in the table loop is the memory's, not the conversion's.
    if (low > 0 && baseLow > 0) std::printf(" (table loop: %.2f)", baseHigh / baseLow);
    if (low > 0) std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
