// INI files of 20,000 sections: listing the section names and reading a key,
// with the parsed file cached and with it parsed again each time, against
// reading the same file whole with read(2), in one run.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/seconds_reporter.h"
#include "libs/platform/ini.h"

namespace {

// BM_ReadKeyCached names the last section, 19999, literally, so a change here must be carried over
// there.
constexpr int kSections = 20000;

std::string g_file;
// Shared by the listing and whole-file benchmarks, and sized to the file's text. The names always
// fit: section 0 takes 28 bytes in the file but only 9 in the list, "Section0" and its null.
std::vector<char> g_buffer;

// Reports failure through the globals: g_file stays empty without a directory, g_buffer without an
// open file, and main checks both.
void WriteFixture() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qxinibench.XXXXXX").string();
  if (!mkdtemp(pattern.data())) return;
  g_file = pattern + "/many.ini";
  std::string text;
  for (int i = 0; i < kSections; ++i) {
    text += "[Section" + std::to_string(i) + "]\r\nName=value " + std::to_string(i) + "\r\n\r\n";
  }
  FILE* f = std::fopen(g_file.c_str(), "wb");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  g_buffer.resize(text.size());
}

// A new modification time: the next call reads and parses the file again.
void Touch(long n) {
  // Access and modification time both get whole seconds that grow with n, so n = 1 gives
  // 1600000001 and successive calls in a run never repeat a time.
  const timespec times[2] = {{1600000000 + n, 0}, {1600000000 + n, 0}};
  utimensat(AT_FDCWD, g_file.c_str(), times, 0);
}

void BM_ListSectionsCached(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        GetPrivateProfileSectionNamesA(g_buffer.data(), static_cast<DWORD>(g_buffer.size()), g_file.c_str()));
  }
}

void BM_ListSectionsParsed(benchmark::State& state) {
  long n = 0;
  for (auto _ : state) {
    // The clock stops here so that the cost of utimensat stays out of the parse time.
    state.PauseTiming();
    Touch(++n);
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        GetPrivateProfileSectionNamesA(g_buffer.data(), static_cast<DWORD>(g_buffer.size()), g_file.c_str()));
  }
}

void BM_ReadKeyCached(benchmark::State& state) {
  char value[64];
  for (auto _ : state) {
    // The file spells these "Section19999" and "Name"; profile lookups ignore case.
    benchmark::DoNotOptimize(
        GetPrivateProfileStringA("section19999", "name", "", value, sizeof value, g_file.c_str()));
  }
}

void BM_ReadWholeFile(benchmark::State& state) {
  for (auto _ : state) {
    int fd = open(g_file.c_str(), O_RDONLY | O_CLOEXEC);
    size_t total = 0;
    // The buffer holds the whole file, so normally one read fetches it and a second returns 0,
    // ending the loop.
    for (ssize_t n; (n = read(fd, g_buffer.data(), g_buffer.size())) > 0;) total += static_cast<size_t>(n);
    close(fd);
    benchmark::DoNotOptimize(total);
  }
}

// The names given here are the keys main looks up in the reporter.
#define QX_INI_BENCH(fn, name) BENCHMARK(fn)->Name(name)->UseRealTime()->Unit(benchmark::kMicrosecond)
QX_INI_BENCH(BM_ListSectionsCached, "ListSectionsCached");
QX_INI_BENCH(BM_ListSectionsParsed, "ListSectionsParsed");
QX_INI_BENCH(BM_ReadKeyCached, "ReadKeyCached");
QX_INI_BENCH(BM_ReadWholeFile, "read:WholeFile");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  WriteFixture();
  if (g_file.empty() || g_buffer.empty()) {
    std::fprintf(stderr, "cannot write the fixture file\n");
    return 1;
  }
  qx::SecondsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* name : {"ListSectionsCached", "ListSectionsParsed", "ReadKeyCached"}) {
    // A benchmark filter can leave either one out; checking first avoids dividing by a missing
    // time.
    if (reporter.seconds.count(name) && reporter.seconds.count("read:WholeFile")) {
      std::printf("%-20s %.2f times the time of reading the file\n", name,
                  reporter.seconds[name] / reporter.seconds["read:WholeFile"]);
    }
  }
  // The parent is the directory mkdtemp made, so the fixture goes with it, once no benchmark needs
  // it.
  std::filesystem::remove_all(std::filesystem::path(g_file).parent_path());
  benchmark::Shutdown();
  return 0;
}
