#pragma once
// The machine identifier: the serial number of the first hard disk.
//
// The disks are reached through IDiskSource so that the rule that picks the
// serial can be run on identify blocks made up by a test.

#include <string>
#include <string_view>

#include "libs/disks/disk_source.h"

namespace qx {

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
