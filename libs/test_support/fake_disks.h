#pragma once
// Disks made up by a test, served through IDiskSource: each disk by name,
// with the IDENTIFY block, reported serial and model it may or may not give.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/disks/disk_source.h"

namespace qx::test {

struct FakeDisk {
  std::string name;
  std::optional<IdentifyBlock> identify = std::nullopt;  // none: the disk cannot be asked
  std::optional<std::string> serial = std::nullopt;      // the serial the system reports
  std::optional<std::string> model = std::nullopt;       // the model the system reports
};

// An IDENTIFY block with `serial` in words 10-19 and, when given, `model` in
// words 27-46, two characters a word with the first in the high byte (cut or
// padded with NULs to 20 and 40 characters). Every other word is 'XX', so
// that reading the wrong words shows in the result.
inline IdentifyBlock MakeIdentify(std::string serial, std::optional<std::string> model = std::nullopt) {
  constexpr size_t kModelFirstWord = 27;
  constexpr size_t kModelChars = 40;
  IdentifyBlock block;
  block.fill(0x5858);
  auto put = [&](size_t firstWord, std::string text, size_t chars) {
    text.resize(chars, '\0');
    for (size_t i = 0; i < chars / 2; ++i) {
      block[firstWord + i] = static_cast<WORD>((static_cast<unsigned char>(text[2 * i]) << 8) |
                                               static_cast<unsigned char>(text[2 * i + 1]));
    }
  };
  put(kSerialFirstWord, std::move(serial), kSerialChars);
  if (model) put(kModelFirstWord, std::move(*model), kModelChars);
  return block;
}

class FakeDisks : public IDiskSource {
 public:
  FakeDisks() = default;
  explicit FakeDisks(std::vector<FakeDisk> disks) : m_disks(std::move(disks)) {}

  void Set(std::vector<FakeDisk> disks) { m_disks = std::move(disks); }
  // The disk of that name, or NULL.
  const FakeDisk* Find(const std::string& name) const {
    for (const FakeDisk& disk : m_disks) {
      if (disk.name == name) return &disk;
    }
    return nullptr;
  }
  // The disks whose IDENTIFY block was asked for, in order.
  const std::vector<std::string>& Asked() const { return m_asked; }

  std::vector<std::string> Disks() override {
    std::vector<std::string> names;
    for (const FakeDisk& disk : m_disks) names.push_back(disk.name);
    return names;
  }
  bool ReadIdentify(const std::string& disk, IdentifyBlock& block) override {
    m_asked.push_back(disk);
    const FakeDisk* d = Find(disk);
    if (!d || !d->identify) return false;
    block = *d->identify;
    return true;
  }
  bool ReadReportedSerial(const std::string& disk, std::string& serial) override {
    const FakeDisk* d = Find(disk);
    if (!d || !d->serial) return false;
    serial = *d->serial;
    return true;
  }

 private:
  std::vector<FakeDisk> m_disks;
  std::vector<std::string> m_asked;
};

}  // namespace qx::test
