#include "modules/identity/machine_id.h"

#include <algorithm>

namespace qx {

namespace {

// Drives asked for identify data: drive 0, then drive 1.
constexpr size_t kIdentifyDrives = 2;
// The result buffer holds 1,024 bytes with the terminating NUL.
constexpr size_t kResultMax = 1023;

bool IsLetterOrDigit(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

// Acceptance shared by both kinds of serial: `chars` has its trailing blanks
// already cut; a position past its end reads as NUL.
bool Take(std::string_view chars, std::string& result) {
  if (!result.empty()) return false;
  const bool first = !chars.empty() && IsLetterOrDigit(chars[0]);
  const bool twentieth = chars.size() >= kSerialChars && IsLetterOrDigit(chars[kSerialChars - 1]);
  if (!first && !twentieth) return false;
  const size_t nul = chars.find('\0');
  result.assign(chars.substr(0, std::min({nul, chars.size(), kResultMax})));
  return true;
}

std::string_view CutTrailingBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

bool TakeIdentifySerial(const IdentifyBlock& block, std::string& result) {
  char chars[kSerialChars];
  for (size_t i = 0; i < kSerialChars / 2; ++i) {
    const WORD w = block[kSerialFirstWord + i];
    chars[2 * i] = static_cast<char>(w >> 8);
    chars[2 * i + 1] = static_cast<char>(w & 0xFF);
  }
  return Take(CutTrailingBlanks(std::string_view(chars, kSerialChars)), result);
}

bool TakeReportedSerial(std::string_view text, std::string& result) {
  return Take(CutTrailingBlanks(text), result);
}

std::string ReadMachineId(IDiskSource& source) {
  std::string result;
  const std::vector<std::string> disks = source.Disks();
  for (size_t i = 0; i < disks.size() && i < kIdentifyDrives && result.empty(); ++i) {
    IdentifyBlock block{};
    if (source.ReadIdentify(disks[i], block)) TakeIdentifySerial(block, result);
  }
  if (result.empty() && !disks.empty()) {
    std::string reported;
    if (source.ReadReportedSerial(disks[0], reported)) TakeReportedSerial(reported, result);
  }
  const size_t start = result.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : result.substr(start);
}

}  // namespace qx
