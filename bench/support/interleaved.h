#pragma once
// Initialises Google Benchmark with the repetitions of all benchmarks run in
// random interleaved order unless the command line says otherwise, so that a
// change in the machine's load falls on a benchmark and its baseline alike.

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

namespace qx {

inline void InitializeInterleaved(int* argc, char** argv) {
  static std::vector<char*> args;
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.assign(argv, argv + *argc);
  bool given = false;
  for (int i = 1; i < *argc; ++i) given = given || std::strstr(argv[i], "random_interleaving") != nullptr;
  if (!given) args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  // Initialize leaves what it did not recognise; hand that back.
  for (int i = 0; i < count; ++i) argv[i] = args[static_cast<size_t>(i)];
  argv[count] = nullptr;
  *argc = count;
}

}  // namespace qx
