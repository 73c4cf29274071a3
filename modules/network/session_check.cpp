/*
 * Obtains the login token from the host, packs it into the quote servers' request and judges their
 * reply. WaitForSessionToken polls the login object under the current timing, BuildTokenRequest
 * lays out the header and the shifted text, and ParseTokenReply reads the answer through
 * ParseTokenFields. Settings are asked of the host on each call, while the timing and the UI
 * thread id are process-wide state, guarded by a mutex and an atomic.
 */
#include "modules/network/session_check.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/login_helper.h"
#include "libs/interfaces/quote_config.h"
#include "libs/platform/message.h"
#include "libs/platform/sync.h"
#include "libs/platform/thread.h"
#include "libs/platform/time.h"

namespace {

std::mutex g_timingLock;
SessionCheckTiming g_timing;  // guarded by g_timingLock
std::atomic<DWORD> g_dwUiThread{0};

// Waits for either handle while handling the thread's messages, one per
// pass, so that messages that keep coming never hold the wait past its time.
DWORD WaitHandlingMessages(const HANDLE handles[2], DWORD milliseconds) {
  // The deadline is fixed once, so handled messages shorten the rest of the wait instead of
  // restarting it. The first pass looks for messages even with 0 ms; once the time is up, a last
  // look at the handles alone decides.
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  for (bool first = true;; first = false) {
    const ULONGLONG now = GetTickCount64();
    if (!first && now >= deadline) return WaitForMultipleObjects(2, handles, FALSE, 0);
    const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    const DWORD woken = MsgWaitForMultipleObjects(2, handles, FALSE, left, QS_ALLINPUT);
    if (woken != WAIT_OBJECT_0 + 2) return woken;
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) continue;
    if (msg.message == WM_QUIT) {
      // The thread's loop is to end: so does the wait, and the quit stays for the loop.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return WAIT_FAILED;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

bool IsAccountNumber(const std::string& text) {
  if (text.size() != 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void PutU16(std::vector<uint8_t>& out, size_t offset, uint16_t v) {
  memcpy(out.data() + offset, &v, sizeof v);
}

void PutI32(std::vector<uint8_t>& out, size_t offset, int32_t v) {
  memcpy(out.data() + offset, &v, sizeof v);
}

}  // namespace

SessionCheckSettings GetSessionCheckSettings() {
  SessionCheckSettings settings;
  settings.account = kDefaultSessionCheckAccount;
  auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig");
  INetConfig* net = config ? config->GetNetConfig() : nullptr;
  if (!net) return settings;
  const std::string account = net->GetSessionCheckAccount();
  if (IsAccountNumber(account)) settings.account = account;
  const int addend = net->GetSessionCheckAddend();
  if (addend >= 0 && addend <= 255) settings.addend = static_cast<uint8_t>(addend);
  return settings;
}

void SetSessionCheckUiThread(DWORD threadId) {
  g_dwUiThread.store(threadId);
}

void SetSessionCheckTiming(SessionCheckTiming timing) {
  std::lock_guard<std::mutex> guard(g_timingLock);
  g_timing = std::move(timing);
}

SessionCheckTiming GetSessionCheckTiming() {
  std::lock_guard<std::mutex> guard(g_timingLock);
  return g_timing;
}

bool WaitForSessionToken(const HANDLE waitHandles[2], std::string& token) {
  auto* login = HostGetObjectAs<ILoginHelperObj>("Login.LoginHelperObj");
  if (!login) {
    QXLOG(LOG_LEVEL_ERROR, "未找到登录对象，无法校验会话！");
    return false;
  }
  // One copy serves the whole wait: a timing set meanwhile counts from the next call, and the lock
  // is not held while waiting.
  const SessionCheckTiming timing = GetSessionCheckTiming();
  auto isSet = [&](int i) {
    return waitHandles[i] && WaitForSingleObject(waitHandles[i], 0) == WAIT_OBJECT_0;
  };
  for (token = login->GetToken(); token.empty(); token = login->GetToken()) {
    DWORD r;
    if (timing.wait) {
      r = timing.wait(waitHandles, timing.pollMs);
    } else if (GetCurrentThreadId() == g_dwUiThread.load()) {
      r = WaitHandlingMessages(waitHandles, timing.pollMs);
    } else {
      r = WaitForMultipleObjects(2, waitHandles, FALSE, timing.pollMs);
    }
    // The token is still empty here, so leaving the loop yields false even if the wait itself
    // reset the event. A time-out asks the login object again, with no limit on the rounds.
    if (r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1) break;
    if (r == WAIT_FAILED) return false;
  }
  // A set handle outranks a token already obtained, since the loop can end without a single wait.
  return !isSet(0) && !isSet(1) && !token.empty();
}

// With account 30415 and a 3-byte token the text is 23 + 4 + 1 + 3 = 31 bytes and the request 61;
// the length field says 55, as it leaves out the magic and itself.
std::vector<uint8_t> BuildTokenRequest(const std::string& account, const std::string& token, uint8_t addend) {
  std::string text = "account=" + account + "\n[cookie]{";
  const int32_t tokenLength = static_cast<int32_t>(token.size());
  text.append(reinterpret_cast<const char*>(&tokenLength), sizeof tokenLength);
  text += "}";
  text += token;
  std::vector<uint8_t> request(kTokenRequestHeaderSize + text.size(), 0);
  PutU16(request, 0, kTokenRequestMagic);
  PutI32(request, 2, static_cast<int32_t>(request.size() - 6));
  PutU16(request, 6, static_cast<uint16_t>(kSessionCheckFunctionId));
  PutI32(request, 26, kSessionCheckFunctionId);
  for (size_t i = 0; i < text.size(); ++i) {
    // The sum wraps modulo 256: 0xF0 with addend 0x29 becomes 0x19. The binary length inside the
    // text is shifted too, the header is not.
    request[kTokenRequestHeaderSize + i] = static_cast<uint8_t>(static_cast<uint8_t>(text[i]) + addend);
  }
  return request;
}

// In "errno=0\n" the '=' at 5 closes the key, and the '\n' at 7 stores "0" and starts the next
// segment at 8. Repeated keys collect their values; values under an empty key are dropped.
bool ParseTokenFields(const char* text, int length, TokenReplyFields& fields) {
  fields.clear();
  if (!text || length <= 0) return false;
  const size_t n = static_cast<size_t>(length);
  size_t segment = 0;
  bool inValue = false;
  bool bracketSeen = false;
  std::string key;
  auto store = [&](const std::string& k, std::string value) {
    if (!k.empty()) fields[k].push_back(std::move(value));
  };
  for (size_t i = 0; i < n;) {
    const char c = text[i];
    if (c == '=' && !inValue) {
      key.assign(text + segment, i - segment);
      inValue = true;
      segment = i + 1;
    } else if (c == '\n' && inValue) {
      store(key, std::string(text + segment, i - segment));
      inValue = false;
      segment = i + 1;
    } else if (c == '[' && !inValue) {
      bracketSeen = true;
      segment = i + 1;
    } else if (c == ']' && !inValue && bracketSeen && i + 1 < n && text[i + 1] == '{') {
      // "]{", a 4-byte length, one byte, then the value.
      const std::string blockKey(text + segment, i - segment);
      // Two bytes of "]{", four of length and one more make 7. Checking this first keeps the
      // memcpy inside the text and n - start from wrapping below zero.
      if (n - i < 7) return false;
      int32_t valueLength;
      memcpy(&valueLength, text + i + 2, sizeof valueLength);
      const size_t start = i + 7;
      if (valueLength < 0 || static_cast<size_t>(valueLength) > n - start) return false;
      store(blockKey, std::string(text + start, static_cast<size_t>(valueLength)));
      // Jumps past the value unread, so '=', brackets or newlines inside it are not taken for
      // syntax.
      i = start + static_cast<size_t>(valueLength);
      segment = i;
      continue;
    }
    ++i;
  }
  return true;
}

bool ParseTokenReply(const char* text, int length) {
  TokenReplyFields fields;
  if (!ParseTokenFields(text, length, fields)) return false;
  auto it = fields.find("errno");
  return it != fields.end() && !it->second.empty() && it->second.front() == "0";
}
