#pragma once
// The pages allowed to ask for sensitive information: origins "https://host"
// or "https://host:port" (host letters in any case; no port means 443).
// An address matches when its scheme is https and its host and port equal
// an entry's.

#include <string>
#include <vector>

#include "libs/platform/sync.h"

namespace qx {

class COriginAllowList {
 public:
  // Replaces the list; entries that are not https origins are left out.
  // Returns the number kept.
  size_t Set(const std::vector<std::string>& origins);
  // Reads the values of section [TrustedOrigins] of an INI file.
  size_t Load(const std::string& iniPath);
  bool Allows(const std::string& url);

  struct Origin {
    std::string host;  // lower case
    int port = 443;
    bool operator==(const Origin&) const = default;
  };
  // The https origin of an address, or false.
  static bool ParseHttpsOrigin(const std::string& url, Origin& out);

 private:
  CriticalSection m_lock;
  std::vector<Origin> m_origins;  // guarded by m_lock
};

}  // namespace qx
