/*
 * Checks how adapter addresses, disk entries and processor bytes are collected into caller
 * buffers, and how the machine id is chosen from them. The functions read through one process-wide
 * source, which each fixture test that needs control replaces: either the system source on a
 * made-up sysfs tree in a temporary folder, or a fake that answers from memory. The length
 * argument goes both ways: it enters as the count of bytes already used and leaves as the new
 * total, so it is set back to 0 between calls.
 */
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/common/machine_identity.h"
#include "libs/test_support/fake_disks.h"
#include "libs/test_support/temp_folder.h"

namespace {

using qx::IdentifyBlock;
using qx::test::FakeDisk;
using qx::test::FakeDisks;
using qx::test::MakeIdentify;
using qx::test::TempFolder;

// Answers from what a test puts into its fields. Data left unset makes the matching read fail,
// which is how the tests bring about the fallbacks.
class FakeMachine : public qx::IMachineSource {
 public:
  // No value means that the read fails, which differs from a successful read of an empty list.
  std::optional<std::vector<std::vector<BYTE>>> adapters;
  FakeDisks disks;
  std::map<unsigned, std::array<unsigned, 4>> cpuid;

  bool ReadAdapterAddresses(std::vector<std::vector<BYTE>>& out) override {
    if (!adapters) return false;
    out = *adapters;
    return true;
  }
  qx::IDiskSource& Disks() override { return disks; }
  bool ReadDiskModel(const std::string& disk, std::string& model) override {
    const FakeDisk* d = disks.Find(disk);
    if (!d || !d->model) return false;
    model = *d->model;
    return true;
  }
  bool Cpuid(unsigned leaf, unsigned regs[4]) override {
    auto it = cpuid.find(leaf);
    if (it == cpuid.end()) return false;
    // The order is EAX, EBX, ECX, EDX, so the tables in the tests have to be filled that way.
    for (int i = 0; i < 4; ++i) regs[i] = it->second[static_cast<size_t>(i)];
    return true;
  }
};

class MachineIdentityTest : public ::testing::Test {
 protected:
  // The tests install sources that live on their own stack, so the pointer must not remain for the
  // next test.
  void TearDown() override { qx::SetMachineSource(nullptr); }
};

std::string Bytes(const BYTE* data, UINT length) {
  return std::string(reinterpret_cast<const char*>(data), length);
}

TEST_F(MachineIdentityTest, AdapterAddressesFromSysfsInInterfaceOrder) {
  TempFolder root;
  auto adapter = [&](const std::string& name, const char* index, const char* flags, const char* length,
                     const std::string& address) {
    root.Write("sys/class/net/" + name + "/ifindex", std::string(index) + "\n");
    root.Write("sys/class/net/" + name + "/flags", std::string(flags) + "\n");
    root.Write("sys/class/net/" + name + "/addr_len", std::string(length) + "\n");
    root.Write("sys/class/net/" + name + "/address", address + "\n");
  };
  // Loopback is left out (flag 0x8 is set in 0x9), and tun0 has an address length of 0 and adds
  // nothing. eth0 is written after eth1 but has the lower index, so its address comes first. The
  // 20-byte address of ib0 is kept whole.
  adapter("lo", "1", "0x9", "6", "00:00:00:00:00:00");
  adapter("eth1", "3", "0x1003", "6", "02:00:00:00:00:02");
  adapter("eth0", "2", "0x1003", "6", "02:00:5e:a0:ff:01");
  adapter("tun0", "4", "0x1091", "0", "");
  adapter("ib0", "5", "0x1003", "20", "80:00:02:08:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0a:3b:11");
  // This entry is a plain file among the interface folders and must be passed over.
  root.Write("sys/class/net/bonding_masters", "\n");
  qx::CSystemMachineSource machine(root.Path());
  qx::SetMachineSource(&machine);

  BYTE buf[4096];
  UINT len = 0;
  ASSERT_TRUE(GetMacAddresses(buf, &len, sizeof buf));
  const std::string expected = std::string("\x02\x00\x5e\xa0\xff\x01", 6) +
                               std::string("\x02\x00\x00\x00\x00\x02", 6) +
                               std::string(
                                   "\x80\x00\x02\x08\xfe\x80\x00\x00\x00\x00\x00\x00\x00\x02\xc9\x03\x00\x0a"
                                   "\x3b\x11",
                                   20);
  EXPECT_EQ(Bytes(buf, len), expected);

  // The total stays below the room given.
  len = 0;
  // The two six-byte addresses make 12, which is below 13; the 20 bytes of ib0 no longer fit.
  ASSERT_TRUE(GetMacAddresses(buf, &len, 13));
  EXPECT_EQ(len, 12u);
}

TEST_F(MachineIdentityTest, AdapterAddressesWithoutAdaptersOrBeyondTheLimit) {
  TempFolder root;
  root.Write("sys/class/net/lo/ifindex", "1\n");
  root.Write("sys/class/net/lo/flags", "0x9\n");
  root.Write("sys/class/net/lo/addr_len", "6\n");
  root.Write("sys/class/net/lo/address", "00:00:00:00:00:00\n");
  qx::CSystemMachineSource loopbackOnly(root.Path());
  qx::SetMachineSource(&loopbackOnly);
  std::vector<BYTE> buf(8192);
  UINT len = 0;
  EXPECT_FALSE(GetMacAddresses(buf.data(), &len, 8192));
  qx::CSystemMachineSource noSysfs(root / "missing");
  qx::SetMachineSource(&noSysfs);
  EXPECT_FALSE(GetMacAddresses(buf.data(), &len, 8192));

  FakeMachine many;
  // 700 addresses of 6 bytes make 4200, well within the 8192 bytes of the buffer, so the cut below
  // comes from the function's own limit and not from the room given.
  many.adapters.emplace(700, std::vector<BYTE>{1, 2, 3, 4, 5, 6});
  qx::SetMachineSource(&many);
  len = 0;
  ASSERT_TRUE(GetMacAddresses(buf.data(), &len, 8192));
  EXPECT_EQ(len, 4092u);  // 682 addresses: one more would reach 4096
  // More bytes used than the buffer holds leaves no room at all.
  len = 9000;
  EXPECT_FALSE(GetMacAddresses(buf.data(), &len, 8192));
  len = 0;
  EXPECT_FALSE(GetMacAddresses(nullptr, &len, 8192));
}

TEST_F(MachineIdentityTest, DiskEntriesFromIdentifyData) {
  FakeMachine machine;
  // Trailing spaces are dropped but leading ones are kept, as the entry of sdc shows. The identify
  // data of nvme0n1 has an empty model, so its model comes from ReadDiskModel instead. A disk
  // whose identify request fails gives no entry, even though its other texts are set.
  machine.disks.Set({
      {"sda", MakeIdentify("WD-WCC4N1234567     ", "WDC WD10EZEX-08WN4A0                    "), {}, {}},
      {"sdb", std::nullopt, std::string("IGNORED"), std::string("IGNORED")},  // identify fails
      {"nvme0n1",
       MakeIdentify("S4EWNX0M123456      ", ""),
       {},
       std::string("Samsung SSD 970 EVO Plus 1TB  ")},
      {"sdc", MakeIdentify("  5QM2ABCD          ", "ST3500418AS"), {}, {}},
      {"sdd", MakeIdentify("FIFTH", "NEVER ASKED"), {}, {}},
  });
  qx::SetMachineSource(&machine);
  char buf[1024];
  UINT len = 0;
  ASSERT_TRUE(GetDiskIdsBySmart(buf, &len, sizeof buf));
  EXPECT_EQ(std::string(buf, len),
            "WD-WCC4N1234567WDC WD10EZEX-08WN4A0"
            "S4EWNX0M123456Samsung SSD 970 EVO Plus 1TB"
            "  5QM2ABCDST3500418AS");
  // sdb was asked although it gave nothing, and the search ends before sdd.
  EXPECT_EQ(machine.disks.Asked(), (std::vector<std::string>{"sda", "sdb", "nvme0n1", "sdc"}));

  // No entry is started with less than 60 bytes of room.
  machine.disks.Set({{"sda", MakeIdentify("ABCDEFGHIJKLMNOPQRST", std::string(40, 'M')), {}, {}},
                     {"sdb", MakeIdentify("second", "disk"), {}, {}}});
  len = 0;
  // The first entry takes 20 + 40 = 60 bytes. Of 119 that leaves 59, so the second is not started;
  // of 120 it leaves 60, and "seconddisk" brings the total to 70.
  ASSERT_TRUE(GetDiskIdsBySmart(buf, &len, 119));
  EXPECT_EQ(std::string(buf, len), "ABCDEFGHIJKLMNOPQRST" + std::string(40, 'M'));
  len = 0;
  ASSERT_TRUE(GetDiskIdsBySmart(buf, &len, 120));
  EXPECT_EQ(len, 70u);
  // 120 - 61 leaves 59 bytes, one too few for even the first entry.
  len = 61;
  EXPECT_FALSE(GetDiskIdsBySmart(buf, &len, 120));
}

TEST_F(MachineIdentityTest, DiskEntriesFromSysfsWhenIdentifyFindsNothingWithoutWriting) {
  TempFolder root;
  root.Write("sys/block/sda/removable", "0\n");
  root.Write("sys/block/sda/device/model", "ST1000DM003-1CH1\n");
  // The page starts with a four-byte header whose last two bytes give the length, 0x000c = 12,
  // followed by 12 bytes of serial number. The size 16 is passed because the text begins with a
  // zero byte.
  root.Write("sys/block/sda/device/vpd_pg80", std::string("\x00\x80\x00\x0c  Z1D5ABCD  ", 16));
  root.Write("sys/block/sdb/removable", "0\n");
  root.Write("sys/block/sdb/device/vendor", "ATA\n");  // no model: skipped
  root.Write("sys/block/nvme0n1/removable", "0\n");
  root.Write("sys/block/nvme0n1/device/model", "Samsung SSD 970 EVO Plus 1TB            \n");
  root.Write("sys/block/nvme0n1/device/serial", "S4EWNX0M123456      \n");
  root.Write("sys/block/sr0/removable", "1\n");
  root.Write("sys/block/sr0/device/model", "DVD-RW\n");
  root.Write("sys/block/loop0/removable", "0\n");
  // Device nodes that answer no identify request, watched for writes.
  for (const char* node : {"dev/sda", "dev/sdb", "dev/nvme0n1"}) root.Write(node, "not a disk");
  // The watch starts after the nodes are written, or the test's own writes would be counted.
  // Without IN_NONBLOCK the read loop below would wait forever once the events are used up.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // IN_CLOSE_WRITE also reports a node that was opened for writing and closed without a change.
  ASSERT_GE(inotify_add_watch(watch, (root / "dev").c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_MODIFY), 0);

  qx::CSystemMachineSource machine(root.Path());
  qx::SetMachineSource(&machine);
  char buf[1024];
  UINT len = 0;
  ASSERT_TRUE(GetDiskIds(buf, &len, sizeof buf));
  EXPECT_EQ(std::string(buf, len),
            "  Z1D5ABCDST1000DM003-1CH1"
            "S4EWNX0M123456Samsung SSD 970 EVO Plus 1TB");
  EXPECT_EQ(GetMachineId(), std::string(buf, len));

  int opens = 0, writes = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
    for (char* p = events; p < events + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      if (e->mask & IN_OPEN) ++opens;
      if (e->mask & (IN_CLOSE_WRITE | IN_MODIFY)) ++writes;
      // Events vary in size: each header is followed by len bytes of file name, so the step has to
      // include both.
      p += sizeof(inotify_event) + e->len;
    }
  }
  close(watch);
  EXPECT_GE(opens, 2);  // the identify requests were tried
  EXPECT_EQ(writes, 0);
}

TEST_F(MachineIdentityTest, ProcessorBytesAndTheMachineIdFallback) {
  FakeMachine machine;
  // "GenuineIntel" as EBX "Genu", EDX "ineI", ECX "ntel".
  machine.cpuid[0] = {0x16, 0x756e6547, 0x6c65746e, 0x49656e69};
  // The low byte of EDX comes first, so 0x178bfbff becomes ff fb 8b 17. These four bytes stand
  // ahead of the vendor text, and EAX is not part of the result.
  machine.cpuid[1] = {0x000906ea, 0, 0, 0x178bfbff};
  qx::SetMachineSource(&machine);
  const std::string expected = std::string("\xff\xfb\x8b\x17", 4) + "GenuineIntel";
  BYTE buf[32];
  UINT len = 0;
  ASSERT_TRUE(GetCpuIdBytes(buf, &len, sizeof buf));
  EXPECT_EQ(Bytes(buf, len), expected);
  len = 17;
  EXPECT_FALSE(GetCpuIdBytes(buf, &len, sizeof buf));  // 15 bytes of room

  // No disk answers: the processor bytes.
  machine.disks.Set({{"sda", std::nullopt, std::string("S1"), std::nullopt}});
  EXPECT_EQ(GetMachineId(), expected);
  // A disk answers: its entry.
  machine.disks.Set({{"sda", MakeIdentify("S1", "M1"), {}, {}}});
  EXPECT_EQ(GetMachineId(), "S1M1");
  // Neither.
  machine.disks.Set({});
  machine.cpuid.clear();
  EXPECT_EQ(GetMachineId(), "");
  len = 0;
  EXPECT_FALSE(GetCpuIdBytes(buf, &len, sizeof buf));
}

TEST_F(MachineIdentityTest, ProcessorVendorOfThisMachine) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, vendor;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("vendor_id", 0) == 0) {
      // The value starts after the colon and one space.
      vendor = line.substr(line.find(':') + 2);
      break;
    }
  }
  // On processors without a vendor_id line the text stays empty and the test is skipped.
  if (vendor.size() != 12) GTEST_SKIP() << "no x86 vendor in /proc/cpuinfo";
  // Exactly 4 + 12 bytes, which also shows that the result may fill the buffer completely.
  BYTE buf[16];
  UINT len = 0;
  ASSERT_TRUE(GetCpuIdBytes(buf, &len, sizeof buf));
  EXPECT_EQ(Bytes(buf + 4, 12), vendor);
}

}  // namespace
