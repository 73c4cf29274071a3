// The disk reader over what the kernel hands it: IDENTIFY replies of both
// kinds and the VPD serial page become drive blocks or serials holding
// exactly the reply's bytes; a /sys/block tree of the input's own (names,
// device links, removable flags, serial files and VPD pages) gives the
// disks that exist, are backed by a device and are not removable, each once
// and in drive order, and for each the serial its files hold.
//
// Input: a byte n (at most 8), then n disks, each: its name (a length byte
// and its bytes), a byte of flags (1: it has a device, 2: a removable file,
// 4: a device/serial file, 8: a serial file, 16: a device/vpd_pg80 file),
// then the texts of those files in that order (each a length byte and its
// bytes); the rest is the kernel's IDENTIFY reply.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "libs/disks/disk_source.h"

namespace fs = std::filesystem;

namespace {

struct FakeDisk {
  bool device = false;
  bool hasRemovable = false;
  std::string removable;
  bool hasDeviceSerial = false;
  std::string deviceSerial;
  bool hasSerial = false;
  std::string serial;
  bool hasVpd = false;
  std::string vpd;
};

// One folder for the run's trees, removed at exit.
const fs::path& Root() {
  static const fs::path root = [] {
    char name[] = "/tmp/qx_fuzz_disks_XXXXXX";
    const char* made = mkdtemp(name);
    if (made == nullptr) abort();
    return fs::path(made);
  }();
  static const struct Cleanup {
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(Root(), ec);
    }
  } cleanup;
  return root;
}

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The whole-disk names the reader knows: hd, sd, vd, xvd + letters;
// nvme + digits 'n' digits; mmcblk + digits.
bool IsWholeDiskName(const std::string& name) {
  auto all = [](const std::string& s, int (*pred)(int)) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) {
      return c >= 0 && pred(static_cast<unsigned char>(c)) && !(c >= 'A' && c <= 'Z');
    });
  };
  for (const char* prefix : {"hd", "sd", "vd", "xvd"}) {
    if (name.starts_with(prefix) && all(name.substr(strlen(prefix)), isalpha)) return true;
  }
  if (name.starts_with("mmcblk") && all(name.substr(6), isdigit)) return true;
  if (name.starts_with("nvme")) {
    const std::string rest = name.substr(4);
    const size_t n = rest.find('n');
    return n != std::string::npos && all(rest.substr(0, n), isdigit) && all(rest.substr(n + 1), isdigit);
  }
  return false;
}

// The drive order of a disk's kind: hd, sd, nvme, vd, xvd, mmcblk.
int KindRank(const std::string& name) {
  const char* kinds[] = {"hd", "sd", "nvme", "vd", "xvd", "mmcblk"};
  for (int i = 0; i < 6; ++i) {
    if (name.starts_with(kinds[i])) return i;
  }
  return 6;
}

// The serial the files of a disk give, or false.
bool ExpectedSerial(const FakeDisk& disk, std::string& serial) {
  for (const auto& [has, text] : {std::pair{disk.hasDeviceSerial && disk.device, disk.deviceSerial},
                                  std::pair{disk.hasSerial, disk.serial}}) {
    if (!has) continue;
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
    if (trimmed.empty()) continue;
    serial = trimmed;
    return true;
  }
  if (!disk.device || !disk.hasVpd) return false;
  const std::string& page = disk.vpd;
  if (page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80) return false;
  const size_t length = std::min<size_t>(
      (static_cast<size_t>(static_cast<unsigned char>(page[2])) << 8) | static_cast<unsigned char>(page[3]),
      page.size() - 4);
  serial = page.substr(4, length);
  return !serial.empty();
}

void CheckReplies(const std::string& reply) {
  // HDIO: the text fields read in order, high byte first; the others as given.
  unsigned char hdio[512] = {};
  memcpy(hdio, reply.data(), std::min<size_t>(reply.size(), sizeof hdio));
  const qx::IdentifyBlock block = qx::IdentifyFromHdio(hdio);
  for (size_t i = 0; i < qx::kSerialChars / 2; ++i) {
    const size_t at = 2 * (qx::kSerialFirstWord + i);
    QX_FUZZ_CHECK(block[qx::kSerialFirstWord + i] == ((hdio[at] << 8) | hdio[at + 1]), std::to_string(i));
  }
  QX_FUZZ_CHECK(memcmp(&block[0], hdio, 2 * qx::kSerialFirstWord) == 0, "the words before the serial");

  // NVMe: the serial (bytes 4-23) in words 10-19, nothing else.
  qx::IdentifyBlock nvme;
  nvme.fill(0xABCD);
  const auto* bytes = reinterpret_cast<const unsigned char*>(reply.data());
  const bool ok = qx::IdentifyFromNvme(bytes, reply.size(), nvme);
  QX_FUZZ_CHECK(ok == (reply.size() >= 24), std::to_string(reply.size()));
  if (ok) {
    for (size_t w = 0; w < nvme.size(); ++w) {
      const bool serial = w >= qx::kSerialFirstWord && w < qx::kSerialFirstWord + qx::kSerialChars / 2;
      const size_t at = 4 + 2 * (w - qx::kSerialFirstWord);
      QX_FUZZ_CHECK(nvme[w] == (serial ? (bytes[at] << 8) | bytes[at + 1] : 0), std::to_string(w));
    }
  } else {
    QX_FUZZ_CHECK(nvme[0] == 0xABCD, "a refused reply leaves the block");
  }

  // VPD page 0x80: the serial lies inside the page.
  std::string serial = "left";
  if (qx::SerialFromVpdPage80(bytes, reply.size(), serial)) {
    QX_FUZZ_CHECK(reply.size() >= 4 && bytes[1] == 0x80, "an accepted page");
    QX_FUZZ_CHECK(serial == reply.substr(4, serial.size()), "the serial is the page's text");
  } else {
    QX_FUZZ_CHECK(serial == "left", "a refused page leaves the serial");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::FuzzInput input(data, size);
  const fs::path root = Root();
  std::error_code ec;
  fs::remove_all(root / "sys", ec);
  fs::remove_all(root / "dev", ec);
  fs::create_directories(root / "sys/block");

  std::map<std::string, FakeDisk> disks;
  const int count = std::min<int>(input.Byte(), 8);
  for (int i = 0; i < count; ++i) {
    const std::string name = input.ShortText();
    const uint8_t flags = input.Byte();
    FakeDisk disk;
    disk.device = flags & 1;
    disk.hasRemovable = flags & 2;
    if (disk.hasRemovable) disk.removable = input.ShortText();
    disk.hasDeviceSerial = flags & 4;
    if (disk.hasDeviceSerial) disk.deviceSerial = input.ShortText();
    disk.hasSerial = flags & 8;
    if (disk.hasSerial) disk.serial = input.ShortText();
    disk.hasVpd = flags & 16;
    if (disk.hasVpd) disk.vpd = input.ShortText();
    // Only names a directory can have; the first of a name counts.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\0", 2)) != std::string::npos || disks.count(name))
      continue;
    const fs::path folder = root / "sys/block" / name;
    if (!fs::create_directory(folder, ec)) continue;
    if (disk.device) {
      fs::create_directory(folder / "device");
      if (disk.hasDeviceSerial) Write(folder / "device/serial", disk.deviceSerial);
      if (disk.hasVpd) Write(folder / "device/vpd_pg80", disk.vpd);
    }
    if (disk.hasRemovable) Write(folder / "removable", disk.removable);
    if (disk.hasSerial) Write(folder / "serial", disk.serial);
    disks[name] = disk;
  }
  CheckReplies(input.Rest());

  qx::CSystemDiskSource source(root.string());
  const std::vector<std::string> found = source.Disks();
  std::vector<std::string> expected;
  for (const auto& [name, disk] : disks) {
    const bool removable = disk.hasRemovable && disk.removable.starts_with('1');
    if (IsWholeDiskName(name) && disk.device && !removable) expected.push_back(name);
  }
  std::vector<std::string> sorted = found;
  std::sort(sorted.begin(), sorted.end());
  QX_FUZZ_CHECK(sorted == expected, std::to_string(found.size()) + " disks found");
  // Drive order: by kind, and disks of one letter kind by the length and
  // then the letters of their names (sdz before sdaa).
  for (size_t i = 1; i < found.size(); ++i) {
    const std::string &a = found[i - 1], &b = found[i];
    QX_FUZZ_CHECK(KindRank(a) <= KindRank(b), a + " before " + b);
    if (KindRank(a) == KindRank(b) && KindRank(a) != 2 && KindRank(a) != 5)
      QX_FUZZ_CHECK(a.size() < b.size() || (a.size() == b.size() && a < b), a + " before " + b);
  }
  for (const auto& [name, disk] : disks) {
    std::string serial = "left";
    std::string want;
    const bool has = source.ReadReportedSerial(name, serial);
    if (!IsWholeDiskName(name)) {
      QX_FUZZ_CHECK(!has, "a serial of no disk: " + name);
      continue;
    }
    const bool wanted = ExpectedSerial(disk, want);
    QX_FUZZ_CHECK(has == wanted, name);
    if (has) QX_FUZZ_CHECK(serial == want, name);
  }
  return 0;
}
