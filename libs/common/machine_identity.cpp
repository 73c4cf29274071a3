/*
 * Collects hardware identifiers (network addresses, disk serials and models, processor data) and
 * derives one machine id from them. The Get functions read through the current IMachineSource,
 * which is the system one unless SetMachineSource has put another in place. Those that fill a
 * buffer append at buf + *len and advance *len, so the caller must set *len first and can chain
 * calls into one buffer. GetMachineId uses the disks and falls back to the processor.
 */
#include "libs/common/machine_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace qx {

namespace {

constexpr UINT kMacLimit = 4096;
constexpr UINT kDiskLimit = 1024;
constexpr size_t kDisksAsked = 4;
constexpr size_t kSerialMax = 20;
constexpr size_t kModelMax = 40;
// The longest disk entry: kSerialMax + kModelMax = 20 + 40. Raise it together with either of them,
// since Append relies on this room.
constexpr UINT kEntryRoom = 60;
constexpr size_t kModelFirstWord = 27;
constexpr unsigned kLoopbackFlag = 0x8;  // IFF_LOOPBACK

std::atomic<IMachineSource*> g_source{nullptr};

// The installed source is borrowed and must outlive its use; the system source is built on the
// first call.
IMachineSource& Source() {
  static CSystemMachineSource system;
  IMachineSource* source = g_source.load();
  return source ? *source : system;
}

// A single read, so content beyond 512 bytes is cut. An empty file gives true with empty text; on
// false `out` is unchanged.
bool ReadSmall(const std::string& path, std::string& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  if (n < 0) return false;
  out.assign(buffer, static_cast<size_t>(n));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return true;
}

// Text up to its first NUL, trailing blanks cut, at most `max` characters.
std::string CutText(std::string text, size_t max) {
  // Without a NUL, find gives npos, the largest value, so min ignores it.
  text = text.substr(0, std::min({text.find('\0'), text.size(), max}));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Characters of identify words, high byte first.
std::string IdentifyText(const IdentifyBlock& block, size_t firstWord, size_t chars) {
  // Each word holds two characters, the first in its high byte: 0x4142 gives "AB".
  std::string text;
  for (size_t i = 0; i < chars / 2; ++i) {
    const WORD w = block[firstWord + i];
    text += static_cast<char>(w >> 8);
    text += static_cast<char>(w & 0xFF);
  }
  return text;
}

// Expects `length` two-digit groups joined by colons and ignores text after them. Length 0
// succeeds with an empty address; on false `address` may hold the groups read so far.
bool ParseHexAddress(const std::string& text, size_t length, std::vector<BYTE>& address) {
  address.clear();
  size_t pos = 0;
  for (size_t i = 0; i < length; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != ':') return false;
      ++pos;
    }
    if (pos + 2 > text.size() || !isxdigit(static_cast<unsigned char>(text[pos])) ||
        !isxdigit(static_cast<unsigned char>(text[pos + 1])))
      return false;
    address.push_back(static_cast<BYTE>(std::strtoul(text.substr(pos, 2).c_str(), nullptr, 16)));
    pos += 2;
  }
  return true;
}

// Also keeps bufSize - *len from wrapping below zero in the callers. A full buffer still passes,
// so callers check the room themselves.
bool Fits(char* buf, UINT* len, UINT bufSize) {
  return buf && len && *len <= bufSize;
}

// Does no bounds check: the caller must have made sure of the room.
void Append(char* buf, UINT* len, const std::string& bytes) {
  std::memcpy(buf + *len, bytes.data(), bytes.size());
  *len += static_cast<UINT>(bytes.size());
}

}  // namespace

// Members are initialised in declaration order, so m_root must be declared before m_disks, which
// is built from it.
CSystemMachineSource::CSystemMachineSource(std::string root) : m_root(std::move(root)), m_disks(m_root) {}

bool CSystemMachineSource::ReadAdapterAddresses(std::vector<std::vector<BYTE>>& addresses) {
  const std::string net = m_root + "/sys/class/net/";
  DIR* dir = opendir(net.c_str());
  if (!dir) return false;
  std::vector<std::pair<long, std::vector<BYTE>>> found;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string base = net + name + "/";
    std::string index, flags, length, text;
    if (!ReadSmall(base + "ifindex", index) || !ReadSmall(base + "address", text)) continue;
    // An interface whose flags cannot be read is kept as not loopback.
    if (ReadSmall(base + "flags", flags) && (std::strtoul(flags.c_str(), nullptr, 16) & kLoopbackFlag))
      continue;
    // A missing length counts as 0 and yields an empty address, which GetMacAddresses skips.
    const size_t bytes = ReadSmall(base + "addr_len", length) ? std::strtoul(length.c_str(), nullptr, 10) : 0;
    std::vector<BYTE> address;
    if (bytes > 32 || !ParseHexAddress(text, bytes, address)) continue;
    found.emplace_back(std::strtol(index.c_str(), nullptr, 10), std::move(address));
  }
  closedir(dir);
  // Directory order is not fixed; sorting by interface index makes the result repeatable.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  addresses.clear();
  for (auto& f : found) addresses.push_back(std::move(f.second));
  return true;
}

bool CSystemMachineSource::ReadDiskModel(const std::string& disk, std::string& model) {
  // The name becomes part of a path, so a separator or a leading dot is refused to stay inside
  // /sys/block.
  if (disk.find('/') != std::string::npos || disk.starts_with('.')) return false;
  return ReadSmall(m_root + "/sys/block/" + disk + "/device/model", model) && !model.empty();
}

bool CSystemMachineSource::Cpuid(unsigned leaf, unsigned regs[4]) {
#if defined(__x86_64__) || defined(__i386__)
  // Fills regs in the order EAX, EBX, ECX, EDX; fails when the processor does not offer the leaf.
  return __get_cpuid(leaf, &regs[0], &regs[1], &regs[2], &regs[3]) != 0;
#else
  (void)leaf;
  (void)regs;
  return false;
#endif
}

// NULL brings back the system source. The source is not owned here.
void SetMachineSource(IMachineSource* source) {
  g_source.store(source);
}

}  // namespace qx

BOOL GetMacAddresses(BYTE* buf, UINT* len, UINT bufSize) {
  if (!qx::Fits(reinterpret_cast<char*>(buf), len, bufSize)) return FALSE;
  std::vector<std::vector<BYTE>> addresses;
  if (!qx::Source().ReadAdapterAddresses(addresses) || addresses.empty()) return FALSE;
  const UINT limit = std::min(bufSize, qx::kMacLimit);
  for (const auto& address : addresses) {
    // The limit itself is never reached: with a limit of 18 and 6-byte addresses, two are copied
    // and the third stops the loop at 12 + 6.
    if (*len + address.size() >= limit) break;
    if (address.empty()) continue;
    std::memcpy(buf + *len, address.data(), address.size());
    *len += static_cast<UINT>(address.size());
  }
  return TRUE;
}

BOOL GetDiskIdsBySmart(char* buf, UINT* len, UINT bufSize) {
  if (!qx::Fits(buf, len, bufSize)) return FALSE;
  qx::IMachineSource& source = qx::Source();
  const std::vector<std::string> disks = source.Disks().Disks();
  BOOL found = FALSE;
  for (size_t i = 0; i < disks.size() && i < qx::kDisksAsked; ++i) {
    // Asks for the room of a longest entry, even if this disk's would be shorter.
    if (bufSize - *len < qx::kEntryRoom) break;
    qx::IdentifyBlock block{};
    if (!source.Disks().ReadIdentify(disks[i], block)) continue;
    const std::string serial =
        qx::CutText(qx::IdentifyText(block, qx::kSerialFirstWord, qx::kSerialChars), qx::kSerialMax);
    std::string model =
        qx::CutText(qx::IdentifyText(block, qx::kModelFirstWord, qx::kModelMax), qx::kModelMax);
    // The system's model text stands in only when the identify block has none.
    if (model.empty() && source.ReadDiskModel(disks[i], model)) model = qx::CutText(model, qx::kModelMax);
    qx::Append(buf, len, serial + model);
    found = TRUE;
  }
  return found;
}

// Here the model is required and the serial optional: a disk without a model is skipped, one
// without a serial gives its model alone.
BOOL GetDiskIdsByScsi(char* buf, UINT* len, UINT bufSize) {
  if (!qx::Fits(buf, len, bufSize)) return FALSE;
  qx::IMachineSource& source = qx::Source();
  const std::vector<std::string> disks = source.Disks().Disks();
  BOOL found = FALSE;
  for (size_t i = 0; i < disks.size() && i < qx::kDisksAsked; ++i) {
    if (bufSize - *len < qx::kEntryRoom) break;
    std::string model, serial;
    if (!source.ReadDiskModel(disks[i], model)) continue;
    model = qx::CutText(model, qx::kModelMax);
    if (model.empty()) continue;
    if (!source.Disks().ReadReportedSerial(disks[i], serial)) serial.clear();
    qx::Append(buf, len, qx::CutText(serial, qx::kSerialMax) + model);
    found = TRUE;
  }
  return found;
}

// The second way is tried only when the first appended nothing, so entries of the two never mix.
// Bytes already in the buffer count toward the limit of 1024.
BOOL GetDiskIds(char* buf, UINT* len, UINT bufSize) {
  const UINT limit = std::min(bufSize, qx::kDiskLimit);
  return GetDiskIdsBySmart(buf, len, limit) || GetDiskIdsByScsi(buf, len, limit);
}

BOOL GetCpuIdBytes(BYTE* buf, UINT* len, UINT bufSize) {
  if (!qx::Fits(reinterpret_cast<char*>(buf), len, bufSize) || bufSize - *len < 16) return FALSE;
  unsigned leaf0[4] = {}, leaf1[4] = {};
  qx::IMachineSource& source = qx::Source();
  if (!source.Cpuid(0, leaf0) || !source.Cpuid(1, leaf1)) return FALSE;
  // Leaf 1 EDX, then EBX, EDX and ECX of leaf 0, the order in which those three spell the vendor
  // name. Each goes out low byte first, 16 bytes in all.
  const unsigned words[4] = {leaf1[3], leaf0[1], leaf0[3], leaf0[2]};
  for (unsigned w : words) {
    for (int b = 0; b < 4; ++b) buf[(*len)++] = static_cast<BYTE>(w >> (8 * b));
  }
  return TRUE;
}

// The id is raw bytes and may contain zeros, so use its length and not a C string. Changing the
// order or cutting of any part above changes the id of existing machines.
std::string GetMachineId() {
  char disks[qx::kDiskLimit];
  UINT length = 0;
  if (GetDiskIds(disks, &length, sizeof disks)) return std::string(disks, length);
  BYTE cpu[16];
  length = 0;
  if (GetCpuIdBytes(cpu, &length, sizeof cpu)) return std::string(reinterpret_cast<char*>(cpu), length);
  return "";
}
