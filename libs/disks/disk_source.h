#pragma once
// The disks of this machine, read-only: which whole disks there are, their
// IDENTIFY data and the serial numbers the system reports. The machine
// identifier (Ustrel.dll) and the common library's machine identity both read
// the disks through IDiskSource.
//
// Disks are the whole-disk entries of /sys/block of the known kinds (hd, sd,
// nvme, vd, xvd, mmcblk), not removable and backed by a device, ordered by
// kind in that order and then by name (sdz before sdaa, nvme2n1 before
// nvme10n1). Identify data comes from HDIO_GET_IDENTITY on hd and sd disks and
// from the NVMe identify-controller command on nvme disks; the reported serial
// from sysfs. A disk is only ever opened read-only.

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/types.h"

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

class CSystemDiskSource : public IDiskSource {
 public:
  // `root` is put before /sys and /dev; tests point it at a tree of their own.
  explicit CSystemDiskSource(std::string root = "") : m_root(std::move(root)) {}

  std::vector<std::string> Disks() override;
  bool ReadIdentify(const std::string& disk, IdentifyBlock& block) override;
  bool ReadReportedSerial(const std::string& disk, std::string& serial) override;

 private:
  std::string m_root;
};

// The reply of HDIO_GET_IDENTITY as the drive's own block: the kernel hands the
// text fields (serial, firmware, model) back in reading order and the other
// words in host order.
IdentifyBlock IdentifyFromHdio(const unsigned char (&reply)[512]);

// The serial number (bytes 4-23) of an NVMe identify-controller reply, placed
// in words 10-19 as a drive would place it. False when the reply is too short.
bool IdentifyFromNvme(const unsigned char* reply, size_t size, IdentifyBlock& block);

// The serial number in a SCSI unit serial number page (VPD page 0x80).
bool SerialFromVpdPage80(const unsigned char* page, size_t size, std::string& serial);

}  // namespace qx
