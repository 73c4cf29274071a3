#include "libs/test_support/build_paths.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace qx::test {

namespace {

// Joined paths, kept for the life of the program (a set's elements never
// move). Function-local, so that tests may ask from their static
// initialisers.
const char* Keep(std::string path) {
  static std::mutex guard;
  static std::set<std::string> kept;
  std::lock_guard<std::mutex> lock(guard);
  return kept.insert(std::move(path)).first->c_str();
}

}  // namespace

const char* SourcePath(const char* relative) {
  return Keep(std::string(SourceDir()) + "/" + relative);
}

const char* BuildPath(const char* relative) {
  return Keep(std::string(BuildDir()) + "/" + relative);
}

}  // namespace qx::test
