// Ustrel against the programs users would reach for instead, in one run, on
// the same 256 MB file of quote-like text in a temporary folder (read from
// the page cache by both sides), each ratio the best of several interleaved
// runs:
// - GetFileId (the SHA-256 of the file, through OpenSSL's EVP) against
//   `openssl dgst -sha256` run as a process: the same digest by the same
//   library; the process start (a few ms) is small beside hashing 256 MB, so
//   the whole process is timed; both must give the same digest;
// - CompressFile against gzip -6.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "bench/support/interleaved.h"
#include "bench/support/seconds_reporter.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"

extern char** environ;

namespace {

constexpr size_t kFileSize = size_t{256} << 20;

const char* (*g_getFileId)(const char*) = nullptr;
int (*g_compressFile)(const char*, const char*) = nullptr;
std::filesystem::path g_dir;
std::string g_source;

// Lines of a day's quotes: code, date, prices and volume, varied enough that
// compression has real work to do.
bool WriteSource(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  static const char* const kCodes[] = {"600519", "000001", "601318", "300750", "688981", "000858", "601012"};
  uint64_t seed = 88172645463325252ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  constexpr size_t kBlock = 1 << 20;
  std::vector<char> block(kBlock + 256);
  size_t written = 0;
  while (written < kFileSize) {
    char* p = block.data();
    char* const full = block.data() + kBlock;
    auto put = [&p](uint64_t v) { p = std::to_chars(p, p + 24, v).ptr; };
    while (p < full) {
      const uint64_t r = next();
      std::memcpy(p, kCodes[r % 7], 6);
      std::memcpy(p + 6, ",2024", 5);
      p += 11;
      put(1000 + (r >> 8) % 1231);
      const uint64_t price = 500 + (r >> 20) % 180000;
      for (int i = 0; i < 4; ++i) {
        *p++ = ',';
        put((price + (next() % 300)) / 100);
        *p++ = '.';
        put(10 + next() % 90);
      }
      *p++ = ',';
      put(next() % 10000000);
      *p++ = '\n';
    }
    const size_t n = std::min(static_cast<size_t>(p - block.data()), kFileSize - written);
    if (std::fwrite(block.data(), 1, n, f) != n) {
      std::fclose(f);
      return false;
    }
    written += n;
  }
  return std::fclose(f) == 0;
}

// Runs a program as a whole process (found on PATH), its output to `out`;
// true when it exits with 0.
bool Run(const std::vector<std::string>& argv, const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_GetFileId(benchmark::State& state) {
  for (auto _ : state) {
    const char* id = g_getFileId(g_source.c_str());
    if (std::string(id).size() != 64) state.SkipWithError("GetFileId failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_OpensslDgst(benchmark::State& state) {
  for (auto _ : state) {
    if (!Run({"openssl", "dgst", "-sha256", g_source}, "/dev/null")) state.SkipWithError("openssl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// The digest `openssl dgst -sha256` prints for the file ("SHA2-256(path)= hex").
std::string OpensslDigest() {
  const std::string out = (g_dir / "dgst.txt").string();
  if (!Run({"openssl", "dgst", "-sha256", g_source}, out)) return {};
  FILE* f = std::fopen(out.c_str(), "rb");
  if (f == nullptr) return {};
  char line[4096];
  const size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  std::string text(line, n);
  const size_t at = text.rfind("= ");
  if (at == std::string::npos) return {};
  text = text.substr(at + 2);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void BM_CompressFile(benchmark::State& state) {
  const std::string target = (g_dir / "ustrel.gz").string();
  for (auto _ : state) {
    if (g_compressFile(g_source.c_str(), target.c_str()) != 0) state.SkipWithError("CompressFile failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  state.counters["ratio"] = static_cast<double>(kFileSize) / std::filesystem::file_size(target);
}

void BM_Gzip6(benchmark::State& state) {
  const std::string target = (g_dir / "gzip.gz").string();
  for (auto _ : state) {
    if (!Run({"gzip", "-6", "-c", g_source}, target)) state.SkipWithError("gzip failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  state.counters["ratio"] = static_cast<double>(kFileSize) / std::filesystem::file_size(target);
}

BENCHMARK(BM_GetFileId)
    ->Name("GetFileId/256MB")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5);
BENCHMARK(BM_OpensslDgst)
    ->Name("openssl-dgst-sha256/256MB")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5);
BENCHMARK(BM_CompressFile)
    ->Name("CompressFile/256MB")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_Gzip6)
    ->Name("gzip-6/256MB")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  qx::InitializeInterleaved(&argc, argv);
  HMODULE ustrel = LoadLibraryA((std::string(QX_INSTALL_DIR) + "/Ustrel.dll").c_str());
  if (ustrel == nullptr) {
    std::fprintf(stderr, "cannot load Ustrel.dll: %s\n", qx::LastLoadError().c_str());
    return 1;
  }
  g_getFileId = reinterpret_cast<const char* (*)(const char*)>(GetProcAddress(ustrel, "GetFileId"));
  g_compressFile =
      reinterpret_cast<int (*)(const char*, const char*)>(GetProcAddress(ustrel, "CompressFile"));
  if (!g_getFileId || !g_compressFile) return 1;

  std::string pattern = (std::filesystem::temp_directory_path() / "ustrel-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  g_dir = pattern;
  g_source = (g_dir / "quotes.csv").string();
  int rc = 0;
  if (WriteSource(g_source)) {
    const std::string ours = g_getFileId(g_source.c_str());
    const std::string theirs = OpensslDigest();
    if (theirs.empty()) {
      std::fprintf(stderr, "openssl could not be run (Debian package openssl)\n");
      rc = 1;
    } else if (ours != theirs) {
      std::fprintf(stderr, "GetFileId gives \"%s\", openssl \"%s\"\n", ours.c_str(), theirs.c_str());
      rc = 1;
    } else {
      qx::SecondsReporter reporter;
      benchmark::RunSpecifiedBenchmarks(&reporter);
      std::printf("\nbest of several runs:\n");
      reporter.PrintRatio("GetFileId/256MB", "openssl-dgst-sha256/256MB");
      reporter.PrintRatio("CompressFile/256MB", "gzip-6/256MB");
    }
  } else {
    std::fprintf(stderr, "cannot write %s\n", g_source.c_str());
    rc = 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  benchmark::Shutdown();
  return rc;
}
