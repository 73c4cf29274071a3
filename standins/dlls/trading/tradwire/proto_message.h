#pragma once
// The protocol message of the "Tradwire.dll" stand-in: numbered header values
// and named units in sections, composed into one byte string of our own
// format and parsed back from it.
//
// Composed form (integers little-endian):
//   "TWPM", version byte 1,
//   u16 header count, then per header: i32 index, i32 value (ascending index),
//   u16 unit count, then per unit: u8 section, u16 name length, the name,
//   u32 value length, the value bytes.
// Parsing refuses anything else, including bytes after the last unit.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qx::tradwire {

class ProtoMessage {
 public:
  struct Unit {
    int section;
    std::string name;
    std::string value;
  };

  void SetHeader(int index, int value) { m_headers[index] = value; }
  // False when the message has no such header.
  bool GetHeader(int index, int* value) const;
  // False for a section outside 0..255 or a name longer than 65535 bytes.
  bool PushBack(int section, const std::string& name, const std::string& value);
  // The first unit of that name in any section, or NULL.
  const Unit* FindUnit(const std::string& name) const;
  const std::map<int, int>& Headers() const { return m_headers; }
  const std::vector<Unit>& Units() const { return m_units; }

  std::string Compose() const;
  // Replaces this message's content with the parsed one; false (and this
  // message unchanged, `error` set) when the bytes are not a message.
  bool Parse(const void* data, size_t length, std::string* error);

 private:
  std::map<int, int> m_headers;
  std::vector<Unit> m_units;
};

}  // namespace qx::tradwire
