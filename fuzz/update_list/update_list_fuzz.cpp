// File lists from a server: a list that loads names only files inside the
// installation and staging folders, with sizes in bounds and code always
// carrying a CRC, and what is needed is a subset of it.
//
// Input: a flag byte (bit 0: configuration list), then the list file.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "libs/platform/module.h"
#include "modules/updater/update_helper.h"
#include "modules/updater/update_list.h"

namespace {

// A private installation folder for the whole run, removed at exit.
const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/qx-fuzz-update-list-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    static std::string made = pattern;
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    qx::SetExecutablePath(made + "/qxhost");
    return made;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::FuzzInput input(data, size);
  const int config = input.Byte() & 1;
  const std::string path = Folder() + "/list.xml";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string rest = input.Rest();
    out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
  }
  CUpdateList list;
  list.SetConfigFlag(config);
  const int loaded = list.LoadList(path.c_str());
  QX_FUZZ_CHECK(loaded == list.IsLoaded(), "LoadList's result and the loaded flag differ");
  if (!loaded) {
    QX_FUZZ_CHECK(list.Entries().empty(), "a list that did not load keeps entries");
    return 0;
  }
  for (const UPDATE_FILE_ENTRY& entry : list.Entries()) {
    QX_FUZZ_CHECK(!entry.strName.empty(), "an entry without a name");
    QX_FUZZ_CHECK(qx::IsContainedRelativePath(entry.strPath + entry.strName),
                  "an entry leaves the folders: " + entry.strPath + entry.strName);
    QX_FUZZ_CHECK(entry.nSize >= 0 && entry.nSize <= CUpdateList::kMaxEntryBytes,
                  "an entry claims a size out of bounds: " + std::to_string(entry.nSize));
    QX_FUZZ_CHECK(!qx::IsCodeFileName(entry.strName) || qx::IsCrcText(entry.strChecksum),
                  "code without a CRC to check it by: " + entry.strName);
  }
  std::vector<UPDATE_FILE_ENTRY> needed;
  list.GetNeedList(needed);
  QX_FUZZ_CHECK(needed.size() <= list.Entries().size(), "more files needed than listed");
  return 0;
}
