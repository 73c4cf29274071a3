/*
 * Holds the values of a linkage message in one map, each tagged with the kind it was set as.
 * Setters build a fresh Value and move it over the key's old one, so nothing of an earlier kind
 * remains. Getters look the key up with Find and convert only from text; other mismatches give
 * zero, an empty text or null. Stamp sets the id, flag and sender apart from the values, and Clone
 * copies both parts.
 */
#include "libs/linkage/linkage_param.h"

#include <iterator>

#include "libs/linkage/param_text.h"

ILinkageParam* CLinkageParam::Clone() {
  auto* copy = new CLinkageParam;
  CopyTo(copy);
  return copy;
}

void CLinkageParam::CopyTo(CLinkageParam* copy) const {
  copy->m_nMsgId = m_nMsgId;
  copy->m_nPostFlag = m_nPostFlag;
  copy->m_nReserved = m_nReserved;
  copy->m_strSender = m_strSender;
  copy->m_nReserved2 = m_nReserved2;
  // Copying a Value copies its text and byte vector too, so the copy stays valid after the source
  // is gone.
  for (const auto& [key, value] : m_values) {
    if (!key.empty()) copy->m_values[key] = value;
  }
}

const CLinkageParam::Value* CLinkageParam::Find(const std::string& key) const {
  auto found = m_values.find(key);
  return found == m_values.end() ? nullptr : &found->second;
}

std::string CLinkageParam::GetString(const std::string& key) {
  const Value* value = Find(key);
  return value && value->kind == LINKAGE_VALUE_STRING ? value->text : std::string();
}

LONG CLinkageParam::GetLong(const std::string& key) {
  const Value* value = Find(key);
  if (!value) return 0;
  if (value->kind == LINKAGE_VALUE_LONG) return value->longValue;
  // Only the leading integer counts, so the text "3.5" gives 3; a value set as a double gives 0
  // below.
  if (value->kind == LINKAGE_VALUE_STRING) return qx::ParamTextToLong(value->text);
  return 0;
}

double CLinkageParam::GetDouble(const std::string& key) {
  const Value* value = Find(key);
  if (!value) return 0.0;
  if (value->kind == LINKAGE_VALUE_DOUBLE) return value->doubleValue;
  if (value->kind == LINKAGE_VALUE_STRING) return qx::ParamTextToDouble(value->text);
  return 0.0;
}

void CLinkageParam::GetNextItem(int* position, std::string* key, std::string* value) {
  if (!position) return;
  const int count = static_cast<int>(m_values.size());
  // A walk starts at -1 and ends when 0 comes back: with two entries the position goes -1, 2, 0.
  int n = *position == -1 ? 1 : *position;
  if (count == 0 || n < 1 || n > count) {
    *position = 0;
    // Only an empty map clears the outputs; a position out of range leaves them as they were.
    if (count == 0) {
      if (key) key->clear();
      if (value) value->clear();
    }
    return;
  }
  auto entry = std::next(m_values.begin(), n - 1);
  if (key) *key = entry->first;
  if (value) *value = entry->second.kind == LINKAGE_VALUE_STRING ? entry->second.text : std::string();
  *position = n + 1 <= count ? n + 1 : 0;
}

int CLinkageParam::SetBinary(const std::string& key, const void* data, int length) {
  // Checked before the map is touched, so a refused call keeps the key's old value. Success
  // returns the number of entries, not the length.
  if (length < 0 || (length > 0 && !data)) return -1;
  Value value;
  value.kind = LINKAGE_VALUE_BINARY;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (length > 0) value.bytes.assign(bytes, bytes + length);
  m_values[key] = std::move(value);
  return static_cast<int>(m_values.size());
}

void CLinkageParam::SetValue(const std::string& key, const std::string& text) {
  Value value;
  value.kind = LINKAGE_VALUE_STRING;
  value.text = text;
  m_values[key] = std::move(value);
}

// The pointer leads into the stored entry and is valid only until the key is set again or the
// object is destroyed.
const void* CLinkageParam::GetBinary(const std::string& key, int* length) {
  const Value* value = Find(key);
  if (!value || value->kind != LINKAGE_VALUE_BINARY) return nullptr;
  if (length) *length = static_cast<int>(value->bytes.size());
  // A binary value without bytes has no array.
  return value->bytes.empty() ? nullptr : value->bytes.data();
}

void CLinkageParam::Stamp(int msgId, int postFlag, const std::string& sender) {
  m_nMsgId = msgId;
  m_nPostFlag = postFlag;
  m_strSender = sender;
}

void CLinkageParam::SetLongValue(const std::string& key, LONG longValue) {
  Value value;
  value.kind = LINKAGE_VALUE_LONG;
  value.longValue = longValue;
  m_values[key] = std::move(value);
}

void CLinkageParam::SetDoubleValue(const std::string& key, double doubleValue) {
  Value value;
  value.kind = LINKAGE_VALUE_DOUBLE;
  value.doubleValue = doubleValue;
  m_values[key] = std::move(value);
}

LinkageValueKind CLinkageParam::GetKind(const std::string& key) const {
  const Value* value = Find(key);
  return value ? value->kind : LINKAGE_VALUE_EMPTY;
}
