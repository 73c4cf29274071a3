// The exports of vantok.dll and the service object, bound as an outside
// program binds them.

#include <cstring>

#include <gtest/gtest.h>

#include "util/packer/tests/pack_test_support.h"

namespace qx::test {
namespace {

TEST(PackService, ExportsHandOutOneService) {
  const PackExports& e = Exports();
  ASSERT_NE(e.PackServiceInit, nullptr);
  ASSERT_NE(e.getPackServiceInstance, nullptr);
  ASSERT_NE(e.getPackServiceInfo, nullptr);

  EXPECT_EQ(e.PackServiceInit(nullptr), 0);
  IPackService* service = e.getPackServiceInstance(nullptr);
  ASSERT_NE(service, nullptr);
  // The argument has no influence: an arbitrary non-null pointer gives the same service as null,
  // and a second PackServiceInit does not replace it.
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
  // A fill other than zero makes even a write of zeros visible in the comparison below, which
  // shows that a refused index leaves the record alone.
  std::memset(&info, 0xA5, sizeof info);
  const PackServiceInfo untouched = info;
  EXPECT_EQ(e.getPackServiceInfo(1, &info), 0);
  EXPECT_EQ(e.getPackServiceInfo(-1, &info), 0);
  EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
  // Index 0 is accepted without a record to fill, so a caller can ask whether it exists.
  EXPECT_EQ(e.getPackServiceInfo(0, nullptr), 1);

  ASSERT_EQ(e.getPackServiceInfo(0, &info), 1);
  EXPECT_EQ(info.nServiceId, 7);
  EXPECT_EQ(info.nVersion, 20051207);
  EXPECT_EQ(info.nReserved, 0);
  EXPECT_STREQ(info.pszInterfaceName, "IPackService");
  ASSERT_NE(info.pfnInit, nullptr);
  ASSERT_NE(info.pfnGetInstance, nullptr);
  EXPECT_EQ(info.pfnInit(nullptr), 0);
  // The function pointers in the record lead to the same service as the exports.
  EXPECT_EQ(info.pfnGetInstance(nullptr), e.getPackServiceInstance(nullptr));
}

TEST(PackService, QueryInterfaceAnswersOnlyItsId) {
  IPackService* service = Service();
  // Starts non-null, and holds the service before the second query, so the null expected there
  // must have been written by the refusing call.
  void* out = reinterpret_cast<void*>(1);
  int iid = 7;
  EXPECT_EQ(service->lpVtbl->QueryInterface(service, &iid, &out), 1);
  EXPECT_EQ(out, service);
  iid = 8;
  EXPECT_EQ(service->lpVtbl->QueryInterface(service, &iid, &out), 0);
  EXPECT_EQ(out, nullptr);
}

// In these rows '0' and above give 1, as does a blank, and the other bytes below '0' give their
// own value: '!' is 0x21, so 33, and 0x2F gives 47. The rows 0x80 and 0xFF catch a comparison made
// on signed characters, where they would be negative.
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

// Only a request for 1 gets the text packer; the other numbers tried, 0 and -1 among them, get
// version 33.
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
  // Both free calls must accept null.
  service->lpVtbl->FreePacker(service, nullptr);
  service->lpVtbl->FreeUnPacker(service, nullptr);
}

TEST(PackService, UnpackerByContent) {
  // A valid pack of each format opens with the unpacker of its version.
  for (const char* fixture : {"text_example.hex", "text_blank_header.hex", "binary_three_datasets.hex"}) {
    Unpacked u(LoadFixture(fixture));
    ASSERT_TRUE(u) << fixture;
    // The expected version comes from the first letter of the file name, so a fixture added here
    // must begin with "t" only if it is a text pack.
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
  // Two of the inputs are built with an explicit length, because a plain literal would end at its
  // first zero byte.
  for (const std::string& bytes : refused) {
    Unpacked u(bytes);
    EXPECT_FALSE(u) << Printable(bytes);
  }
}

// Ends the unpacker through its own Destroy instead of the service's FreeUnPacker; the pointer
// must not be used after that.
TEST(PackService, UnpackerFreedByDestroy) {
  std::string bytes = LoadFixture("binary_empty.hex");
  IPackService* service = Service();
  IDataUnPacker* p = service->lpVtbl->GetUnPacker(service, bytes.data(), static_cast<int>(bytes.size()));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->lpVtbl->Destroy(p), 0);  // LeakSanitizer checks that it is gone
}

}  // namespace
}  // namespace qx::test
