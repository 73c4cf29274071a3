#pragma once
// Raw machine-identity material: network adapter addresses, disk serial
// numbers and models, and processor identification. Each function appends
// bytes to the caller's buffer at *len and never writes past bufSize.
//
// The machine is read through IMachineSource so that tests can put fake
// adapters, disks and a fake processor in place of the real ones.

#include <string>
#include <vector>

#include "libs/disks/disk_source.h"
#include "libs/platform/types.h"

namespace qx {

class IMachineSource {
 public:
  virtual ~IMachineSource() = default;
  // Hardware addresses of the network adapters in interface order, loopback
  // left out; false when the adapter list cannot be read.
  virtual bool ReadAdapterAddresses(std::vector<std::vector<BYTE>>& addresses) = 0;
  // Disks in drive order with their identify data and reported serials.
  virtual IDiskSource& Disks() = 0;
  // The model text the system reports for a disk; false when none.
  virtual bool ReadDiskModel(const std::string& disk, std::string& model) = 0;
  // CPUID of a leaf into eax, ebx, ecx, edx; false when the processor has no
  // such leaf.
  virtual bool Cpuid(unsigned leaf, unsigned regs[4]) = 0;
};

// This machine: adapters from /sys/class/net, disks through
// CSystemDiskSource (opened read-only), models from /sys/block, CPUID of the
// processor. `root` is put before /sys and /dev.
class CSystemMachineSource : public IMachineSource {
 public:
  explicit CSystemMachineSource(std::string root = "");
  bool ReadAdapterAddresses(std::vector<std::vector<BYTE>>& addresses) override;
  IDiskSource& Disks() override { return m_disks; }
  bool ReadDiskModel(const std::string& disk, std::string& model) override;
  bool Cpuid(unsigned leaf, unsigned regs[4]) override;

 private:
  std::string m_root;
  CSystemDiskSource m_disks;
};

// The source the identity functions read; nullptr restores this machine.
// The source is borrowed and must outlive its use.
void SetMachineSource(IMachineSource* source);

}  // namespace qx

// Appends every adapter's address while the total stays below 4096 bytes (and
// within bufSize). FALSE when the list cannot be read or has no adapter.
BOOL GetMacAddresses(BYTE* buf, UINT* len, UINT bufSize);

// Disk identity entries: the serial number (at most 20 characters) followed by
// the model (at most 40), each without trailing blanks, no separators, one
// disk after the other. An entry is at most 60 bytes; no entry is started with
// less room than that.
//
// From the identify data of the first four disks; a disk whose identify data
// carries no model (NVMe controllers as the disk reader keeps them) takes the
// model the system reports. TRUE when at least one entry was appended.
BOOL GetDiskIdsBySmart(char* buf, UINT* len, UINT bufSize);
// From the serial and model the system reports for the first four disks; a
// disk without a model is skipped. TRUE when at least one entry was appended.
BOOL GetDiskIdsByScsi(char* buf, UINT* len, UINT bufSize);
// GetDiskIdsBySmart, and when that finds nothing GetDiskIdsByScsi, within
// 1024 bytes.
BOOL GetDiskIds(char* buf, UINT* len, UINT bufSize);

// Appends 16 bytes: EDX of CPUID leaf 1 (little-endian), then the vendor text
// of leaf 0 (EBX, EDX, ECX). FALSE on a processor without CPUID or without room.
BOOL GetCpuIdBytes(BYTE* buf, UINT* len, UINT bufSize);

// The disk identity entries, or when there are none the processor bytes; raw
// bytes, which may include NULs.
std::string GetMachineId();
