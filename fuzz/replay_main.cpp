// Runs a fuzz target's entry function once over each input, in name order
// so that runs repeat; one program holds every target's entry:
//   fuzz_replay NAME TARGET_FOLDER   every file of its seeds/ and, once there
//                                    is one, of its reproducers/ (how ctest
//                                    runs it);
//   fuzz_replay NAME PATH...         the files given and the files of the
//                                    folders given.
// Each input is named before it runs, so a fault points at its file. Fails
// when the target is unknown, a path does not exist or there is no input.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/replay_entries.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: fuzz_replay NAME (TARGET_FOLDER | PATH...)\n";
    return 2;
  }
  const qx::fuzz::ReplayEntry* target = qx::fuzz::kReplayEntries;
  while (target->name && std::strcmp(target->name, argv[1]) != 0) ++target;
  if (!target->name) {
    std::cerr << "replay: no fuzz target " << argv[1] << "\n";
    return 2;
  }
  std::vector<fs::path> paths(argv + 2, argv + argc);
  if (paths.size() == 1 && fs::is_directory(paths[0] / "seeds")) {
    const fs::path folder = paths[0];
    paths = {folder / "seeds"};
    if (fs::exists(folder / "reproducers")) paths.push_back(folder / "reproducers");
  }
  std::vector<fs::path> inputs;
  for (const fs::path& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      std::vector<fs::path> files;
      for (const auto& item : fs::directory_iterator(path))
        if (item.is_regular_file()) files.push_back(item.path());
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else if (fs::is_regular_file(path, ec)) {
      inputs.push_back(path);
    } else {
      std::cerr << "replay: no such input: " << path << "\n";
      return 2;
    }
  }
  if (inputs.empty()) {
    std::cerr << "replay: no inputs\n";
    return 2;
  }
  for (const fs::path& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::cerr << "replay: cannot read " << path << "\n";
      return 2;
    }
    std::cerr << "replay: " << path.string() << " (" << bytes.size() << " bytes)" << std::endl;
    target->entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::cerr << "replay: " << inputs.size() << " inputs passed\n";
  return 0;
}
