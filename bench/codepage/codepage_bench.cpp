// The common library's conversions against one bulk iconv call over the same
// 10 MB of mixed GBK text, in one run: GBK -> UTF-16, UTF-16 -> GBK, GBK ->
// Big5 and Big5 -> GBK.

#include <benchmark/benchmark.h>

#include <errno.h>
#include <iconv.h>
#include <unistd.h>
#include "bench/support/seconds_reporter.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/codepage_utils.h"
#include "platform/codepage.h"

namespace {

constexpr size_t kTextSize = size_t{10} << 20;

std::string g_gbk;
std::u16string g_utf16;
std::string g_big5;

// Quote-screen text: ASCII codes and numbers, common simplified characters,
// full-width punctuation, now and then a circled or parenthesised number, and
// rarely a symbol that Big5 lacks.
std::string MakeMixedGbk() {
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
  text.reserve(kTextSize + 64);
  while (text.size() < kTextSize) {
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
  text.resize(kTextSize);
  if (static_cast<unsigned char>(text.back()) >= 0x81) text.back() = '.';
  return text;
}

// One bulk iconv conversion of the whole input, as `iconv -c` does it: with
// //IGNORE a character without a form is skipped, and glibc's iconv then
// reports EILSEQ at the end of its current chunk, so the call is repeated
// for the rest.
size_t BulkIconv(const char* to, const char* from, const void* in, size_t inBytes, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  out.resize(inBytes * 2 + 16);
  char* src = const_cast<char*>(static_cast<const char*>(in));
  size_t srcLeft = inBytes;
  char* dst = out.data();
  size_t dstLeft = out.size();
  while (srcLeft > 0 && iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) &&
         errno == EILSEQ) {
  }
  iconv_close(cd);
  out.resize(out.size() - dstLeft);
  return out.size();
}

void SetBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_GbkToUtf16(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qx::MultiByteToUtf16(CP_GBK, g_gbk));
  SetBytes(state, g_gbk.size());
}
void BM_IconvGbkToUtf16(benchmark::State& state) {
  std::string out;
  for (auto _ : state)
    benchmark::DoNotOptimize(BulkIconv("UTF-16LE", "CP936", g_gbk.data(), g_gbk.size(), out));
  SetBytes(state, g_gbk.size());
}

void BM_WideToGbk(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(WideToGbkString(g_utf16));
  SetBytes(state, g_gbk.size());
}
void BM_IconvUtf16ToGbk(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(BulkIconv("CP936", "UTF-16LE", g_utf16.data(), g_utf16.size() * 2, out));
  }
  SetBytes(state, g_gbk.size());
}

void BM_GbkToBig5(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    GbkToBig5(g_gbk.data(), out, static_cast<int>(g_gbk.size()));
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, g_gbk.size());
}
void BM_IconvGbkToBig5(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(BulkIconv("CP950//IGNORE", "CP936", g_gbk.data(), g_gbk.size(), out));
  }
  SetBytes(state, g_gbk.size());
}

void BM_Big5ToGbk(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    Big5ToGbk(g_big5.data(), out, static_cast<int>(g_big5.size()));
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, g_big5.size());
}
void BM_IconvBig5ToGbk(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(BulkIconv("CP936//IGNORE", "CP950", g_big5.data(), g_big5.size(), out));
  }
  SetBytes(state, g_big5.size());
}

#define QX_CODEPAGE_BENCH(fn, name) \
  BENCHMARK(fn)->Name(name)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1)
QX_CODEPAGE_BENCH(BM_GbkToUtf16, "GbkToUtf16");
QX_CODEPAGE_BENCH(BM_IconvGbkToUtf16, "iconv:GbkToUtf16");
QX_CODEPAGE_BENCH(BM_WideToGbk, "WideToGbkString");
QX_CODEPAGE_BENCH(BM_IconvUtf16ToGbk, "iconv:Utf16ToGbk");
QX_CODEPAGE_BENCH(BM_GbkToBig5, "GbkToBig5");
QX_CODEPAGE_BENCH(BM_IconvGbkToBig5, "iconv:GbkToBig5");
QX_CODEPAGE_BENCH(BM_Big5ToGbk, "Big5ToGbk");
QX_CODEPAGE_BENCH(BM_IconvBig5ToGbk, "iconv:Big5ToGbk");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_gbk = MakeMixedGbk();
  g_utf16 = qx::MultiByteToUtf16(CP_GBK, g_gbk);
  GbkToBig5(g_gbk.data(), g_big5, static_cast<int>(g_gbk.size()));
  std::string check;
  if (BulkIconv("UTF-16LE", "CP936", g_gbk.data(), g_gbk.size(), check) != g_utf16.size() * 2) {
    std::fprintf(stderr, "iconv and the platform disagree on the test text\n");
    return 1;
  }
  qx::SecondsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* name : {"GbkToUtf16", "WideToGbkString", "GbkToBig5", "Big5ToGbk"}) {
    std::string base = std::string("iconv:") + (name == std::string("WideToGbkString") ? "Utf16ToGbk" : name);
    if (reporter.seconds.count(name) && reporter.seconds.count(base)) {
      std::printf("%-16s %.2f of iconv's throughput\n", name,
                  reporter.seconds[base] / reporter.seconds[name]);
    }
  }
  benchmark::Shutdown();
  return 0;
}
