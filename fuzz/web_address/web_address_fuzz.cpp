// Web addresses from configuration, layouts and pages: the check of what may
// go to the desktop's opener, the https origin of an address, and the web
// button's address building.
// - An accepted address is http or https with a host, holds no blank,
//   control byte, quote or backslash, and splits back from the opener's
//   command line as exactly one argument.
// - An https origin that parses prints as "https://host:port", which parses
//   to the same origin; no address with credentials parses.
// - Percent-encoding leaves only unreserved bytes and escapes, and decodes
//   back to the text; a non-empty one substituted into an accepted address
//   keeps it accepted.
// - A web button keeps its address (and the panel after a byte 1 for a
//   page of the trading pane).
//
// Input: the button's type, option and panel (each a length byte and its
// bytes), then the address.

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "libs/platform/process.h"
#include "libs/platform/web_address.h"
#include "modules/browser/origin_allow_list.h"
#include "modules/diagram/mainview/main_view_rules.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsUnreserved(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void CheckWebAddress(const std::string& url) {
  if (!qx::IsWebAddress(url)) return;
  const std::string lower = Lower(url.substr(0, 8));
  const size_t host = lower.starts_with("http://") ? 7 : 8;
  QX_FUZZ_CHECK(lower.starts_with("http://") || lower.starts_with("https://"), url);
  QX_FUZZ_CHECK(url.size() > host && url[host] != '/' && url[host] != '?' && url[host] != '#', url);
  for (unsigned char c : url) QX_FUZZ_CHECK(c > 0x20 && c != 0x7F && c != '"' && c != '\\', url);
  const std::vector<std::string> args = qx::SplitCommandLine("xdg-open " + url);
  QX_FUZZ_CHECK(args.size() == 2 && args[0] == "xdg-open" && args[1] == url, "the opener's argument differs");
}

void CheckOrigin(const std::string& url) {
  qx::COriginAllowList::Origin origin;
  origin.host = "left";
  if (!qx::COriginAllowList::ParseHttpsOrigin(url, origin)) {
    QX_FUZZ_CHECK(origin.host == "left" && origin.port == 443, "a refused address changed the origin");
    return;
  }
  QX_FUZZ_CHECK(Lower(url.substr(0, 8)) == "https://", url);
  QX_FUZZ_CHECK(!origin.host.empty() && origin.host == Lower(origin.host), origin.host);
  QX_FUZZ_CHECK(origin.port >= 1 && origin.port <= 65535, std::to_string(origin.port));
  const size_t end = url.find_first_of("/?#", 8);
  QX_FUZZ_CHECK(
      url.substr(8, end == std::string::npos ? std::string::npos : end - 8).find('@') == std::string::npos,
      "credentials in an accepted origin: " + url);
  const std::string printed = "https://" + origin.host + ":" + std::to_string(origin.port);
  qx::COriginAllowList::Origin again;
  QX_FUZZ_CHECK(qx::COriginAllowList::ParseHttpsOrigin(printed, again) && again == origin,
                printed + " does not give the origin back");
  qx::COriginAllowList list;
  QX_FUZZ_CHECK(list.Set({printed}) == 1 && list.Allows(url), url + " not allowed by its own origin");
}

void CheckPercentEncode(const std::string& text, const std::string& url) {
  const std::string encoded = PercentEncode(text);
  std::string decoded;
  for (size_t i = 0; i < encoded.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(encoded[i]);
    if (c != '%') {
      QX_FUZZ_CHECK(IsUnreserved(c), encoded);
      decoded += static_cast<char>(c);
      continue;
    }
    QX_FUZZ_CHECK(i + 2 < encoded.size() && HexValue(encoded[i + 1]) >= 0 && HexValue(encoded[i + 2]) >= 0,
                  encoded);
    const int value = HexValue(encoded[i + 1]) * 16 + HexValue(encoded[i + 2]);
    QX_FUZZ_CHECK(!IsUnreserved(static_cast<unsigned char>(value)), "an unreserved byte escaped");
    decoded += static_cast<char>(value);
    i += 2;
  }
  QX_FUZZ_CHECK(decoded == text, "the encoding does not decode back");
  if (!encoded.empty() && qx::IsWebAddress(url) && url.find("{code}") != std::string::npos)
    QX_FUZZ_CHECK(qx::IsWebAddress(ReplaceAll(url, "{code}", encoded)), "a substituted address refused");
}

void CheckWebButton(const std::string& url, const std::string& type, const std::string& option,
                    const std::string& panel) {
  const WebButtonAction action = ResolveWebButton(url, type, option, panel);
  if (url.empty() || !qx::IsWebAddress(url)) {
    QX_FUZZ_CHECK(action.kind == WebButtonAction::None && action.text.empty(), "a non-web address acts");
    return;
  }
  switch (action.kind) {
    case WebButtonAction::Shell:
    case WebButtonAction::TalvisWeb:
      QX_FUZZ_CHECK(action.text == url, action.text);
      break;
    case WebButtonAction::TalvisPlexor:
      QX_FUZZ_CHECK(action.text == url + '\x01' + panel, action.text);
      break;
    default:
      QX_FUZZ_CHECK(false, "an address without an action");
  }
  QX_FUZZ_CHECK((action.kind == WebButtonAction::Shell) == (Lower(type) == "pop"), type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::FuzzInput input(data, size);
  const std::string type = input.ShortText();
  const std::string option = input.ShortText();
  const std::string panel = input.ShortText();
  const std::string url = input.Rest();
  CheckWebAddress(url);
  CheckOrigin(url);
  CheckPercentEncode(panel, url);
  CheckPercentEncode(url, url);
  CheckWebButton(url, type, option, panel);
  return 0;
}
