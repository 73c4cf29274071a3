#pragma once
// The disks of this machine as the identifier reads them.
//
// Disks are the whole-disk entries of /sys/block of the known kinds (hd, sd,
// nvme, vd, xvd, mmcblk), not removable and backed by a device, ordered by
// kind in that order and then by name (sdz before sdaa, nvme2n1 before
// nvme10n1). Identify data comes from HDIO_GET_IDENTITY on hd and sd disks and
// from the NVMe identify-controller command on nvme disks; the reported serial
// from sysfs. A disk is only ever opened read-only.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "identity/machine_id.h"

namespace qx {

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
