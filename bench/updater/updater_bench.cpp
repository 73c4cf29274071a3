// The updater's two heavy jobs beside what one would do by hand, in one run:
// verifying an installation of 2,000 files (500 MB) against a file list
// (CRC-32 of each file) beside a plain zlib crc32 loop over the same files,
// and unpacking a 100 MB LZMA archive through the updater beside running
// lzma_alone d alone. Prints the updater's speed as a share of the
// reference's (target: at least 0.9 for both).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/seconds_reporter.h"
#include "libs/platform/module.h"
#include "modules/updater/unpacker.h"
#include "modules/updater/update_list.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 2000;
// Each file is 256,000 bytes, a multiple of 8, so one verification pass reads 512,000,000 bytes.
constexpr size_t kFileBytes = 250 * 1024;    // 2,000 files of 250 KiB: 500 MB
constexpr size_t kPackedPlain = 100u << 20;  // 100 MB unpacked

// WriteFixture fills this folder name and the list of paths below it before the benchmarks run.
// They only read both, and main removes the folder at the end.
std::string g_folder;
std::vector<std::string> g_files;

// The inner call with Z_NULL yields zlib's starting value. The length must fit in uInt, which the
// 256,000-byte files do.
unsigned long CrcOf(const std::string& bytes) {
  return crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
               static_cast<uInt>(bytes.size()));
}

// Runs a program found through PATH and waits for it, so a timed call covers the child's whole
// life. True only when it started, ended by itself and returned 0. The arguments are taken by
// value because argv needs writable strings that stay alive during the call.
bool Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's output is thrown away, which keeps it out of the printed results.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // posix_spawnp returns the error number itself, with 0 for success.
  const int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The installation, its file list, and the archive (packed once).
bool WriteFixture() {
  // mkdtemp replaces the six X characters in place, so pattern then holds the real folder name.
  std::string pattern = (fs::temp_directory_path() / "qxupdbench.XXXXXX").string();
  if (!mkdtemp(pattern.data())) return false;
  g_folder = pattern;
  // Done before any benchmark runs. The path lies in the fixture folder, but no file named qxhost
  // is written there.
  qx::SetExecutablePath(g_folder + "/qxhost");
  // The fixed seed gives the same file contents and the same text on every run.
  std::mt19937_64 rng(25);
  std::string bytes(kFileBytes, '\0');
  std::string list = "<update sysversion=\"5.4.1\">";
  for (int i = 0; i < kFiles; ++i) {
    for (size_t j = 0; j < bytes.size(); j += 8) {
      const uint64_t v = rng();
      // The min guards the tail should kFileBytes stop being a multiple of 8.
      memcpy(&bytes[j], &v, std::min<size_t>(8, bytes.size() - j));
    }
    const std::string name = "f" + std::to_string(i) + ".dll";
    // Spreads the files over 20 folders of 100 each: file 25 becomes sub5/f25.dll.
    const std::string folder = "sub" + std::to_string(i % 20);
    fs::create_directories(g_folder + "/" + folder);
    std::ofstream(g_folder + "/" + folder + "/" + name, std::ios::binary) << bytes;
    g_files.push_back(g_folder + "/" + folder + "/" + name);
    char crc[16];
    // Eight upper-case hex digits with leading zeros; with the closing zero that takes 9 of the 16
    // bytes.
    snprintf(crc, sizeof crc, "%08lX", CrcOf(bytes));
    // The escaped backslash ends the path attribute, as in path="sub5\".
    list += "<file name=\"" + name + "\" path=\"" + folder + "\\\" checksum=\"" + crc + "\" size=\"" +
            std::to_string(bytes.size()) + "\" servername=\"x\" serverpath=\"\" compressed=\"0\"/>";
  }
  std::ofstream(g_folder + "/update.xml", std::ios::binary) << list << "</update>";

  // Text-like data that packs as update files do.
  std::string plain;
  plain.reserve(kPackedPlain);
  while (plain.size() < kPackedPlain) plain += "entry " + std::to_string(rng() % 100000) + " value;\r\n";
  // The loop above stops after the line that reaches the size, so the surplus is cut to leave
  // exactly 104,857,600 bytes.
  plain.resize(kPackedPlain);
  // The temporary stream closes at the end of the statement, so the data is on file before
  // lzma_alone reads it below.
  std::ofstream(g_folder + "/plain.bin", std::ios::binary) << plain;
  std::error_code ec;
  // An error here is ignored. The packing below does not need the link, as it finds lzma_alone
  // through PATH.
  fs::create_symlink("/usr/bin/lzma_alone", g_folder + "/lzma.exe", ec);
  return Spawn({"lzma_alone", "e", g_folder + "/plain.bin", g_folder + "/packed.lzma"});
}

// The list is loaded once, outside the timed loop, so only GetNeedList counts. The fixture matches
// its list, so any needed entry means the check went wrong and the timing is marked as an error.
void BM_VerifyByList(benchmark::State& state) {
  CUpdateList list;
  if (!list.LoadList((g_folder + "/update.xml").c_str())) state.SkipWithError("list does not load");
  for (auto _ : state) {
    std::vector<UPDATE_FILE_ENTRY> needed;
    list.GetNeedList(needed);
    if (!needed.empty()) state.SkipWithError("files found changed");
  }
  // The braces make the product 64-bit; five passes already come to 2,560,000,000 bytes, more than
  // an int holds.
  state.SetBytesProcessed(state.iterations() * int64_t{kFiles} * static_cast<int64_t>(kFileBytes));
}

// The reference reads through one 64 KiB buffer, so a file takes four reads with data (three full,
// then 59,392 bytes) and a fifth that returns 0.
void BM_ZlibLoop(benchmark::State& state) {
  std::vector<unsigned char> buffer(1 << 16);
  for (auto _ : state) {
    unsigned long all = 0;
    for (const std::string& path : g_files) {
      FILE* f = fopen(path.c_str(), "rb");
      uLong crc = crc32(0L, Z_NULL, 0);
      for (size_t n; (n = fread(buffer.data(), 1, buffer.size(), f)) > 0;)
        crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
      fclose(f);
      // Folding every checksum into one value that is handed to DoNotOptimize keeps the compiler
      // from dropping the work.
      all ^= crc;
    }
    benchmark::DoNotOptimize(all);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kFiles} * static_cast<int64_t>(kFileBytes));
}

void BM_UnpackThroughUpdater(benchmark::State& state) {
  for (auto _ : state) {
    if (qx::RunUnpacker(g_folder, g_folder + "/packed.lzma", g_folder + "/out1.bin") != 0)
      state.SkipWithError("unpacking failed");
  }
}

// Process start and file writing are part of the measured time, not just the decoding.
void BM_LzmaAlone(benchmark::State& state) {
  for (auto _ : state) {
    if (!Spawn({"lzma_alone", "d", g_folder + "/packed.lzma", g_folder + "/out2.bin"}))
      state.SkipWithError("lzma_alone failed");
  }
}

// Wall-clock time is needed because the work of a child process does not show in this process's
// CPU time. The names are also the keys that main looks up, so change them in both places.
#define QX_UPDATER_BENCH(fn, name) \
  BENCHMARK(fn)->Name(name)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2)
QX_UPDATER_BENCH(BM_VerifyByList, "VerifyByList");
QX_UPDATER_BENCH(BM_ZlibLoop, "zlib:Crc32Loop");
QX_UPDATER_BENCH(BM_UnpackThroughUpdater, "UnpackThroughUpdater");
QX_UPDATER_BENCH(BM_LzmaAlone, "lzma_alone:Unpack");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Must come before the benchmarks run, since they take their files from the globals it sets.
  if (!WriteFixture()) {
    std::fprintf(stderr, "cannot write the fixture (lzma_alone is needed)\n");
    return 1;
  }
  qx::SecondsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::pair<const char*, const char*> pairs[] = {{"VerifyByList", "zlib:Crc32Loop"},
                                                       {"UnpackThroughUpdater", "lzma_alone:Unpack"}};
  for (const auto& [ours, reference] : pairs) {
    // A command-line filter can leave a benchmark out; its pair is then skipped instead of
    // dividing by a missing time.
    if (reporter.seconds.count(ours) && reporter.seconds.count(reference)) {
      // Speed is the inverse of time, so the reference's seconds go on top: 1.8 s against 2.0 s
      // for the updater prints 0.90.
      std::printf("%-22s %.2f of the speed of %s (target: at least 0.9)\n", ours,
                  reporter.seconds[reference] / reporter.seconds[ours], reference);
    }
  }
  std::error_code ec;
  fs::remove_all(g_folder, ec);
  benchmark::Shutdown();
  // The exit code does not depend on the target; a low share is only printed.
  return 0;
}
