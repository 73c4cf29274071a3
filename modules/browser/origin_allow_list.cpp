/*
 * Decides whether a URL belongs to a configured set of https origins. Configured entries and
 * tested URLs pass through the same parser, which reduces them to a lower-case host and a port, so
 * path, query and letter case play no part in the match. Load reads entries from an ini file and
 * hands them to Set, which replaces the whole list.
 */
#include "modules/browser/origin_allow_list.h"

#include <algorithm>
#include <cctype>

#include "libs/platform/ini.h"

namespace qx {

bool COriginAllowList::ParseHttpsOrigin(const std::string& url, Origin& out) {
  static const char kScheme[] = "https://";
  const size_t schemeLen = sizeof kScheme - 1;
  if (url.size() <= schemeLen) return false;
  for (size_t i = 0; i < schemeLen; ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  const size_t end = url.find_first_of("/?#", schemeLen);
  std::string authority =
      url.substr(schemeLen, end == std::string::npos ? std::string::npos : end - schemeLen);
  // Credentials in the address ("https://a@b") name a different host than
  // they seem to; such addresses never match.
  if (authority.empty() || authority.find('@') != std::string::npos) return false;
  Origin origin;
  std::string host = authority;
  const size_t colon = authority.rfind(':');
  // In a bracketed address such as "[::1]" the last colon lies before the "]", so it is not taken
  // for a port separator.
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    host = authority.substr(0, colon);
    const std::string port = authority.substr(colon + 1);
    // Five digits at most keep stoi within int; 99999 gets through here and fails the range test
    // below.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return false;
    origin.port = std::stoi(port);
    if (origin.port < 1 || origin.port > 65535) return false;
  }
  if (host.empty()) return false;
  for (char& c : host) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '.' || c == '-' || c == '[' || c == ']' || c == ':')) return false;
    c = static_cast<char>(std::tolower(u));
  }
  origin.host = host;
  // `out` is written only on success; a refused URL leaves it unchanged.
  out = origin;
  return true;
}

size_t COriginAllowList::Set(const std::vector<std::string>& origins) {
  std::vector<Origin> parsed;
  for (const std::string& text : origins) {
    Origin o;
    // Entries that do not parse are dropped, so the returned count can be lower than the number
    // given; duplicates are counted.
    if (ParseHttpsOrigin(text, o)) parsed.push_back(o);
  }
  CsLock lock(m_lock);
  m_origins = std::move(parsed);
  return m_origins.size();
}

size_t COriginAllowList::Load(const std::string& iniPath) {
  std::vector<char> keys(32768);
  // With a null key name the call returns the section's key names, each ended by a NUL. Keys "a"
  // and "bc" give n = 5, and i steps 0, 2, 5. A missing file or section gives 0, which leaves the
  // list empty and nothing allowed.
  DWORD n = GetPrivateProfileStringA("TrustedOrigins", nullptr, "", keys.data(),
                                     static_cast<DWORD>(keys.size()), iniPath.c_str());
  std::vector<std::string> values;
  for (DWORD i = 0; i < n && keys[i];) {
    std::string key(keys.data() + i);
    i += static_cast<DWORD>(key.size()) + 1;
    char value[2048];
    GetPrivateProfileStringA("TrustedOrigins", key.c_str(), "", value, sizeof value, iniPath.c_str());
    values.emplace_back(value);
  }
  return Set(values);
}

bool COriginAllowList::Allows(const std::string& url) {
  Origin o;
  if (!ParseHttpsOrigin(url, o)) return false;
  CsLock lock(m_lock);
  return std::find(m_origins.begin(), m_origins.end(), o) != m_origins.end();
}

}  // namespace qx
