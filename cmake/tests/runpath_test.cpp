// The library search paths of the installed binaries. Every module and
// program of the installation folder may search only folders relative to
// its own ($ORIGIN): an absolute entry (such as the build folder) lets
// whoever can create that folder on another machine load code into every
// process at start-up.

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/test_support/build_paths.h"

// The fixtures, in the build folder.
#define QX_RUNPATH_FIXTURE (::qx::test::BuildPath(QX_RUNPATH_FIXTURE_SUBPATH))
#define QX_RPATH_FIXTURE (::qx::test::BuildPath(QX_RPATH_FIXTURE_SUBPATH))

namespace fs = std::filesystem;

namespace {

struct SearchPaths {
  std::vector<std::string> runpath;  // DT_RUNPATH entries, in order
  std::vector<std::string> rpath;    // DT_RPATH entries, in order
};

std::vector<std::string> SplitPathList(const std::string& list) {
  std::vector<std::string> entries;
  size_t start = 0;
  for (size_t colon; (colon = list.find(':', start)) != std::string::npos; start = colon + 1)
    entries.push_back(list.substr(start, colon - start));
  entries.push_back(list.substr(start));
  return entries;
}

bool IsElf(const std::vector<char>& bytes) {
  return bytes.size() >= SELFMAG && memcmp(bytes.data(), ELFMAG, SELFMAG) == 0;
}

// The search paths of a 64-bit little-endian ELF file, read through its
// section headers; nullopt (with the reason) when the file is not one or
// any offset leaves the file.
std::optional<SearchPaths> ReadSearchPaths(const std::vector<char>& bytes, std::string* error) {
  const auto fail = [error](const char* why) {
    *error = why;
    return std::nullopt;
  };
  const size_t size = bytes.size();
  if (!IsElf(bytes) || size < sizeof(Elf64_Ehdr)) return fail("not an ELF file");
  Elf64_Ehdr header;
  memcpy(&header, bytes.data(), sizeof header);
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
    return fail("not 64-bit little-endian");
  if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff > size ||
      header.e_shnum > (size - header.e_shoff) / sizeof(Elf64_Shdr))
    return fail("section headers outside the file");
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (header.e_shnum)
    memcpy(sections.data(), bytes.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
  const auto inside = [size](const Elf64_Shdr& s) {
    return s.sh_offset <= size && s.sh_size <= size - s.sh_offset;
  };

  SearchPaths paths;
  bool dynamic = false;
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_DYNAMIC) continue;
    if (!inside(section) || section.sh_link >= sections.size() || !inside(sections[section.sh_link]))
      return fail("dynamic section outside the file");
    dynamic = true;
    const Elf64_Shdr& strings = sections[section.sh_link];
    const char* table = bytes.data() + strings.sh_offset;
    for (size_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      memcpy(&entry, bytes.data() + section.sh_offset + at, sizeof entry);
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag != DT_RUNPATH && entry.d_tag != DT_RPATH) continue;
      if (entry.d_un.d_val >= strings.sh_size) return fail("search path outside the string table");
      const char* text = table + entry.d_un.d_val;
      const void* end = memchr(text, 0, strings.sh_size - entry.d_un.d_val);
      if (!end) return fail("search path without its end");
      std::vector<std::string> entries = SplitPathList(std::string(text, static_cast<const char*>(end)));
      auto& into = entry.d_tag == DT_RUNPATH ? paths.runpath : paths.rpath;
      into.insert(into.end(), entries.begin(), entries.end());
    }
  }
  if (!dynamic) return fail("no dynamic section");
  return paths;
}

std::vector<char> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<char> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in) bytes.clear();
  return bytes;
}

// An entry is allowed when it names the binary's own folder or one relative to it.
bool IsOriginRelative(const std::string& entry) {
  for (const char* origin : {"$ORIGIN", "${ORIGIN}"}) {
    const size_t n = strlen(origin);
    if (entry.compare(0, n, origin) == 0 && (entry.size() == n || entry[n] == '/')) return true;
  }
  return false;
}

std::vector<std::string> ForbiddenEntries(const SearchPaths& paths) {
  std::vector<std::string> bad;
  for (const auto* list : {&paths.runpath, &paths.rpath})
    for (const std::string& entry : *list)
      if (!IsOriginRelative(entry)) bad.push_back(entry);
  return bad;
}

TEST(SearchPathTest, ReaderFindsBothTagsAndFlagsAbsoluteEntries) {
  const std::vector<std::string> linked = {"$ORIGIN", "/opt/qx-planted", "$ORIGIN/../lib"};
  const struct {
    const char* file;
    bool runpath;
  } fixtures[] = {{QX_RUNPATH_FIXTURE, true}, {QX_RPATH_FIXTURE, false}};
  for (const auto& fixture : fixtures) {
    SCOPED_TRACE(fixture.file);
    std::string error;
    auto paths = ReadSearchPaths(ReadFile(fixture.file), &error);
    ASSERT_TRUE(paths) << error;
    EXPECT_EQ(paths->runpath, fixture.runpath ? linked : std::vector<std::string>{});
    EXPECT_EQ(paths->rpath, fixture.runpath ? std::vector<std::string>{} : linked);
    EXPECT_EQ(ForbiddenEntries(*paths), std::vector<std::string>{"/opt/qx-planted"});
  }
}

TEST(SearchPathTest, OriginRelativeEntries) {
  const struct {
    const char* entry;
    bool allowed;
  } cases[] = {
      {"$ORIGIN", true},     {"$ORIGIN/..", true},  {"${ORIGIN}/lib", true}, {"", false},
      {".", false},          {"lib", false},        {"/usr/lib", false},     {"$ORIGINAL/lib", false},
      {"/x/$ORIGIN", false}, {"${ORIGIN}x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOriginRelative(c.entry), c.allowed) << '"' << c.entry << '"';
}

TEST(SearchPathTest, InstalledModulesAndProgramsSearchOnlyTheirOwnFolders) {
  std::set<std::string> checked;
  for (const auto& item : fs::recursive_directory_iterator(QX_INSTALL_DIR)) {
    if (!item.is_regular_file() || item.is_symlink()) continue;
    const std::vector<char> bytes = ReadFile(item.path());
    if (!IsElf(bytes)) continue;
    std::string error;
    auto paths = ReadSearchPaths(bytes, &error);
    ASSERT_TRUE(paths) << item.path() << ": " << error;
    EXPECT_EQ(ForbiddenEntries(*paths), std::vector<std::string>{}) << item.path();
    checked.insert(item.path().filename().string());
  }
  // The shared platform library, a module and a program were among them.
  for (const char* name : {"libqxplatform.so", "Scriblet.dll", "qxhost"})
    EXPECT_TRUE(checked.count(name)) << name;
}

}  // namespace
