/*
 * Passes a web address to a replaceable opener only after the platform's check accepts it; the
 * opener is atomic, so it can be swapped while other threads call it.
 */
#include "libs/trading_framework/url_opener.h"

#include <atomic>

#include "libs/platform/web_address.h"

namespace {

bool StartBrowser(const std::string& url) {
  return qx::StartWebBrowser(url);
}

std::atomic<TWebPageOpener> g_opener{&StartBrowser};

}  // namespace

bool IsWebAddress(const std::string& url) {
  return qx::IsWebAddress(url);
}

bool OpenWebPage(const std::string& url) {
  return IsWebAddress(url) && g_opener.load()(url);
}

void SetWebPageOpener(TWebPageOpener opener) {
  g_opener.store(opener != nullptr ? opener : &StartBrowser);
}
