/*
 * Stores numbers and texts alike as text in one map and parses them on each read, so a value set
 * by SetDouble can also be read as text or as its integer part.
 */
#include "libs/linkage/qx_param.h"

#include "libs/linkage/param_text.h"

std::string CQXParam::GetString(const std::string& key, const std::string& defaultText) {
  auto found = m_map.find(key);
  return found == m_map.end() ? defaultText : found->second;
}

int CQXParam::GetInt(const std::string& key, int defaultValue) {
  auto found = m_map.find(key);
  // An empty text is a present value for GetString but gives the default here.
  if (found == m_map.end() || found->second.empty()) return defaultValue;
  return qx::ParamTextToLong(found->second);
}

double CQXParam::GetDouble(const std::string& key, double defaultValue) {
  auto found = m_map.find(key);
  if (found == m_map.end() || found->second.empty()) return defaultValue;
  return qx::ParamTextToDouble(found->second);
}

void CQXParam::SetInt(const std::string& key, int value) {
  m_map[key] = qx::ParamTextFromInt(value);
}

void CQXParam::SetDouble(const std::string& key, double value) {
  m_map[key] = qx::ParamTextFromDouble(value);
}
