/*
 * Holds the configuration, the tagged messages and the column-and-value packs, and turns the last
 * two into bytes and back. Both formats start with magic bytes and a version, and write numbers
 * low byte first through the PutU helpers. Parsing goes through a bounds-checked Reader into local
 * containers and replaces the object's contents only once the whole input has proved valid. A pack
 * is built in order: BeginPack, the columns, the values, then EndPack, which makes the buffer
 * available.
 */
#include "standins/dlls/sdk/q9_model.h"

#include <cstdlib>
#include <cstring>

namespace qx::q9 {

namespace {

std::atomic<int> g_liveObjects{0};

constexpr char kMessageMagic[3] = {'Q', '9', 'M'};
// Parse accepts exactly this value, so messages written with another number are refused whole.
constexpr uint8_t kMessageVersion = 1;
constexpr char kPackMagic[3] = {'Q', '9', 'P'};
constexpr uint8_t kPackVersion = 2;

void PutU8(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
}
// Low byte first: 0x1234 is written as 0x34, 0x12.
void PutU16(std::string& out, uint32_t v) {
  for (int i = 0; i < 2; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads forward through a byte range; every read fails once the range ends.
class Reader {
 public:
  Reader(const void* p, size_t n) : m_p(static_cast<const uint8_t*>(p)), m_n(n) {}
  bool Bytes(size_t n, std::string* out) {
    // m_pos never passes m_n, so the subtraction cannot wrap, whereas m_pos + n could for a huge
    // n. A failed read moves nothing, and it allocates nothing for a size the input does not hold.
    if (m_n - m_pos < n) return false;
    if (out) out->assign(reinterpret_cast<const char*>(m_p + m_pos), n);
    m_pos += n;
    return true;
  }
  // `bytes` may be at most 4, the width of the result. The bytes 0x90, 0x1F read with U(2) give
  // 0x1F90, or 8080.
  bool U(int bytes, uint32_t* v) {
    if (m_n - m_pos < static_cast<size_t>(bytes)) return false;
    *v = 0;
    for (int i = 0; i < bytes; ++i) *v |= static_cast<uint32_t>(m_p[m_pos + i]) << (8 * i);
    m_pos += static_cast<size_t>(bytes);
    return true;
  }
  bool AtEnd() const { return m_pos == m_n; }

 private:
  const uint8_t* m_p;
  size_t m_n;
  size_t m_pos = 0;
};

}  // namespace

int LiveObjects() {
  return g_liveObjects.load();
}

// `delta` is added as it is, so a negative value takes objects off the count.
void CountLiveObject(int delta) {
  g_liveObjects.fetch_add(delta);
}

// ---- configuration ----

int Config::SetValue(const char* section, const char* key, const char* value) {
  if (!section || !key) return -1;
  const std::string text = value ? value : "";
  m_values[{section, key}] = text;
  // The rows are a log of every setting made, while m_values keeps the last one. Setting the same
  // key to "1" and then "2" leaves two rows, but Get returns "2".
  m_rows += std::string(section) + "." + key + "=" + text + "\n";
  return 0;
}

// A missing key and an empty value look the same here; Has tells them apart.
std::string Config::Get(const std::string& section, const std::string& key) const {
  auto it = m_values.find({section, key});
  return it == m_values.end() ? std::string() : it->second;
}

bool Config::Has(const std::string& section, const std::string& key) const {
  return m_values.count({section, key}) != 0;
}

std::string Config::Rows() const {
  return m_rows;
}

// ---- fields and messages ----

int Field::GetInt(int index) {
  if (index != 0) return 0;
  if (kind == INT) return value;
  if (kind == TEXT) return atoi(bytes.c_str());
  return 0;
}

// The pointer leads into the field's own bytes and is good until the field is changed. An INT
// field has no bytes to show and gives null with length 0.
const void* Field::GetRawData(int* length, int index) {
  if (index != 0 || (kind != RAW && kind != TEXT)) {
    if (length) *length = 0;
    return nullptr;
  }
  if (length) *length = static_cast<int>(bytes.size());
  return bytes.data();
}

int Field::SetString(const char* text) {
  kind = TEXT;
  bytes = text ? text : "";
  return 0;
}

int Field::SetInt(int v) {
  kind = INT;
  value = v;
  bytes.clear();
  return 0;
}

int Field::SetRawData(const void* data, int length) {
  // Null data is accepted only with length 0, which stores an empty RAW value.
  if (length < 0 || (!data && length > 0)) return -1;
  kind = RAW;
  bytes.assign(static_cast<const char*>(data), static_cast<size_t>(length));
  return 0;
}

// Creates the field if the tag is new, so asking for a tag never means "absent" unless it is out
// of range. The range matches the two bytes a tag takes in Serialize. Adding other tags does not
// move the field, but PrepareRequest and a successful Parse invalidate the pointer.
IQ9Field* Message::GetItem(int tag) {
  if (tag < 0 || tag > 0xFFFF) return nullptr;
  return &m_fields[tag];
}

int Message::SetBuff(const void* buffer, int length) {
  if (!buffer || length <= 0) return -1;
  return Parse(buffer, static_cast<size_t>(length)) ? 0 : -1;
}

const void* Message::GetBuff(int* length) {
  // Kept in a member so that the returned pointer outlives the call; the next GetBuff replaces it.
  m_serialized = Serialize();
  if (length) *length = static_cast<int>(m_serialized.size());
  return m_serialized.data();
}

void Message::PrepareRequest(int packetType, int functionId) {
  m_fields.clear();
  m_nPacketType = packetType;
  m_fields[Q9_TAG_FUNCTION_ID].SetInt(functionId);
}

// The header takes 3 + 1 + 4 + 2 = 10 bytes, and each field adds 7 bytes plus its data. One INT
// field makes 21 bytes in total; a TEXT field "abc" would make 20.
std::string Message::Serialize() const {
  std::string out(kMessageMagic, sizeof kMessageMagic);
  PutU8(out, kMessageVersion);
  PutU32(out, static_cast<uint32_t>(m_nPacketType));
  size_t count = 0;
  // Fields that were created by GetItem but never set are skipped below, so they must not be
  // counted here either, or Parse would look for fields that are not there.
  for (const auto& entry : m_fields) count += entry.second.kind != Field::NONE ? 1 : 0;
  PutU16(out, static_cast<uint32_t>(count));
  for (const auto& [tag, field] : m_fields) {
    if (field.kind == Field::NONE) continue;
    PutU16(out, static_cast<uint32_t>(tag));
    PutU8(out, static_cast<uint32_t>(field.kind));
    if (field.kind == Field::INT) {
      PutU32(out, 4);
      PutU32(out, static_cast<uint32_t>(field.value));
    } else {
      PutU32(out, static_cast<uint32_t>(field.bytes.size()));
      out += field.bytes;
    }
  }
  return out;
}

bool Message::Parse(const void* data, size_t length) {
  Reader in(data, length);
  std::string magic;
  uint32_t version = 0, packetType = 0, count = 0;
  if (!in.Bytes(sizeof kMessageMagic, &magic) ||
      memcmp(magic.data(), kMessageMagic, sizeof kMessageMagic) != 0 || !in.U(1, &version) ||
      version != kMessageVersion || !in.U(4, &packetType) || !in.U(2, &count)) {
    return false;
  }
  // Filled on the side, so a message that fails halfway leaves the old fields and packet type as
  // they were.
  std::map<int, Field> fields;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t tag = 0, kind = 0, size = 0;
    if (!in.U(2, &tag) || !in.U(1, &kind) || !in.U(4, &size)) return false;
    Field field;
    if (kind == Field::INT) {
      uint32_t v = 0;
      if (size != 4 || !in.U(4, &v)) return false;
      field.SetInt(static_cast<int>(v));
    } else if (kind == Field::TEXT || kind == Field::RAW) {
      if (!in.Bytes(size, &field.bytes)) return false;
      field.kind = static_cast<Field::Kind>(kind);
    } else {
      return false;
    }
    // emplace does not overwrite, so a tag that occurs twice makes the whole message invalid.
    if (!fields.emplace(static_cast<int>(tag), field).second) return false;
  }
  // Bytes left after the counted fields are refused as well.
  if (!in.AtEnd()) return false;
  m_nPacketType = static_cast<int>(packetType);
  m_fields = std::move(fields);
  return true;
}

// ---- packer and unpacker ----

void Packer::BeginPack() {
  m_columns.clear();
  m_values.clear();
  m_packed.clear();
  m_bEnded = false;
}

int Packer::AddField(const char* name, char type, int width, int scale) {
  // Columns are fixed once the first value is in, because AddStr finds a value's column from the
  // number of values so far. The limits of 255 and 0xFFFF match the one-byte name length and the
  // two-byte column count in the pack.
  if (!name || strlen(name) > 255 || m_bEnded || !m_values.empty() || m_columns.size() >= 0xFFFF) return -1;
  m_columns.push_back(Column{name, type, width, scale});
  return 0;
}

int Packer::AddStr(const char* value) {
  if (m_columns.empty() || m_bEnded) return -1;
  std::string text = value ? value : "";
  // Values come row by row. With 3 columns and 7 values already stored, 7 % 3 = 1, so the next
  // belongs to the second column of the third row.
  const Column& column = m_columns[m_values.size() % m_columns.size()];
  // The width counts bytes: with 4, "abcdef" is stored as "abcd". A width of 0 or less sets no
  // limit.
  if (column.width > 0 && text.size() > static_cast<size_t>(column.width)) text.resize(column.width);
  m_values.push_back(std::move(text));
  return 0;
}

void Packer::EndPack() {
  // assign starts the buffer afresh, so a second EndPack gives the same bytes. One column "id"
  // with the value "42" takes 6 + 12 + 4 + 6 = 28 bytes.
  m_packed.assign(kPackMagic, sizeof kPackMagic);
  PutU8(m_packed, kPackVersion);
  PutU16(m_packed, static_cast<uint32_t>(m_columns.size()));
  for (const Column& c : m_columns) {
    PutU8(m_packed, static_cast<uint32_t>(c.name.size()));
    m_packed += c.name;
    PutU8(m_packed, static_cast<uint8_t>(c.type));
    PutU32(m_packed, static_cast<uint32_t>(c.width));
    PutU32(m_packed, static_cast<uint32_t>(c.scale));
  }
  PutU32(m_packed, static_cast<uint32_t>(m_values.size()));
  for (const std::string& v : m_values) {
    PutU32(m_packed, static_cast<uint32_t>(v.size()));
    m_packed += v;
  }
  m_bEnded = true;
}

// Null until EndPack has run. The pointer stays good until the next BeginPack or EndPack.
const void* Packer::GetPackBuf() {
  return m_bEnded ? m_packed.data() : nullptr;
}

int Packer::GetPackLen() {
  return m_bEnded ? static_cast<int>(m_packed.size()) : 0;
}

bool UnPacker::Parse(const void* data, size_t length) {
  if (!data) return false;
  Reader in(data, length);
  std::string magic;
  uint32_t version = 0, columns = 0, values = 0;
  if (!in.Bytes(sizeof kPackMagic, &magic) || memcmp(magic.data(), kPackMagic, sizeof kPackMagic) != 0 ||
      !in.U(1, &version) || version != kPackVersion || !in.U(2, &columns)) {
    return false;
  }
  std::vector<std::string> names;
  for (uint32_t i = 0; i < columns; ++i) {
    uint32_t nameLength = 0, type = 0, width = 0, scale = 0;
    std::string name;
    if (!in.U(1, &nameLength) || !in.Bytes(nameLength, &name) || !in.U(1, &type) || !in.U(4, &width) ||
        !in.U(4, &scale)) {
      return false;
    }
    // Only the name is kept; type, width and scale are read to get past them to the next column.
    names.push_back(std::move(name));
  }
  if (!in.U(4, &values)) return false;
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < values; ++i) {
    uint32_t size = 0;
    std::string text;
    if (!in.U(4, &size) || !in.Bytes(size, &text)) return false;
    texts.push_back(std::move(text));
  }
  // Values without columns are refused, since they could not be assigned to a row or a name. A
  // pack with neither is valid.
  if (!in.AtEnd() || (names.empty() && !texts.empty())) return false;
  m_columns = std::move(names);
  m_values = std::move(texts);
  return true;
}

}  // namespace qx::q9
