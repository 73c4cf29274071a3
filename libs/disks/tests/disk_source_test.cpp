/*
 * Checks the disk source without real hardware. The conversion functions get hand-made replies,
 * while the listing and serial lookups run on a folder tree that imitates /sys/block and /dev,
 * reached through the root argument of the source. The last test watches the imitation device
 * files with inotify to prove that they are opened but never opened for writing.
 */
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/disks/disk_source.h"
#include "libs/test_support/temp_folder.h"

namespace qx {
namespace {

using qx::test::WriteText;

// The serial words of a block as text, high byte of each word first.
std::string SerialText(const IdentifyBlock& block) {
  std::string text;
  for (size_t i = 0; i < kSerialChars / 2; ++i) {
    text += static_cast<char>(block[kSerialFirstWord + i] >> 8);
    text += static_cast<char>(block[kSerialFirstWord + i] & 0xFF);
  }
  return text;
}

TEST(DiskSource, KernelRepliesBecomeDriveBlocks) {
  // HDIO_GET_IDENTITY: text fields in reading order, other words in host order.
  unsigned char hdio[512] = {};
  // Word 0 is stored low byte first, so the expected 0x0040 holds on a little-endian host.
  hdio[0] = 0x40;  // word 0 = 0x0040
  std::memcpy(hdio + 20, "WD-WCC4N1234567     ", 20);
  // Byte 54 is word 27. The pairs "WD" and "C " must come out with their first character in the
  // high byte.
  std::memcpy(hdio + 54, "WDC WD10EZEX", 12);
  const IdentifyBlock block = IdentifyFromHdio(hdio);
  EXPECT_EQ(block[0], 0x0040);
  EXPECT_EQ(SerialText(block), "WD-WCC4N1234567     ");
  EXPECT_EQ(block[27], ('W' << 8) | 'D');  // the model, from word 27 on
  EXPECT_EQ(block[28], ('C' << 8) | ' ');

  // NVMe identify controller: serial number in bytes 4-23.
  std::vector<unsigned char> nvme(4096, 0);
  std::memcpy(nvme.data() + 4, "S4EWNX0R123456      ", 20);
  IdentifyBlock nblock;
  // A nonzero fill makes it visible that the conversion clears the words it does not set.
  nblock.fill(0x5858);
  ASSERT_TRUE(IdentifyFromNvme(nvme.data(), nvme.size(), nblock));
  EXPECT_EQ(SerialText(nblock), "S4EWNX0R123456      ");
  EXPECT_EQ(nblock[27], 0);  // no model: the rest of the block is cleared
  // The serial takes bytes 4 to 23, so 24 bytes are needed and 23 is the longest reply that must
  // fail.
  EXPECT_FALSE(IdentifyFromNvme(nvme.data(), 23, nblock));
  EXPECT_FALSE(IdentifyFromNvme(nullptr, 4096, nblock));
}

TEST(DiskSource, VpdPage80) {
  struct Case {
    const char* what;
    std::string page;
    bool ok;
    const char* serial;
  };
  // The headers contain zero bytes, so each string is built with an explicit length; without it
  // the text would end at the first zero.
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
    // This also holds for the refused pages: the output string must stay as empty as it was.
    EXPECT_EQ(serial, c.serial);
  }
}

// A made-up /sys/block and /dev under a temporary folder.
class SystemDiskSource : public ::testing::Test {
 protected:
  // A disk entry; `device` false makes it a virtual one.
  void AddDisk(const std::string& name, bool device = true, const char* removable = "0\n") {
    // The device folder stands for the backing device that the listing looks for. The file under
    // dev is an ordinary empty one, so it can be opened but gives no identify data.
    const std::string dir = m_root / ("sys/block/" + name);
    std::filesystem::create_directories(dir);
    if (device) std::filesystem::create_directories(dir + "/device");
    WriteText(dir + "/removable", removable);
    std::filesystem::create_directories(m_root / "dev");
    WriteText(m_root / ("dev/" + name), "");
  }
  void Put(const std::string& relative, const std::string& bytes) {
    WriteText(m_root / ("sys/block/" + relative), bytes);
  }
  qx::test::TempFolder m_root;
};

TEST_F(SystemDiskSource, WholeDisksInDriveOrder) {
  for (const char* name :
       {"sdb", "sda", "sdaa", "sdz", "hda", "nvme10n1", "nvme2n1", "vda", "mmcblk0", "mmcblk0boot0", "sr0"}) {
    AddDisk(name);
  }
  // Of these names only sdd is of a known kind, so it alone shows that a missing device folder
  // excludes a disk; the others already fail on their names.
  for (const char* name : {"loop0", "dm-0", "zram0", "md0", "sdd"}) AddDisk(name, false);
  AddDisk("sdc", true, "1\n");  // removable
  CSystemDiskSource source(m_root.Path());
  // The names were added in mixed order. The result puts kinds before names, sdz before sdaa and
  // nvme2n1 before nvme10n1, and drops mmcblk0boot0 and sr0, whose names match no whole-disk form.
  const std::vector<std::string> expected = {"hda",     "sda",      "sdb", "sdz",    "sdaa",
                                             "nvme2n1", "nvme10n1", "vda", "mmcblk0"};
  EXPECT_EQ(source.Disks(), expected);
}

TEST_F(SystemDiskSource, ReportedSerials) {
  AddDisk("sda");
  CSystemDiskSource source(m_root.Path());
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
    // All cases share one disk folder, so files of the previous case are removed first; a leftover
    // device serial would hide the later sources.
    for (const char* f : {"device/serial", "serial", "device/vpd_pg80"}) {
      std::filesystem::remove(m_root / ("sys/block/sda/" + std::string(f)));
    }
    for (const auto& [file, bytes] : c.files) Put("sda/" + file, bytes);
    std::string serial;
    EXPECT_EQ(source.ReadReportedSerial("sda", serial), c.ok);
    EXPECT_EQ(serial, c.serial);
  }
  std::string serial;
  // A name of no known kind is refused before any path is built from it.
  EXPECT_FALSE(source.ReadReportedSerial("../../etc", serial));
}

TEST_F(SystemDiskSource, DisksAreOpenedReadOnly) {
  AddDisk("sda");
  AddDisk("nvme0n1");
  // Without the nonblocking flag the read loop below would wait forever once the queued events are
  // used up.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const char* dev : {"dev/sda", "dev/nvme0n1"}) {
    // The watches are set after the files were created, so the writes of the set-up are not
    // recorded.
    ASSERT_GE(inotify_add_watch(watch, (m_root / dev).c_str(), IN_OPEN | IN_MODIFY | IN_CLOSE), 0);
  }
  CSystemDiskSource source(m_root.Path());
  for (const std::string& disk : source.Disks()) {
    IdentifyBlock block;
    std::string serial;
    // Failure is expected here, but the file must have been opened first, and that open and its
    // close are what the watch records.
    EXPECT_FALSE(source.ReadIdentify(disk, block)) << disk;  // plain files answer no ioctl
    EXPECT_FALSE(source.ReadReportedSerial(disk, serial)) << disk;
  }

  std::map<int, uint32_t> seen;  // watch descriptor -> events
  alignas(inotify_event) char buffer[4096];
  ssize_t n;
  while ((n = read(watch, buffer, sizeof buffer)) > 0) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      // Events of one file are merged into one mask, so a single write among many reads would
      // still show.
      seen[e->wd] |= e->mask;
      // Events vary in length: a name of len bytes may follow the fixed part.
      p += sizeof(inotify_event) + e->len;
    }
  }
  close(watch);
  // An empty map would let the loop below pass without checking anything.
  ASSERT_EQ(seen.size(), 2u) << "both disks are asked";
  for (const auto& [wd, mask] : seen) {
    // The kernel reports this event when a file that was not opened for writing is closed, and
    // IN_CLOSE_WRITE otherwise, so the pair reveals the open mode even if nothing was written.
    EXPECT_TRUE(mask & IN_CLOSE_NOWRITE);
    EXPECT_FALSE(mask & (IN_CLOSE_WRITE | IN_MODIFY));
  }
}

}  // namespace
}  // namespace qx
