#pragma once
// The session-token check of a new connection: the user's login token (from
// the host's login object) and a fixed account number go to the server,
// whose answer decides whether the connection is handed out. The quote
// servers get a raw request whose text is shifted by a fixed byte addend and
// answer with key=value lines and [key]{length}value blocks; the middleware
// and trade variants live in their connectors.
//
// The token wait and the reply time-out are the module's own settings;
// tests replace them (SetSessionCheckTiming) so that a wait of 10 s takes
// no time.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "libs/platform/types.h"

// The account number and the addend the servers expect unless the host's
// network configuration names others.
constexpr const char* kDefaultSessionCheckAccount = "30415";
constexpr uint8_t kDefaultSessionCheckAddend = 0x29;
// The function of the check in all three variants.
constexpr int kSessionCheckFunctionId = 64001;
// Field tag of the middleware request's purpose, and its value.
constexpr int kSessionCheckQ9PurposeTag = 4;
constexpr int kSessionCheckQ9Purpose = 103;
// The reply field of the middleware variant that holds the result code.
constexpr int kSessionCheckQ9ResultTag = 7;
// Header of trade answers.
constexpr int kTradeHeaderAnswer = 4;
// Magic and header size of the quote variant's request.
constexpr uint16_t kTokenRequestMagic = 7611;
constexpr int kTokenRequestHeaderSize = 30;
// The poll of an empty token and the wait for the server's answer.
constexpr DWORD kTokenPollMs = 10000;
constexpr int kSessionReplyTimeoutMs = 10000;

struct SessionCheckSettings {
  std::string account;
  uint8_t addend = kDefaultSessionCheckAddend;
};

// The host's values where it gives them (an account of five decimal digits,
// an addend of 0..255), the defaults otherwise.
SessionCheckSettings GetSessionCheckSettings();

// Waits up to `milliseconds` for either of the two handles: WAIT_OBJECT_0 +
// i when one is set, WAIT_TIMEOUT otherwise.
using TokenWaitFunction = std::function<DWORD(const HANDLE handles[2], DWORD milliseconds)>;
struct SessionCheckTiming {
  TokenWaitFunction wait;  // empty: WaitForMultipleObjects
  DWORD pollMs = kTokenPollMs;
  int replyTimeoutMs = kSessionReplyTimeoutMs;
};
// Replaces the module's timing (a default-made value restores it).
void SetSessionCheckTiming(SessionCheckTiming timing);
SessionCheckTiming GetSessionCheckTiming();

// The host's UI thread (the thread that loaded the module): a token wait on
// it handles the thread's messages, so that the host goes on (and may give
// the token meanwhile); a WM_QUIT ends that wait, and the check fails.
void SetSessionCheckUiThread(DWORD threadId);

// Asks the host's login object for the token until it gives one, waiting
// pollMs on the two handles between the asks. False when either handle is
// set, the wait failed, or the host has no login object.
bool WaitForSessionToken(const HANDLE waitHandles[2], std::string& token);

// The quote variant's request: magic, length, function, zeros, function,
// then "account=<account>\n[cookie]{<int32 token length>}<token>" with the
// addend added to every byte of that text.
std::vector<uint8_t> BuildTokenRequest(const std::string& account, const std::string& token, uint8_t addend);

// The keys and values of a token reply, each key's values in order. False
// when a block's length is negative or runs past the reply.
using TokenReplyFields = std::map<std::string, std::vector<std::string>>;
bool ParseTokenFields(const char* text, int length, TokenReplyFields& fields);
// True when the reply parses and the first value of "errno" is exactly "0".
bool ParseTokenReply(const char* text, int length);
