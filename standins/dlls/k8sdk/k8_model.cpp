/*
 * Builds, reads and stores the data objects that the quote SDK hands out, and turns messages into
 * bytes and back. A message writes its function id, then its header record and an optional body.
 * Records write their fields and then their groups, whose entries are records again, so writing
 * and parsing both recurse. Parsing walks one shared position through the buffer, and each step
 * checks the remaining size before it reads. Session options sit apart from this: their setters
 * keep the values and also log each call as text.
 */
#include "standins/dlls/k8sdk/k8_model.h"

#include <cstdlib>
#include <cstring>

namespace qx::k8 {

namespace {

// Changed by the constructor and destructor of Counted, so it counts messages, login results and
// session options, but not the records, groups and fields inside them. Atomic because references
// may be dropped on different threads.
std::atomic<int> g_liveObjects{0};

// Low byte first: 0x1234 goes out as 34 12.
void PutU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The three readers need pos <= in.size(), since the unsigned subtraction would wrap otherwise. On
// failure they return false and leave pos where it was.
bool GetU8(const std::string& in, size_t& pos, uint8_t& v) {
  if (in.size() - pos < 1) return false;
  v = static_cast<uint8_t>(in[pos++]);
  return true;
}

bool GetU16(const std::string& in, size_t& pos, uint16_t& v) {
  if (in.size() - pos < 2) return false;
  // Going through uint8_t stops a signed char from spreading its sign bit: FF 01 reads as 0x01FF.
  v = static_cast<uint16_t>(static_cast<uint8_t>(in[pos]) | (static_cast<uint8_t>(in[pos + 1]) << 8));
  pos += 2;
  return true;
}

bool GetU32(const std::string& in, size_t& pos, uint32_t& v) {
  if (in.size() - pos < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(in[pos + i])) << (8 * i);
  pos += 4;
  return true;
}

}  // namespace

int LiveObjects() {
  return g_liveObjects.load();
}

void CountLiveObject(int delta) {
  g_liveObjects.fetch_add(delta);
}

// ---- fields ----

int Field::GetInt() {
  if (kind == INT && bytes.size() == 4) {
    uint32_t v = 0;
    size_t pos = 0;
    GetU32(bytes, pos, v);
    return static_cast<int>(v);
  }
  // Text is read up to the first character that is not part of a number, so "12ab" gives 12 and
  // "ab" gives 0. Raw and unset fields give 0.
  if (kind == TEXT) return static_cast<int>(strtol(bytes.c_str(), nullptr, 10));
  return 0;
}

// The pointer leads into the field's own bytes and holds only until the field is set again or
// destroyed. An empty field gives null and length 0.
const void* Field::GetRaw(int* length) {
  if (length) *length = static_cast<int>(bytes.size());
  return bytes.empty() ? nullptr : bytes.data();
}

const char* Field::GetString() {
  // The text is kept in m_shown so that the returned pointer outlives this call; the next
  // GetString on the same field replaces it. Going through c_str() cuts text and raw bytes at
  // their first zero byte.
  m_shown = kind == INT ? std::to_string(GetInt()) : std::string(bytes.c_str());
  return m_shown.c_str();
}

void Field::SetInt(int value) {
  kind = INT;
  bytes.clear();
  // Negative values survive the round trip: -1 is stored as FF FF FF FF and GetInt casts it back
  // to -1.
  PutU32(bytes, static_cast<uint32_t>(value));
}

void Field::SetRaw(const void* data, int length) {
  kind = RAW;
  // Null data or a length of zero or less leaves an empty field that still has kind RAW.
  bytes.assign(static_cast<const char*>(data), data && length > 0 ? static_cast<size_t>(length) : 0);
}

void Field::SetString(const char* text) {
  kind = TEXT;
  bytes = text ? text : "";
}

// ---- records and groups ----

Record::Record() = default;
Record::~Record() = default;

IK8Field* Record::Field(int tag) {
  // A missing tag is created here with kind NONE, after which HasField is true for it. To tell
  // absent from empty, ask HasField first. Map nodes don't move, so the pointer stays good while
  // the record lives.
  return &m_fields[tag];
}

IK8Group* Record::Group(int tag) {
  auto it = m_groups.find(tag);
  return it == m_groups.end() ? nullptr : it->second.get();
}

// Returns the existing group when the tag is already there, so repeated calls add entries to the
// same group.
IK8Group* Record::AddGroup(int tag) {
  std::unique_ptr<k8::Group>& group = m_groups[tag];
  if (!group) group = std::make_unique<k8::Group>();
  return group.get();
}

// A record with only field 13 set to int 1 takes 17 bytes: 01 00, tag 0D 00 00 00, kind 01, length
// 04 00 00 00, value 01 00 00 00, then group count 00 00.
void Record::Serialize(std::string& out) const {
  PutU16(out, static_cast<uint16_t>(m_fields.size()));
  for (const auto& [tag, field] : m_fields) {
    PutU32(out, static_cast<uint32_t>(tag));
    out.push_back(static_cast<char>(field.kind));
    PutU32(out, static_cast<uint32_t>(field.bytes.size()));
    out += field.bytes;
  }
  PutU16(out, static_cast<uint16_t>(m_groups.size()));
  for (const auto& [tag, group] : m_groups) {
    PutU32(out, static_cast<uint32_t>(tag));
    PutU32(out, static_cast<uint32_t>(group->m_entries.size()));
    for (const auto& entry : group->m_entries) entry->Serialize(out);
  }
}

bool Record::Parse(const std::string& data, size_t& pos, int depth) {
  // Bounds the recursion on input that nests too deep. Header and body start at depth 1, so
  // entries may go down to depth 4 and a record at depth 5 is refused.
  if (depth > kMaxDepth) return false;
  uint16_t fields = 0;
  if (!GetU16(data, pos, fields)) return false;
  for (uint16_t i = 0; i < fields; ++i) {
    uint32_t tag = 0, length = 0;
    uint8_t kind = 0;
    if (!GetU32(data, pos, tag) || !GetU8(data, pos, kind) || !GetU32(data, pos, length)) return false;
    // The length is compared with what is left rather than added to pos, so a huge length cannot
    // overflow the check.
    if (kind < k8::Field::INT || kind > k8::Field::RAW || data.size() - pos < length) return false;
    if (kind == k8::Field::INT && length != 4) return false;
    // A tag that comes twice keeps its last value, while a repeated group tag appends its entries
    // to the first.
    k8::Field& field = m_fields[static_cast<int>(tag)];
    field.kind = static_cast<k8::Field::Kind>(kind);
    field.bytes.assign(data, pos, length);
    pos += length;
  }
  uint16_t groups = 0;
  if (!GetU16(data, pos, groups)) return false;
  for (uint16_t i = 0; i < groups; ++i) {
    uint32_t tag = 0, count = 0;
    if (!GetU32(data, pos, tag) || !GetU32(data, pos, count)) return false;
    // Every entry takes at least four bytes: a count that the rest cannot hold is a lie.
    if (count > (data.size() - pos) / 4) return false;
    auto* group = static_cast<k8::Group*>(AddGroup(static_cast<int>(tag)));
    for (uint32_t n = 0; n < count; ++n) {
      auto entry = std::make_unique<Record>();
      // A failure leaves this record partly filled; Message::Parse then drops the whole message.
      if (!entry->Parse(data, pos, depth + 1)) return false;
      group->m_entries.push_back(std::move(entry));
    }
  }
  return true;
}

IK8Record* Group::Entry(int index) {
  if (index < 0 || index >= Count()) return nullptr;
  return m_entries[static_cast<size_t>(index)].get();
}

// The vector holds pointers to entries, so a returned entry stays valid when later ones are added.
IK8Record* Group::AddEntry() {
  m_entries.push_back(std::make_unique<Record>());
  return m_entries.back().get();
}

// ---- messages ----

Message::Message(int functionId, bool withBody)
    : m_nFunctionId(functionId), m_body(withBody ? std::make_unique<Record>() : nullptr) {}

std::string Message::Serialize() const {
  std::string out = "K8M";
  out.push_back(1);
  PutU32(out, static_cast<uint32_t>(m_nFunctionId));
  m_header.Serialize(out);
  out.push_back(m_body ? 1 : 0);
  if (m_body) m_body->Serialize(out);
  return out;
}

// The caller gets the message's one reference and must release it.
Message* Message::Parse(const std::string& data) {
  if (data.size() < 4 || data.compare(0, 3, "K8M") != 0 || data[3] != 1) return nullptr;
  size_t pos = 4;
  uint32_t function = 0;
  uint8_t hasBody = 0;
  if (!GetU32(data, pos, function)) return nullptr;
  // Made without a body, because the flag for it comes only after the header.
  auto* message = new Message(static_cast<int>(function), false);
  bool ok = message->m_header.Parse(data, pos, 1) && GetU8(data, pos, hasBody) && hasBody <= 1;
  if (ok && hasBody) {
    message->m_body = std::make_unique<Record>();
    ok = message->m_body->Parse(data, pos, 1);
  }
  if (!ok || pos != data.size()) {
    message->Release();
    return nullptr;
  }
  return message;
}

// ---- options ----

void SessionOptions::SetConnectAttempts(int value) {
  attempts = value;
  calls += "SetConnectAttempts(" + std::to_string(value) + ")\n";
}

void SessionOptions::SetServerAddress(const char* address, int index) {
  if (index >= 0 && index < 64) {
    // Grows the list on demand, so address and port of an index can be set in either order. Index
    // 2 on an empty list makes three entries, the first two with no host and port 0.
    if (servers.size() <= static_cast<size_t>(index)) servers.resize(static_cast<size_t>(index) + 1);
    servers[static_cast<size_t>(index)].host = address ? address : "";
  }
  // The call is logged even when the index is outside 0 to 63 and nothing was stored.
  calls += std::string("SetServerAddress(") + (address ? address : "") + "," + std::to_string(index) + ")\n";
}

void SessionOptions::SetServerPort(int port, int index) {
  if (index >= 0 && index < 64) {
    if (servers.size() <= static_cast<size_t>(index)) servers.resize(static_cast<size_t>(index) + 1);
    servers[static_cast<size_t>(index)].port = port;
  }
  calls += "SetServerPort(" + std::to_string(port) + "," + std::to_string(index) + ")\n";
}

void SessionOptions::SetAutoReconnect(int on) {
  autoReconnect = on != 0;
  calls += "SetAutoReconnect(" + std::to_string(on) + ")\n";
}

}  // namespace qx::k8
