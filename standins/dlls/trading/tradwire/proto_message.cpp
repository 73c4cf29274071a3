/*
 * Turns a message of integer headers and named units into one string of bytes and back. Compose
 * writes a fixed prefix, the counted headers and the counted units, integers low byte first and
 * each length ahead of its bytes. Parse takes the same order through Reader, which checks every
 * step against the bytes left. The limits in PushBack match the field widths that Compose writes,
 * so a change to one needs the other.
 */
#include "standins/dlls/trading/tradwire/proto_message.h"

#include <cstring>

namespace qx::tradwire {

namespace {

constexpr char kMagic[4] = {'T', 'W', 'P', 'M'};
constexpr uint8_t kVersion = 1;

// Keeps only the low 16 bits, so callers must stay in range: 0x0102 is written as 02 01.
void PutU16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads forward through a byte range; every read fails once the range ends.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
  bool Bytes(size_t n, const uint8_t** out) {
    // Subtracting cannot wrap, as m_pos never passes m_n, whereas m_pos + n could for a huge n.
    // With 10 bytes and m_pos at 7, asking for 4 fails and moves nothing.
    if (m_n - m_pos < n) return false;
    *out = m_p + m_pos;
    m_pos += n;
    return true;
  }
  bool U8(uint32_t* v) {
    const uint8_t* b;
    if (!Bytes(1, &b)) return false;
    *v = b[0];
    return true;
  }
  bool U16(uint32_t* v) {
    const uint8_t* b;
    if (!Bytes(2, &b)) return false;
    *v = b[0] | (static_cast<uint32_t>(b[1]) << 8);
    return true;
  }
  bool U32(uint32_t* v) {
    const uint8_t* b;
    if (!Bytes(4, &b)) return false;
    *v = b[0] | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
    return true;
  }
  bool AtEnd() const { return m_pos == m_n; }

 private:
  const uint8_t* m_p;
  size_t m_n;
  size_t m_pos = 0;
};

}  // namespace

bool ProtoMessage::GetHeader(int index, int* value) const {
  auto it = m_headers.find(index);
  if (it == m_headers.end()) return false;
  *value = it->second;
  return true;
}

bool ProtoMessage::PushBack(int section, const std::string& name, const std::string& value) {
  if (section < 0 || section > 255 || name.size() > 0xFFFF || value.size() > 0x7FFFFFFF) return false;
  // The count is written in 16 bits: 65535 units fit, and one more is refused.
  if (m_units.size() >= 0xFFFF) return false;
  m_units.push_back(Unit{section, name, value});
  return true;
}

// The first of several units with the same name wins. The pointer leads into m_units, so a later
// PushBack or Parse may invalidate it.
const ProtoMessage::Unit* ProtoMessage::FindUnit(const std::string& name) const {
  for (const Unit& u : m_units) {
    if (u.name == name) return &u;
  }
  return nullptr;
}

std::string ProtoMessage::Compose() const {
  std::string out(kMagic, sizeof kMagic);
  out += static_cast<char>(kVersion);
  PutU16(out, static_cast<uint32_t>(m_headers.size()));
  // The map yields headers in ascending index, so the bytes do not depend on the order in which
  // they were set.
  for (const auto& [index, value] : m_headers) {
    PutU32(out, static_cast<uint32_t>(index));
    PutU32(out, static_cast<uint32_t>(value));
  }
  PutU16(out, static_cast<uint32_t>(m_units.size()));
  for (const Unit& u : m_units) {
    out += static_cast<char>(u.section);
    PutU16(out, static_cast<uint32_t>(u.name.size()));
    out += u.name;
    PutU32(out, static_cast<uint32_t>(u.value.size()));
    out += u.value;
  }
  return out;
}

bool ProtoMessage::Parse(const void* data, size_t length, std::string* error) {
  auto fail = [error](const char* what) {
    if (error != nullptr) *error = what;
    return false;
  };
  if (data == nullptr) return fail("no data");
  Reader in(static_cast<const uint8_t*>(data), length);
  const uint8_t* magic;
  uint32_t version = 0;
  if (!in.Bytes(sizeof kMagic, &magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0) {
    return fail("not a protocol message");
  }
  if (!in.U8(&version) || version != kVersion) return fail("unknown message version");
  std::map<int, int> headers;
  uint32_t count = 0;
  if (!in.U16(&count)) return fail("message ends in its headers");
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t index, value;
    if (!in.U32(&index) || !in.U32(&value)) return fail("message ends in its headers");
    if (!headers.emplace(static_cast<int>(index), static_cast<int>(value)).second) {
      return fail("a header given twice");
    }
  }
  std::vector<Unit> units;
  if (!in.U16(&count)) return fail("message ends before its units");
  // The count is only a claim: nothing is reserved for it, and the loop fails as soon as the bytes
  // run out.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t section, nameLength, valueLength;
    const uint8_t* name;
    const uint8_t* value;
    // The order matters, since each length must be read before the bytes it measures.
    if (!in.U8(&section) || !in.U16(&nameLength) || !in.Bytes(nameLength, &name) || !in.U32(&valueLength) ||
        valueLength > 0x7FFFFFFF || !in.Bytes(valueLength, &value)) {
      return fail("message ends inside a unit");
    }
    units.push_back(Unit{static_cast<int>(section),
                         std::string(reinterpret_cast<const char*>(name), nameLength),
                         std::string(reinterpret_cast<const char*>(value), valueLength)});
  }
  if (!in.AtEnd()) return fail("bytes after the last unit");
  // Members change only here, after the last check, so a failed parse leaves the message as it
  // was.
  m_headers = std::move(headers);
  m_units = std::move(units);
  return true;
}

}  // namespace qx::tradwire
