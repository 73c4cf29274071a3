/*
 * Keeps parameters as text in one sorted map: a typed setter formats its number, and a typed
 * getter parses the text again on each read. Enumeration uses the same map by index, from
 * GetStartPosition through repeated GetNextAssoc calls until the position is null.
 */
#include "libs/linkage/draw_base_param.h"

#include <cstdint>
#include <iterator>

#include "libs/linkage/param_text.h"

std::string CDrawBaseParam::GetString(const std::string& key, const std::string& defaultText) {
  auto found = m_map.find(key);
  return found == m_map.end() ? defaultText : found->second;
}

BOOL CDrawBaseParam::SetString(const std::string& key, const std::string& text) {
  m_map[key] = text;
  return TRUE;
}

int CDrawBaseParam::GetInt(const std::string& key, int defaultValue) {
  auto found = m_map.find(key);
  // An empty text counts as no number and gives the default, while "abc" is parsed and gives 0.
  if (found == m_map.end() || found->second.empty()) return defaultValue;
  return qx::ParamTextToLong(found->second);
}

BOOL CDrawBaseParam::SetInt(const std::string& key, int value) {
  m_map[key] = qx::ParamTextFromInt(value);
  return TRUE;
}

double CDrawBaseParam::GetDouble(const std::string& key, double defaultValue) {
  auto found = m_map.find(key);
  if (found == m_map.end() || found->second.empty()) return defaultValue;
  return qx::ParamTextToDouble(found->second);
}

BOOL CDrawBaseParam::SetDouble(const std::string& key, double value) {
  m_map[key] = qx::ParamTextFromDouble(value);
  return TRUE;
}

// A position is the 1-based index of the entry it names, as a pointer value;
// it never points anywhere.
POSITION CDrawBaseParam::GetStartPosition() {
  return m_map.empty() ? nullptr : reinterpret_cast<POSITION>(uintptr_t{1});
}

void CDrawBaseParam::GetNextAssoc(POSITION& position, std::string& key, std::string& value) {
  const uintptr_t n = reinterpret_cast<uintptr_t>(position);
  if (n < 1 || n > m_map.size()) {
    position = nullptr;
    return;
  }
  // Counted from the first entry on each call, so a key inserted during an enumeration, sorting
  // before the current one, makes that entry come up twice.
  auto entry = std::next(m_map.begin(), static_cast<std::ptrdiff_t>(n - 1));
  key = entry->first;
  value = entry->second;
  position = n < m_map.size() ? reinterpret_cast<POSITION>(n + 1) : nullptr;
}
