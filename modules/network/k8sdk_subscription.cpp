/*
 * Merges the wishes of several subscribers into the single subscription request the server sees.
 * Apply reads the mode and the codes of one subscriber's request, updates the registry through Add
 * and Remove, and writes the outcome into a newly created message, leaving the request itself
 * unchanged. m_codes gives the order and m_entries the details; both use the key from K8CodeKey
 * and have to change together, because the message builders look up every key of m_codes with
 * at(), which throws when the key is missing.
 */
#include "modules/network/k8sdk_subscription.h"

#include <algorithm>
#include <cstring>

bool IsK8SubscriptionFunction(int functionId) {
  return functionId == 4001 || functionId == 4003 || functionId == 4005;
}

int K8SubscriptionOfPush(int functionId) {
  switch (functionId) {
    case 3001:
      return 4001;
    case 3003:
      return 4002;
    case 3004:
      return 4003;
    case 3006:
      return 4005;
    case 20004:
      return 0;
    default:
      return functionId;
  }
}

// Stores the id lowest byte first whatever the machine's byte order: 258 (0x0102) becomes 02 01 00
// 00. GetK8RequestId depends on this order. The unsigned cast gives negative ids a well-defined
// shift.
void SetK8RequestId(IK8Message* message, int requestId) {
  unsigned char bytes[4];
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<unsigned char>((static_cast<uint32_t>(requestId) >> (8 * i)) & 0xFF);
  message->Header()->Field(K8_HEADER_REQUEST_ID)->SetRaw(bytes, 4);
}

// A raw value that is not exactly 4 bytes long counts as no id. Since 0 also means "none", a
// stored id of 0 cannot be told from a missing one.
int GetK8RequestId(IK8Message* message) {
  IK8Record* header = message ? message->Header() : nullptr;
  if (!header || !header->HasField(K8_HEADER_REQUEST_ID)) return 0;
  int length = 0;
  const auto* raw = static_cast<const unsigned char*>(header->Field(K8_HEADER_REQUEST_ID)->GetRaw(&length));
  if (!raw || length != 4) return 0;
  uint32_t value = 0;
  // Widened before the shift: a byte of 0x80 or more, promoted to int and shifted by 24, would run
  // into the sign bit.
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(raw[i]) << (8 * i);
  return static_cast<int>(value);
}

namespace {

// The caller owns the reference returned. A message without a body is released here, so on NULL
// there is nothing to clean up.
IK8Message* NewRequest(IK8Session* session, int functionId, int requestId, int mode) {
  IK8Message* message = session->CreateMessage(3, functionId, 0);
  if (!message) return nullptr;
  if (!message->Body()) {
    message->Release();
    return nullptr;
  }
  SetK8RequestId(message, requestId);
  message->Body()->Field(K8_FIELD_SUBSCRIBE_MODE)->SetInt(mode);
  // Added before any code is known, so that a request which ends up with no codes still has the
  // group.
  message->Body()->AddGroup(K8_GROUP_CODES);
  return message;
}

void AppendCode(IK8Message* message, const std::string& code, const std::string& extra) {
  IK8Record* record = message->Body()->AddGroup(K8_GROUP_CODES)->AddEntry();
  record->Field(K8_FIELD_CODE)->SetString(code.c_str());
  record->Field(K8_FIELD_CODE_EXTRA)->SetString(extra.c_str());
}

}  // namespace

// "00700" gives "700", "000" gives "0", and "0070A" stays as it is because of the letter. The test
// for empty comes first since all_of is true for an empty text, which would otherwise turn into
// "0".
std::string K8CodeKey(const std::string& code) {
  if (code.empty() || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return code;
  }
  const size_t first = code.find_first_not_of('0');
  return first == std::string::npos ? "0" : code.substr(first);
}

// Adding "700" after "00700" joins the existing entry, which keeps the text "00700" for later
// requests. A sink already listed is not added again, so a single Remove is enough to take it out.
void CK8SubscriptionRegistry::Add(const std::string& code, const std::string& extra, IK8DataSink* sink) {
  const std::string key = K8CodeKey(code);
  auto it = m_entries.find(key);
  if (it == m_entries.end()) {
    m_codes.push_back(key);
    it = m_entries.emplace(key, Entry{{}, code, extra}).first;
  }
  std::vector<IK8DataSink*>& sinks = it->second.sinks;
  if (std::find(sinks.begin(), sinks.end(), sink) == sinks.end()) sinks.push_back(sink);
}

// False covers three cases: the code is unknown, the sink did not hold it, or other sinks still
// want it. Only when the last sink goes is the key erased, from both containers.
bool CK8SubscriptionRegistry::Remove(const std::string& code, IK8DataSink* sink) {
  const std::string key = K8CodeKey(code);
  auto it = m_entries.find(key);
  if (it == m_entries.end()) return false;
  std::vector<IK8DataSink*>& sinks = it->second.sinks;
  auto pos = std::find(sinks.begin(), sinks.end(), sink);
  if (pos == sinks.end()) return false;
  sinks.erase(pos);
  if (!sinks.empty()) return false;
  m_entries.erase(it);
  m_codes.erase(std::remove(m_codes.begin(), m_codes.end(), key), m_codes.end());
  return true;
}

void CK8SubscriptionRegistry::RemoveSubscriber(IK8DataSink* sink) {
  // Iterates over a copy because Remove erases from m_codes, which would invalidate the loop's
  // iterators. Passing keys is fine: K8CodeKey leaves a key unchanged.
  const std::vector<std::string> codes = m_codes;
  for (const std::string& code : codes) Remove(code, sink);
}

bool CK8SubscriptionRegistry::IsSubscribed(const std::string& code, IK8DataSink* sink) const {
  auto it = m_entries.find(K8CodeKey(code));
  if (it == m_entries.end()) return false;
  const std::vector<IK8DataSink*>& sinks = it->second.sinks;
  return std::find(sinks.begin(), sinks.end(), sink) != sinks.end();
}

IK8Message* CK8SubscriptionRegistry::BuildReplace(IK8Session* session, int functionId, int requestId) const {
  if (m_codes.empty()) return nullptr;
  IK8Message* message = NewRequest(session, functionId, requestId, K8_SUBSCRIBE_REPLACE);
  if (!message) return nullptr;
  for (const std::string& code : m_codes) {
    const Entry& entry = m_entries.at(code);
    AppendCode(message, entry.codeText, entry.extraText);
  }
  return message;
}

// Example: A holds 700 and 5, B holds 5, and A sends a replace naming only 9. A is removed
// everywhere, which drops 700 but leaves 5 to B; then 9 is added, and the request built carries 5
// and 9.
IK8Message* CK8SubscriptionRegistry::Apply(IK8Session* session, IK8Message* request, int functionId,
                                           int requestId, IK8DataSink* sink) {
  IK8Record* body = request->Body();
  if (!body) return nullptr;
  const int mode = body->Field(K8_FIELD_SUBSCRIBE_MODE)->GetInt();
  IK8Group* group = body->Group(K8_GROUP_CODES);
  if (mode == K8_SUBSCRIBE_REPLACE || mode == K8_SUBSCRIBE_ADD) {
    // Must run before the new codes are added, or it would wipe them too. An add skips this step
    // and so keeps the sink's earlier codes.
    if (mode == K8_SUBSCRIBE_REPLACE) RemoveSubscriber(sink);
    for (int i = 0; group && i < group->Count(); ++i) {
      IK8Record* record = group->Entry(i);
      const std::string code = record->Field(K8_FIELD_CODE)->GetString();
      if (code.empty()) continue;
      Add(code, record->Field(K8_FIELD_CODE_EXTRA)->GetString(), sink);
    }
    // Always the whole union as a replace, also when this request named
    // nothing: the server must not lose the other subscribers' codes.
    IK8Message* replace = NewRequest(session, functionId, requestId, K8_SUBSCRIBE_REPLACE);
    if (!replace) return nullptr;
    for (const std::string& code : m_codes) {
      const Entry& entry = m_entries.at(code);
      AppendCode(replace, entry.codeText, entry.extraText);
    }
    return replace;
  }
  // A cancel without codes cancels nothing of anyone's: sent as it is.
  if (!group) return nullptr;
  IK8Message* cancel = NewRequest(session, functionId, requestId, K8_SUBSCRIBE_CANCEL);
  if (!cancel) return nullptr;
  for (int i = 0; i < group->Count(); ++i) {
    IK8Record* record = group->Entry(i);
    const std::string code = record->Field(K8_FIELD_CODE)->GetString();
    // A code that another sink still holds, or that this sink never had, is left out of the
    // cancel, so the server goes on delivering it to the others.
    if (Remove(code, sink)) AppendCode(cancel, code, record->Field(K8_FIELD_CODE_EXTRA)->GetString());
  }
  return cancel;
}
