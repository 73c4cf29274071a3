// The script engine over any compiled file: the loader, then runs of what it
// accepted under a small step limit (a damaged file may loop for ever).

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "modules/script/vexo_script.h"

namespace {

constexpr unsigned long long kStepLimit = 20000;

// The engine loads from a path: one in-memory file for the whole run,
// rewritten for each input.
int ScriptFile() {
  static const int fd = memfd_create("qx-fuzz-script", 0);
  if (fd < 0) abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = ScriptFile();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  CVexoScript engine;
  engine.SetStepLimit(kStepLimit);
  if (engine.LoadScript(path.c_str())) {
    // A host runs a loaded script again and again over the variables the last run left.
    engine.Run();
    engine.Run();
  }
  return 0;
}
