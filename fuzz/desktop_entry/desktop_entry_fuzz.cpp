// Desktop entries: any bytes as a menu entry file. An entry that resolves
// names an absolute path: the program of its Exec line as written when that
// holds a '/', else a program found in a folder of PATH (which this target
// sets to a folder of its own holding one program). An entry that does not
// resolve leaves the target as it was.
//
// Input: the entry file's bytes.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "libs/common/shortcut_utils.h"

namespace fs = std::filesystem;

namespace {

// A folder with "bin/app" (executable) and the entry file, set as PATH once.
struct Folder {
  Folder() {
    char name[] = "/tmp/qx_fuzz_desktop_XXXXXX";
    if (mkdtemp(name) == nullptr) abort();
    root = name;
    fs::create_directory(root / "bin");
    std::ofstream(root / "bin/app") << "#!/bin/sh\n";
    chmod((root / "bin/app").c_str(), 0700);
    setenv("PATH", (root / "bin").c_str(), 1);
    entry = (root / "app.desktop").string();
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
  std::string entry;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder folder;
  {
    std::ofstream out(folder.entry, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string target = "left";
  if (!ResolveShortcut(folder.entry.c_str(), target)) {
    QX_FUZZ_CHECK(target == "left", "a refused entry changed the target to " + target);
    return 0;
  }
  QX_FUZZ_CHECK(!target.empty() && target[0] == '/', "not an absolute path: " + target);
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (target == (folder.root / "bin/app").string()) return 0;  // found in PATH
  // Written in the Exec line: every byte of it came from the entry, unescaped.
  QX_FUZZ_CHECK(input.find("[Desktop Entry]") != std::string::npos && input.find("Exec") != std::string::npos,
                "a target without an Exec line: " + target);
  return 0;
}
