#pragma once
// The machine identifier: the serial number of the first hard disk.
//
// The disks are reached through IDiskSource so that the rule that picks the
// serial can be run on identify blocks made up by a test.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace qx {

// The 256 words of an IDENTIFY block as the drive returns them. Words 10 to 19
// hold the 20-character serial number, two characters per word, high byte first.
using IdentifyBlock = std::array<WORD, 256>;

constexpr size_t kSerialFirstWord = 10;
constexpr size_t kSerialChars = 20;

class IDiskSource {
 public:
  virtual ~IDiskSource() = default;
  // Whole disks in drive order: drive 0 first.
  virtual std::vector<std::string> Disks() = 0;
  // The IDENTIFY block of a disk; false when the disk cannot be asked.
  virtual bool ReadIdentify(const std::string& disk, IdentifyBlock& block) = 0;
  // The serial number the system reports for a disk, as plain text; false when
  // it reports none.
  virtual bool ReadReportedSerial(const std::string& disk, std::string& serial) = 0;
};

// Serial text rule on an IDENTIFY block: the 20 characters of words 10-19 (high
// byte first), trailing blanks cut, taken into `result` only while `result` is
// empty and the first or the twentieth character is a letter or digit. The text
// ends at its first NUL. Returns true when the text was taken.
bool TakeIdentifySerial(const IdentifyBlock& block, std::string& result);

// The same acceptance on a serial reported as plain text (of any length).
bool TakeReportedSerial(std::string_view text, std::string& result);

// Asks the identify data of drive 0 and then drive 1 (the first accepted
// serial wins); when neither gives one, the serial the system reports for
// drive 0. Leading blanks are skipped; "" when nothing was found.
std::string ReadMachineId(IDiskSource& source);

}  // namespace qx
