#pragma once
// What the quote-server stand-in answers beside echoing: the session-token
// check (a raw request of function 64001 whose text is shifted by a byte
// addend) and the speed test's probe (a packet of type 259 answered with the
// server's load figures). Each session's answers may be held back for a
// delay; the options may change while the server runs.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "standins/servers/quoteserver/quote_server.h"

namespace qx {

// Packet type of the speed test's probe and offsets of its reply's figures.
constexpr uint16_t kProbePacketType = 259;
constexpr size_t kProbeMaxUsersOffset = 60;
constexpr size_t kProbeOnlineUsersOffset = 68;
constexpr size_t kProbeReplySize = 72;

// A token request as the server decoded it.
struct TokenRequest {
  std::string account;
  std::string token;
};

// Undoes the addend and checks the layout of a raw request's bytes after
// its 6-byte header: function 64001 at 0 and 20, zeros between, then
// "account=" + five digits + "\n[cookie]{" + int32 n + "}" + n token bytes,
// nothing after. False when anything differs.
bool DecodeTokenRequest(const quotewire::Bytes& packet, uint8_t addend, TokenRequest& out);
// A reply of type 259 carrying the load figures.
quotewire::Bytes ProbeReply(int32_t key, int32_t maxUsers, int32_t onlineUsers);

class QuoteServices {
 public:
  struct Options {
    uint8_t addend = 0x29;
    // The check's reply text; empty: no reply at all.
    std::string tokenReply = "errno=0\n";
    // The token the server accepts (empty: any); another gets "errno=1\n".
    std::string expectedToken;
    // Packets sent framed ahead of the check's reply, in the same write.
    std::vector<quotewire::Bytes> framesBeforeTokenReply;
    int32_t maxUsers = 0;
    int32_t onlineUsers = 0;
    // The probe's reply is sent this long after the request (per session).
    int probeDelayMs = 0;
    // No probe reply at all.
    bool probeSilent = false;
    // The probe's reply is a packet of another type.
    bool probeWrongType = false;
    // The probe's reply is cut to this many bytes (0: whole).
    size_t probeReplySize = 0;
  };

  QuoteServices() = default;
  explicit QuoteServices(const Options& options) : m_options(options) {}
  void SetOptions(const Options& options);
  Options GetOptions();
  // The handler for QuoteServer::SetHandler; the object must outlive the server's use.
  QuoteServer::Handler Handler();
  void Handle(QuoteSession& session, const QuoteRequest& request);
  // Token requests decoded so far, and how many raw requests did not decode.
  std::vector<TokenRequest> TokenRequests();
  int BadTokenRequests();
  int Probes() const { return m_nProbes.load(); }

 private:
  std::mutex m_lock;
  Options m_options;                     // guarded by m_lock
  std::vector<TokenRequest> m_requests;  // guarded by m_lock
  int m_nBadRequests = 0;                // guarded by m_lock
  std::atomic<int> m_nProbes{0};
};

}  // namespace qx
