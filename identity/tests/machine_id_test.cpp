/*
 * Checks how a machine identifier is picked from disk serials, at three levels. Made-up identify
 * blocks first go through the acceptance rule directly and through ReadMachineId by way of
 * FakeDisks, which shows the drive order and the fallback without hardware. Hand-built kernel
 * replies then go through the converters whose output that same rule reads. Last,
 * CSystemDiskSource runs on a temporary folder laid out like /sys/block and /dev, and the
 * library's export is compared with a direct call on the real machine.
 */
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>

#include "identity/disk_source.h"
#include "identity/machine_id.h"
#include "test_support.h"

namespace qx {
namespace {

using test::TempDir;
using test::WriteFile;

// An IDENTIFY block whose serial field holds exactly `serial` (20 characters,
// reading order); every other word is filled with 'X' so that reading the
// wrong words shows in the result.
IdentifyBlock Block(std::string_view serial) {
  // Callers must pass twenty characters: the loop reads indexes 0 to 19 even after this check has
  // failed, because an ASSERT_EQ, which returns at once, needs a void function.
  EXPECT_EQ(serial.size(), kSerialChars);
  IdentifyBlock block;
  block.fill(0x5858);
  for (size_t i = 0; i < kSerialChars / 2; ++i) {
    // Going through unsigned char keeps bytes above 0x7F from being sign-extended over the other
    // half of the word. "WD" gives 0x5744 and "\xC4\xE3" gives 0xC4E3.
    block[kSerialFirstWord + i] = static_cast<WORD>((static_cast<unsigned char>(serial[2 * i]) << 8) |
                                                    static_cast<unsigned char>(serial[2 * i + 1]));
  }
  return block;
}

// The explicit length carries embedded NULs into the string, where construction from the bare
// pointer would stop at the first one. The literal must therefore supply at least twenty
// characters.
std::string S20(const char* text) {
  return std::string(text, kSerialChars);
}

// An empty optional stands for a disk that does not answer that question, which differs from one
// that answers with a text the rule rejects.
struct FakeDisk {
  std::string name;
  std::optional<IdentifyBlock> identify;
  std::optional<std::string> reported;
};

// Serves disks in the order given, so the position in the list is the drive number. A failed read
// leaves the caller's block or serial untouched.
class FakeDisks : public IDiskSource {
 public:
  explicit FakeDisks(std::vector<FakeDisk> disks) : m_disks(std::move(disks)) {}
  std::vector<std::string> Disks() override {
    std::vector<std::string> names;
    for (const auto& d : m_disks) names.push_back(d.name);
    return names;
  }
  bool ReadIdentify(const std::string& disk, IdentifyBlock& block) override {
    const FakeDisk* d = Find(disk);
    if (!d || !d->identify) return false;
    block = *d->identify;
    return true;
  }
  bool ReadReportedSerial(const std::string& disk, std::string& serial) override {
    const FakeDisk* d = Find(disk);
    if (!d || !d->reported) return false;
    serial = *d->reported;
    return true;
  }

 private:
  // The pointer leads into m_disks and stays good because the list never changes after
  // construction.
  const FakeDisk* Find(const std::string& name) const {
    for (const auto& d : m_disks) {
      if (d.name == name) return &d;
    }
    return nullptr;
  }
  std::vector<FakeDisk> m_disks;
};

// Each text is tried on the bare rule and again as the sole disk of a machine. Five blanks and
// "ABCDEFGHIJ12345" make twenty characters ending in '5', so the last character accepts the text
// although the first is blank; ReadMachineId then drops the blanks.
TEST(UstrelSerialRule, IdentifyBlocks) {
  struct Case {
    const char* what;
    std::string serial;
    const char* expected;
  };
  const Case cases[] = {
      {"trailing blanks cut", S20("WD-WCC4N1234567     "), "WD-WCC4N1234567"},
      {"five blanks then fifteen letters and digits", S20("     ABCDEFGHIJ12345"), "ABCDEFGHIJ12345"},
      {"blank first, blanks last: rejected", S20(" ABC                "), ""},
      {"only blanks", S20("                    "), ""},
      {"all zero", std::string(kSerialChars, '\0'), ""},
      {"NUL padding ends the text", S20("S1Z2\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"), "S1Z2"},
      {"twentieth character alone accepts", S20("-ABCDEFGHIJKLMNOPQR9"), "-ABCDEFGHIJKLMNOPQR9"},
      {"neither first nor twentieth", S20("-ABCDEFGHIJKLMNOPQR-"), ""},
      {"high bytes are not letters", S20("\xC4\xE3                  "), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string result;
    EXPECT_EQ(TakeIdentifySerial(Block(c.serial), result), *c.expected != '\0');
    // With no reported serial to fall back on, an empty result can come only from the identify
    // text being refused.
    FakeDisks disks({{"sda", Block(c.serial), std::nullopt}});
    EXPECT_EQ(ReadMachineId(disks), c.expected);
  }
}

TEST(UstrelSerialRule, HighByteOfEachWordComesFirst) {
  IdentifyBlock block{};
  // Blanks in the other words let the text end after word 11. Taking the low byte first would give
  // "BADC" instead.
  block.fill(0x2020);
  block[10] = 0x4142;  // "AB"
  block[11] = 0x4344;  // "CD"
  std::string result;
  ASSERT_TRUE(TakeIdentifySerial(block, result));
  EXPECT_EQ(result, "ABCD");
}

// A filled result blocks both functions, even for texts they would otherwise accept; this is what
// lets one string be offered to several sources in turn.
TEST(UstrelSerialRule, FirstAcceptedTextWins) {
  std::string result = "KEPT";
  EXPECT_FALSE(TakeIdentifySerial(Block(S20("OTHER               ")), result));
  EXPECT_FALSE(TakeReportedSerial("OTHER", result));
  EXPECT_EQ(result, "KEPT");
}

// The reported serial has no twentieth character when it is short, so "  R1" fails on its leading
// blank, while the blank-led text of exactly twenty passes on its final '5'.
TEST(UstrelSerialRule, DriveOrderAndFallback) {
  const auto good_a = Block(S20("AAAA1111            "));
  const auto good_b = Block(S20("BBBB2222            "));
  const auto good_c = Block(S20("CCCC3333            "));
  const auto rejected = Block(S20(" XYZ                "));
  const std::nullopt_t none = std::nullopt;
  struct Case {
    const char* what;
    std::vector<FakeDisk> disks;
    const char* expected;
  };
  const Case cases[] = {
      {"drive 0 wins over drive 1", {{"sda", good_a, none}, {"sdb", good_b, none}}, "AAAA1111"},
      {"rejected drive 0 lets drive 1 answer", {{"sda", rejected, none}, {"sdb", good_b, none}}, "BBBB2222"},
      {"silent drive 0 lets drive 1 answer", {{"sda", none, none}, {"sdb", good_b, none}}, "BBBB2222"},
      {"identify wins over the reported serial", {{"sda", good_a, "REPORTED"}}, "AAAA1111"},
      {"reported serial when no drive answers",
       {{"sda", rejected, "REP-0001  "}, {"sdb", rejected, none}},
       "REP-0001"},
      {"only drives 0 and 1 are asked",
       {{"sda", rejected, none}, {"sdb", none, none}, {"sdc", good_c, none}},
       ""},
      {"only drive 0's reported serial counts", {{"sda", none, none}, {"sdb", none, "REPB"}}, ""},
      {"reported serial with a blank first is rejected", {{"sda", none, "  R1"}}, ""},
      {"reported serial of twenty, blank-led", {{"sda", none, "     ABCDEFGHIJ12345"}}, "ABCDEFGHIJ12345"},
      {"reported serial longer than twenty",
       {{"sda", none, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"}},
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"},
      {"nothing answers", {{"sda", none, none}}, ""},
      {"no disks", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDisks disks(c.disks);
    EXPECT_EQ(ReadMachineId(disks), c.expected);
  }
}

TEST(UstrelSerialRule, KernelRepliesBecomeDriveBlocks) {
  // HDIO_GET_IDENTITY: text fields in reading order, other words in host order.
  unsigned char hdio[512] = {};
  hdio[0] = 0x40;  // word 0 = 0x0040
  // Byte 20 is where word 10, the first serial word, starts; byte 54 below is likewise the start
  // of word 27.
  std::memcpy(hdio + 20, "WD-WCC4N1234567     ", 20);
  std::memcpy(hdio + 54, "WDC WD10EZEX", 12);
  const IdentifyBlock block = IdentifyFromHdio(hdio);
  // Word 0 keeps its value while the text words get their first byte on the high side, so the
  // converter must treat the two kinds of field differently.
  EXPECT_EQ(block[0], 0x0040);
  EXPECT_EQ(block[27], ('W' << 8) | 'D');
  std::string result;
  EXPECT_TRUE(TakeIdentifySerial(block, result));
  EXPECT_EQ(result, "WD-WCC4N1234567");

  // NVMe identify controller: serial number in bytes 4-23.
  std::vector<unsigned char> nvme(4096, 0);
  std::memcpy(nvme.data() + 4, "S4EWNX0R123456      ", 20);
  IdentifyBlock nblock;
  ASSERT_TRUE(IdentifyFromNvme(nvme.data(), nvme.size(), nblock));
  // Without this the serial left from the first half would make the rule refuse the new one.
  result.clear();
  EXPECT_TRUE(TakeIdentifySerial(nblock, result));
  EXPECT_EQ(result, "S4EWNX0R123456");
  // The serial's last byte has offset 23, so a reply of 23 bytes ends one short of it.
  EXPECT_FALSE(IdentifyFromNvme(nvme.data(), 23, nblock));
}

// Byte 1 is the page code and bytes 2 and 3 the length, high byte first. A length of 0x40 claims
// 64 characters, but only the four that are present are taken. Refused pages leave the serial
// empty.
TEST(UstrelSerialRule, VpdPage80) {
  struct Case {
    const char* what;
    std::string page;
    bool ok;
    const char* serial;
  };
  const Case cases[] = {
      {"serial page", std::string("\x00\x80\x00\x08", 4) + "ZA1B2C3D", true, "ZA1B2C3D"},
      {"length past the data is cut", std::string("\x00\x80\x00\x40", 4) + "ZA1B", true, "ZA1B"},
      {"another page", std::string("\x00\x83\x00\x04", 4) + "ZA1B", false, ""},
      {"header only in part", std::string("\x00\x80", 2), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string serial;
    EXPECT_EQ(
        SerialFromVpdPage80(reinterpret_cast<const unsigned char*>(c.page.data()), c.page.size(), serial),
        c.ok);
    EXPECT_EQ(serial, c.serial);
  }
}

// A made-up /sys/block and /dev under a temporary folder.
class UstrelDiskSource : public ::testing::Test {
 protected:
  // A disk entry; `device` false makes it a virtual one.
  void AddDisk(const std::string& name, bool device = true, const char* removable = "0\n") {
    const auto dir = m_root.path() / "sys/block" / name;
    std::filesystem::create_directories(dir);
    if (device) std::filesystem::create_directories(dir / "device");
    WriteFile((dir / "removable").string(), removable);
    std::filesystem::create_directories(m_root.path() / "dev");
    // The device node is a plain empty file: it can be opened but has no identify data to give.
    WriteFile(m_root / ("dev/" + name), "");
  }
  void Put(const std::string& relative, const std::string& bytes) {
    WriteFile(m_root / ("sys/block/" + relative), bytes);
  }
  TempDir m_root;
};

// Within a family shorter names come first and numbers count by value, so "sdz" precedes "sdaa"
// and "nvme2n1" precedes "nvme10n1"; plain text order would reverse both. The boot area
// "mmcblk0boot0" and the optical drive "sr0" are left out although they have a device entry.
TEST_F(UstrelDiskSource, WholeDisksInDriveOrder) {
  for (const char* name :
       {"sdb", "sda", "sdaa", "sdz", "hda", "nvme10n1", "nvme2n1", "vda", "mmcblk0", "mmcblk0boot0", "sr0"}) {
    AddDisk(name);
  }
  for (const char* name : {"loop0", "dm-0", "zram0", "md0", "sdd"}) AddDisk(name, false);
  AddDisk("sdc", true, "1\n");  // removable
  CSystemDiskSource source(m_root.path().string());
  const std::vector<std::string> expected = {"hda",     "sda",      "sdb", "sdz",    "sdaa",
                                             "nvme2n1", "nvme10n1", "vda", "mmcblk0"};
  EXPECT_EQ(source.Disks(), expected);
}

TEST_F(UstrelDiskSource, ReportedSerials) {
  AddDisk("sda");
  CSystemDiskSource source(m_root.path().string());
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    bool ok;
    const char* serial;
  };
  const Case cases[] = {
      {"device serial, line end cut", {{"device/serial", "WD-123456789\n"}}, true, "WD-123456789"},
      {"virtio serial", {{"serial", "12766326431227020"}}, true, "12766326431227020"},
      {"device serial before virtio serial",
       {{"device/serial", "FIRST\n"}, {"serial", "SECOND"}},
       true,
       "FIRST"},
      {"empty device serial skipped", {{"device/serial", "\n"}, {"serial", "SECOND\n"}}, true, "SECOND"},
      {"unit serial page",
       {{"device/vpd_pg80", std::string("\x00\x80\x00\x06", 4) + "ZC1234"}},
       true,
       "ZC1234"},
      {"none", {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one disk folder, so files of the previous case must go first or they could
    // answer for this one.
    for (const char* f : {"device/serial", "serial", "device/vpd_pg80"}) {
      std::filesystem::remove(m_root.path() / "sys/block/sda" / f);
    }
    for (const auto& [file, bytes] : c.files) Put("sda/" + file, bytes);
    std::string serial;
    EXPECT_EQ(source.ReadReportedSerial("sda", serial), c.ok);
    EXPECT_EQ(serial, c.serial);
  }
  std::string serial;
  EXPECT_FALSE(source.ReadReportedSerial("../../etc", serial));
}

TEST_F(UstrelDiskSource, DisksAreOpenedReadOnly) {
  AddDisk("sda");
  AddDisk("nvme0n1");
  Put("sda/device/serial", "  \n");  // no usable serial anywhere: every source is asked
  // Non-blocking mode makes the read loop below end once the queue is drained instead of waiting
  // for further events.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const char* dev : {"dev/sda", "dev/nvme0n1"}) {
    // The watches start after AddDisk has written the nodes and before the disks are asked, so the
    // test's own writes are not recorded.
    ASSERT_GE(inotify_add_watch(watch, (m_root / dev).c_str(), IN_OPEN | IN_MODIFY | IN_CLOSE), 0);
  }
  CSystemDiskSource source(m_root.path().string());
  EXPECT_EQ(ReadMachineId(source), "");

  std::map<int, uint32_t> seen;  // watch descriptor -> events
  alignas(inotify_event) char buffer[4096];
  ssize_t n;
  while ((n = read(watch, buffer, sizeof buffer)) > 0) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      // One node can produce several events, an open and a close at least, so their bits are
      // gathered per watch.
      seen[e->wd] |= e->mask;
      // Records vary in length: a fixed header is followed by len bytes of name.
      p += sizeof(inotify_event) + e->len;
    }
  }
  close(watch);
  // A disk that was never opened would have no entry, and the loop below would pass without
  // checking it.
  ASSERT_EQ(seen.size(), 2u) << "both disks are asked";
  for (const auto& [wd, mask] : seen) {
    // The kernel sends IN_CLOSE_NOWRITE for a descriptor that was not open for writing and
    // IN_CLOSE_WRITE for one that was, so the close reveals the open mode even if nothing was
    // written.
    EXPECT_TRUE(mask & IN_CLOSE_NOWRITE);
    EXPECT_FALSE(mask & (IN_CLOSE_WRITE | IN_MODIFY));
  }
}

TEST_F(UstrelDiskSource, FallsBackToTheReportedSerial) {
  AddDisk("sda");
  AddDisk("sdb");
  Put("sda/device/serial", "WD-123456789\n");
  Put("sdb/device/serial", "SECONDDISK\n");
  CSystemDiskSource source(m_root.path().string());
  EXPECT_EQ(ReadMachineId(source), "WD-123456789");
}

TEST(UstrelMachineId, ExportOnThisMachine) {
  test::Ustrel dll;
  ASSERT_NO_FATAL_FAILURE(dll.Load());
  // Copied at once, because the second call below refills the buffer this pointer leads to.
  const std::string id = dll.GetVexoId();
  CSystemDiskSource source;
  // Holds on a machine without a readable serial too, where both sides are empty.
  EXPECT_EQ(id, ReadMachineId(source));
  EXPECT_LT(id.size(), 1024u);
  EXPECT_FALSE(id.starts_with(' '));
  const char* again = dll.GetVexoId();
  EXPECT_EQ(std::string(again), id);
}

}  // namespace
}  // namespace qx
