/*
 * Finds whole disks under /sys/block and reads their identify data and serial numbers. The name of
 * a disk decides everything: it is matched against a table of kinds, which filters the listing,
 * sets the sort order and chooses the ioctl to send. Replies from the different sources are
 * converted by free functions that need no device, so they can be run on plain byte buffers. The
 * only state is the root path, and each call opens and closes what it reads.
 */
#include "libs/disks/disk_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hdreg.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qx {

namespace {

enum class Ask { kHdio, kNvme, kNone };

struct Kind {
  const char* prefix;
  // The rest of a whole-disk name: letters only ("sda"), digits only
  // ("mmcblk0"), or digits 'n' digits ("nvme0n1").
  enum { kLetters, kDigits, kNvmeNamespace } rest;
  Ask ask;
};

// The order of the rows is the order of the kinds in the sorted disk list, so moving a row
// renumbers the drives.
constexpr Kind kKinds[] = {
    {"hd", Kind::kLetters, Ask::kHdio},         {"sd", Kind::kLetters, Ask::kHdio},
    {"nvme", Kind::kNvmeNamespace, Ask::kNvme}, {"vd", Kind::kLetters, Ask::kNone},
    {"xvd", Kind::kLetters, Ask::kNone},        {"mmcblk", Kind::kDigits, Ask::kNone},
};

bool AllOf(std::string_view s, bool (*pred)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}
bool IsLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Index into kKinds of a whole-disk name, or -1.
int KindOf(std::string_view name) {
  for (int i = 0; i < static_cast<int>(std::size(kKinds)); ++i) {
    const Kind& k = kKinds[i];
    if (!name.starts_with(k.prefix)) continue;
    const std::string_view rest = name.substr(std::strlen(k.prefix));
    switch (k.rest) {
      case Kind::kLetters:
        if (AllOf(rest, IsLower)) return i;
        break;
      case Kind::kDigits:
        if (AllOf(rest, IsDigit)) return i;
        break;
      case Kind::kNvmeNamespace: {
        const size_t n = rest.find('n');
        // For "nvme0n1" the rest is "0n1", split at the n into "0" and "1". A partition such as
        // "nvme0n1p1" leaves "1p1" after the n and is refused.
        if (n != std::string_view::npos && AllOf(rest.substr(0, n), IsDigit) &&
            AllOf(rest.substr(n + 1), IsDigit))
          return i;
        break;
      }
    }
  }
  return -1;
}

// Natural order of the rest of two names of one kind: runs of letters by
// length and then alphabet (sdz < sdaa), runs of digits by value.
bool NaturalLess(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digits = IsDigit(a[i]);
    // Where one name has a digit and the other does not, the digit sorts first.
    if (digits != IsDigit(b[j])) return digits;
    auto run_end = [digits](std::string_view s, size_t p) {
      while (p < s.size() && IsDigit(s[p]) == digits) ++p;
      return p;
    };
    const size_t ie = run_end(a, i), je = run_end(b, j);
    std::string_view ra = a.substr(i, ie - i), rb = b.substr(j, je - j);
    if (digits) {
      while (ra.size() > 1 && ra[0] == '0') ra.remove_prefix(1);
      while (rb.size() > 1 && rb[0] == '0') rb.remove_prefix(1);
    }
    // With leading zeros gone, a shorter run of digits is the smaller number, so 2 comes before 10
    // without any conversion that could overflow. Equal lengths can then be compared character by
    // character.
    if (ra.size() != rb.size()) return ra.size() < rb.size();
    if (ra != rb) return ra < rb;
    i = ie;
    j = je;
  }
  return a.size() - i < b.size() - j;
}

bool DiskLess(const std::string& a, const std::string& b) {
  // Both names must be of a known kind: two unknown names would both give -1, pass the comparison
  // and index the table out of range. Disks() filters the names before it sorts.
  const int ka = KindOf(a), kb = KindOf(b);
  if (ka != kb) return ka < kb;
  const size_t skip = std::strlen(kKinds[ka].prefix);
  return NaturalLess(std::string_view(a).substr(skip), std::string_view(b).substr(skip));
}

// Reads at most `limit` bytes of a (sysfs) file; false when it cannot be opened or read.
bool ReadSmallFile(const std::string& path, std::string& out, size_t limit = 1024) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.assign(limit, '\0');
  size_t got = 0;
  bool ok = true;
  while (got < limit) {
    // One read may return less than was asked for, so reading goes on until end of file or the
    // limit. A longer file is cut without an error.
    const ssize_t n = read(fd, out.data() + got, limit - got);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  out.resize(got);
  return ok;
}

// Puts text of reading order into words of a block, high byte first.
void PutText(IdentifyBlock& block, size_t firstWord, const unsigned char* text, size_t chars) {
  for (size_t i = 0; i < chars / 2; ++i) {
    block[firstWord + i] = static_cast<WORD>((text[2 * i] << 8) | text[2 * i + 1]);
  }
}

}  // namespace

IdentifyBlock IdentifyFromHdio(const unsigned char (&reply)[512]) {
  IdentifyBlock block{};
  // The copy keeps the numeric words as they are. The three text fields are then rewritten from
  // the reply, because their bytes are in reading order and a plain copy would swap each pair on a
  // little-endian host.
  std::memcpy(block.data(), reply, sizeof reply);
  PutText(block, offsetof(hd_driveid, serial_no) / 2, reply + offsetof(hd_driveid, serial_no),
          sizeof(hd_driveid::serial_no));
  PutText(block, offsetof(hd_driveid, fw_rev) / 2, reply + offsetof(hd_driveid, fw_rev),
          sizeof(hd_driveid::fw_rev));
  PutText(block, offsetof(hd_driveid, model) / 2, reply + offsetof(hd_driveid, model),
          sizeof(hd_driveid::model));
  return block;
}

bool IdentifyFromNvme(const unsigned char* reply, size_t size, IdentifyBlock& block) {
  constexpr size_t kSerialOffset = 4;
  // The serial ends at byte 24, so 24 bytes are enough. A refused reply leaves the block
  // untouched.
  if (reply == nullptr || size < kSerialOffset + kSerialChars) return false;
  block.fill(0);
  PutText(block, kSerialFirstWord, reply + kSerialOffset, kSerialChars);
  return true;
}

bool SerialFromVpdPage80(const unsigned char* page, size_t size, std::string& serial) {
  constexpr size_t kHeader = 4;
  if (page == nullptr || size < kHeader || page[1] != 0x80) return false;
  // The length is a big-endian pair in bytes 2 and 3, capped by the bytes really present: a page
  // that declares 64 but carries 4 yields 4 characters.
  const size_t length = std::min<size_t>((page[2] << 8) | page[3], size - kHeader);
  serial.assign(reinterpret_cast<const char*>(page + kHeader), length);
  return true;
}

std::vector<std::string> CSystemDiskSource::Disks() {
  std::vector<std::string> disks;
  const std::string block = m_root + "/sys/block/";
  DIR* dir = opendir(block.c_str());
  if (dir == nullptr) return disks;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (KindOf(name) < 0) continue;
    if (access((block + name + "/device").c_str(), F_OK) != 0) continue;  // no backing device
    std::string removable;
    // A disk whose removable flag cannot be read stays in the list.
    if (ReadSmallFile(block + name + "/removable", removable, 8) && removable.starts_with('1')) continue;
    disks.push_back(name);
  }
  closedir(dir);
  // readdir gives no useful order, and callers take the position in the list as the drive number.
  std::sort(disks.begin(), disks.end(), DiskLess);
  return disks;
}

bool CSystemDiskSource::ReadIdentify(const std::string& disk, IdentifyBlock& block) {
  const int kind = KindOf(disk);
  // The name is checked before it becomes part of a path, so text such as "../x" never reaches
  // open.
  if (kind < 0 || kKinds[kind].ask == Ask::kNone) return false;
  const int fd = open((m_root + "/dev/" + disk).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = false;
  if (kKinds[kind].ask == Ask::kHdio) {
    unsigned char reply[512] = {};
    if (ioctl(fd, HDIO_GET_IDENTITY, reply) == 0) {
      block = IdentifyFromHdio(reply);
      ok = true;
    }
  } else {
    unsigned char reply[4096] = {};
    nvme_admin_cmd cmd{};
    cmd.opcode = 0x06;  // identify
    cmd.addr = reinterpret_cast<uintptr_t>(reply);
    cmd.data_len = sizeof reply;
    cmd.cdw10 = 1;  // controller data structure
    // The ioctl gives -1 for a system error and a positive NVMe status when the controller refuses
    // the command, so only 0 means that the reply was filled.
    if (ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd) == 0) ok = IdentifyFromNvme(reply, sizeof reply, block);
  }
  close(fd);
  return ok;
}

bool CSystemDiskSource::ReadReportedSerial(const std::string& disk, std::string& serial) {
  if (KindOf(disk) < 0) return false;
  const std::string base = m_root + "/sys/block/" + disk;
  // The first file with text left after its line ends are cut wins; an empty one falls through to
  // the next source.
  for (const char* file : {"/device/serial", "/serial"}) {
    std::string text;
    if (!ReadSmallFile(base + file, text)) continue;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) continue;
    serial = std::move(text);
    return true;
  }
  std::string page;
  // The page can be valid and still hold a serial of length 0, which counts as none. In that case
  // serial has already been overwritten with an empty string.
  if (ReadSmallFile(base + "/device/vpd_pg80", page) &&
      SerialFromVpdPage80(reinterpret_cast<const unsigned char*>(page.data()), page.size(), serial) &&
      !serial.empty())
    return true;
  return false;
}

}  // namespace qx
