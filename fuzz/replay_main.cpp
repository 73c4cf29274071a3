// Runs a fuzz target's entry function once over each input, in name order
// so that runs repeat:
//   replay TARGET_FOLDER   every file of its seeds/ and, once there is one,
//                          of its reproducers/ (how ctest runs it);
//   replay PATH...         the files given and the files of the folders given.
// Each input is named before it runs, so a fault points at its file. Fails
// when a path does not exist or there is no input at all.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<fs::path> paths(argv + 1, argv + argc);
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
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::cerr << "replay: " << inputs.size() << " inputs passed\n";
  return 0;
}
