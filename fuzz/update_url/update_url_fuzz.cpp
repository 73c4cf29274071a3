// Server addresses and reply header lines as the updater takes them: which
// addresses it may reach, and what of them and of the headers its log shows.
//
// Input: a flag byte (bit 0: plain http allowed), then the address; after
// the first line feed, a header line.

#include <string>

#include "fuzz/fuzz_support.h"
#include "modules/updater/connection.h"

namespace {

bool HasSecretName(const std::string& line) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  std::string name = line.substr(0, colon);
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"cookie", "auth", "token", "pass", "secret", "session", "key", "credential"}) {
    if (name.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::FuzzInput input(data, size);
  const bool allowPlain = input.Byte() & 1;
  const std::string rest = input.Rest();
  const size_t lf = rest.find('\n');
  const std::string url = rest.substr(0, lf);
  const std::string header = lf == std::string::npos ? std::string() : rest.substr(lf + 1);

  const bool allowed = qx::IsUpdateUrlAllowed(url, allowPlain);
  const std::string scheme = qx::UrlScheme(url);
  QX_FUZZ_CHECK(!allowed || scheme == "https" || scheme == "http", "another scheme allowed: " + url);
  QX_FUZZ_CHECK(!allowed || scheme == "https" || (allowPlain && qx::IsLoopbackHost(qx::UrlHost(url))),
                "plain http allowed to another host: " + url);

  const std::string redacted = qx::RedactUrl(url);
  QX_FUZZ_CHECK(redacted.find('?') == std::string::npos || redacted.find("?<hidden>") != std::string::npos,
                "a query reaches the log: " + redacted);
  QX_FUZZ_CHECK(qx::RedactUrl(redacted) == redacted, "redaction leaves something to redact: " + redacted);

  const std::string shown = qx::RedactHeaderLine(header);
  if (HasSecretName(header)) {
    QX_FUZZ_CHECK(shown == header.substr(0, header.find(':')) + ": <hidden>",
                  "a secret header's value reaches the log: " + shown);
  } else {
    QX_FUZZ_CHECK(shown == header, "an ordinary header changed: " + shown);
  }
  return 0;
}
