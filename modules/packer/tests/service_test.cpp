// The exports of vantok.dll and the service object, bound as an outside
// program binds them.

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/test_support/build_paths.h"
#include "modules/packer/tests/pack_test_support.h"

namespace qx::test {
namespace {

// The symbols a shared object takes from other modules: the undefined entries
// of its dynamic symbol table.
std::vector<std::string> ImportedSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto read = [&](auto& record, uint64_t offset) {
    if (offset > file.size() || file.size() - offset < sizeof record) return false;
    std::memcpy(&record, file.data() + offset, sizeof record);
    return true;
  };
  std::vector<std::string> names;
  Elf64_Ehdr header;
  if (!read(header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return names;
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr table, strings;
    if (!read(table, header.e_shoff + uint64_t{i} * header.e_shentsize) || table.sh_type != SHT_DYNSYM ||
        !read(strings, header.e_shoff + uint64_t{table.sh_link} * header.e_shentsize))
      continue;
    for (uint64_t at = table.sh_offset; at + sizeof(Elf64_Sym) <= table.sh_offset + table.sh_size;
         at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      if (!read(symbol, at) || symbol.st_shndx != SHN_UNDEF || symbol.st_name == 0) continue;
      if (symbol.st_name >= strings.sh_size || strings.sh_offset + symbol.st_name >= file.size()) continue;
      names.emplace_back(file.c_str() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

// vantok.dll is built without exceptions, so its exports cannot stop one the
// way the other modules do; instead nothing it calls can throw. It takes no
// throwing allocation and none of the run time's throw helpers.
TEST(PackService, ModuleCallsNothingThatThrows) {
  const std::vector<std::string> imported = ImportedSymbols(std::string(QX_INSTALL_DIR) + "/vantok.dll");
  ASSERT_FALSE(imported.empty());
  bool nothrowNew = false;
  for (const std::string& name : imported) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name.find("__cxa_throw"), std::string::npos);
    EXPECT_EQ(name.find("__cxa_rethrow"), std::string::npos);
    EXPECT_EQ(name.find("__cxa_allocate_exception"), std::string::npos);
    EXPECT_EQ(name.find("__throw_"), std::string::npos);
    EXPECT_NE(name, "_Znwm");  // operator new that throws
    EXPECT_NE(name, "_Znam");
    nothrowNew = nothrowNew || name == "_ZnwmRKSt9nothrow_t";
  }
  EXPECT_TRUE(nothrowNew) << "the module's C++ imports were read";
}

TEST(PackService, ExportsHandOutOneService) {
  const PackExports& e = Exports();
  ASSERT_NE(e.PackServiceInit, nullptr);
  ASSERT_NE(e.getPackServiceInstance, nullptr);
  ASSERT_NE(e.getPackServiceInfo, nullptr);

  EXPECT_EQ(e.PackServiceInit(nullptr), 0);
  IPackService* service = e.getPackServiceInstance(nullptr);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(e.getPackServiceInstance(reinterpret_cast<void*>(1)), service);
  EXPECT_EQ(e.PackServiceInit(nullptr), 0);
  EXPECT_EQ(e.getPackServiceInstance(nullptr), service);

  // No reference counting: the service stays.
  EXPECT_EQ(service->lpVtbl->AddRef(service), 0);
  EXPECT_EQ(service->lpVtbl->Release(service), 0);
  EXPECT_EQ(service->lpVtbl->Release(service), 0);
  EXPECT_EQ(e.getPackServiceInstance(nullptr), service);
}

TEST(PackService, InfoRecord) {
  const PackExports& e = Exports();
  PackServiceInfo info;
  std::memset(&info, 0xA5, sizeof info);
  const PackServiceInfo untouched = info;
  EXPECT_EQ(e.getPackServiceInfo(1, &info), 0);
  EXPECT_EQ(e.getPackServiceInfo(-1, &info), 0);
  EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
  EXPECT_EQ(e.getPackServiceInfo(0, nullptr), 1);

  ASSERT_EQ(e.getPackServiceInfo(0, &info), 1);
  EXPECT_EQ(info.nServiceId, 7);
  EXPECT_EQ(info.nVersion, 20051207);
  EXPECT_EQ(info.nReserved, 0);
  EXPECT_STREQ(info.pszInterfaceName, "IPackService");
  ASSERT_NE(info.pfnInit, nullptr);
  ASSERT_NE(info.pfnGetInstance, nullptr);
  EXPECT_EQ(info.pfnInit(nullptr), 0);
  EXPECT_EQ(info.pfnGetInstance(nullptr), e.getPackServiceInstance(nullptr));
}

TEST(PackService, QueryInterfaceAnswersOnlyItsId) {
  IPackService* service = Service();
  void* out = reinterpret_cast<void*>(1);
  int iid = 7;
  EXPECT_EQ(service->lpVtbl->QueryInterface(service, &iid, &out), 1);
  EXPECT_EQ(out, service);
  iid = 8;
  EXPECT_EQ(service->lpVtbl->QueryInterface(service, &iid, &out), 0);
  EXPECT_EQ(out, nullptr);
}

TEST(PackService, VersionOfTheFirstByte) {
  struct Case {
    unsigned char first;
    int version;
  };
  const Case cases[] = {
      {'0', 1},  {'9', 1},  {' ', 1},  {'a', 1},   {0x80, 1},  {0xFF, 1},
      {'!', 33}, {0x00, 0}, {0x01, 1}, {0x2F, 47}, {0x1F, 31},
  };
  IPackService* service = Service();
  for (const Case& c : cases) {
    const char buffer[2] = {static_cast<char>(c.first), 0};
    EXPECT_EQ(service->lpVtbl->GetVersion(service, buffer), c.version) << "first byte " << int(c.first);
  }
}

TEST(PackService, PackersByVersion) {
  IPackService* service = Service();
  const struct {
    int asked;
    int version;
  } cases[] = {{1, 1}, {33, 33}, {0, 33}, {2, 33}, {-1, 33}};
  for (const auto& c : cases) {
    IDataPacker* p = service->lpVtbl->GetPacker(service, c.asked);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->lpVtbl->GetVersion(p), c.version) << "asked for " << c.asked;
    service->lpVtbl->FreePacker(service, p);
  }
  service->lpVtbl->FreePacker(service, nullptr);
  service->lpVtbl->FreeUnPacker(service, nullptr);
}

TEST(PackService, UnpackerByContent) {
  // A valid pack of each format opens with the unpacker of its version.
  for (const char* fixture : {"text_example.hex", "text_blank_header.hex", "binary_three_datasets.hex"}) {
    Unpacked u(LoadFixture(fixture));
    ASSERT_TRUE(u) << fixture;
    EXPECT_EQ(u.Version(), fixture[0] == 't' ? 1 : 33) << fixture;
  }
  // What does not parse gives no unpacker.
  const std::string refused[] = {
      std::string(),                    // nothing
      std::string("\0\0\0\0\0", 5),     // an empty text: probed as binary, refused there
      std::string("!\x01\x03\x00", 4),  // binary head without a data set
      std::string("00002\x01"),         // text header cut short
      std::string("\x05garbage"),       // neither format
  };
  for (const std::string& bytes : refused) {
    Unpacked u(bytes);
    EXPECT_FALSE(u) << Printable(bytes);
  }
}

TEST(PackService, UnpackerFreedByDestroy) {
  std::string bytes = LoadFixture("binary_empty.hex");
  IPackService* service = Service();
  IDataUnPacker* p = service->lpVtbl->GetUnPacker(service, bytes.data(), static_cast<int>(bytes.size()));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->lpVtbl->Destroy(p), 0);  // LeakSanitizer checks that it is gone
}

}  // namespace
}  // namespace qx::test
