/*
 * Supplies the handler that gives the quote server its answers. Handle takes a copy of the
 * options, then sends raw requests through DecodeTokenRequest to the token check, answers probe
 * packets with load figures, and echoes other packets. The options, the decoded requests and the
 * count of bad ones share one mutex, which is released before anything is sent or slept on, so
 * options can be changed while a reply is pending.
 */
#include "standins/servers/quoteserver/quote_services.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace qx {

namespace {

constexpr int32_t kCheckFunction = 64001;

}  // namespace

bool DecodeTokenRequest(const quotewire::Bytes& packet, uint8_t addend, TokenRequest& out) {
  // The size test comes first because the reads at 0 and 20 need 24 bytes. These leading bytes are
  // compared as they arrive; only the text after them is shifted.
  if (packet.size() < 24 || quotewire::GetU16(packet.data()) != kCheckFunction ||
      quotewire::GetI32(packet.data() + 20) != kCheckFunction) {
    return false;
  }
  for (size_t i = 2; i < 20; ++i) {
    if (packet[i] != 0) return false;
  }
  std::string text;
  // The subtraction wraps modulo 256: with addend 0x29, a byte 0x05 becomes 0xDC.
  for (size_t i = 24; i < packet.size(); ++i)
    text += static_cast<char>(static_cast<uint8_t>(packet[i] - addend));
  const std::string head = "account=";
  const std::string middle = "\n[cookie]{";
  // The smallest valid text is 8 + 5 + 10 + 5 = 28 bytes, the last five being the int32 and the
  // brace. This keeps the later memcpy and the read of text[pos] in bounds.
  if (text.size() < head.size() + 5 + middle.size() + 5 || text.compare(0, head.size(), head) != 0)
    return false;
  const std::string account = text.substr(head.size(), 5);
  for (char c : account) {
    if (c < '0' || c > '9') return false;
  }
  size_t pos = head.size() + 5;
  if (text.compare(pos, middle.size(), middle) != 0) return false;
  pos += middle.size();
  int32_t length;
  memcpy(&length, text.data() + pos, sizeof length);
  pos += 4;
  // For the token "abc" the text has 31 bytes and the brace is at 27, so the length must be 31 -
  // 27 - 1 = 3. An empty token with length 0 passes.
  if (text[pos] != '}' || length < 0 || static_cast<size_t>(length) != text.size() - pos - 1) return false;
  out.account = account;
  out.token = text.substr(pos + 1);
  return true;
}

quotewire::Bytes ProbeReply(int32_t key, int32_t maxUsers, int32_t onlineUsers) {
  quotewire::Bytes reply =
      quotewire::MakePacket(kProbePacketType, key, quotewire::Bytes(kProbeReplySize - 8, 0));
  quotewire::PutI32(reply, kProbeMaxUsersOffset, maxUsers);
  quotewire::PutI32(reply, kProbeOnlineUsersOffset, onlineUsers);
  return reply;
}

void QuoteServices::SetOptions(const Options& options) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_options = options;
}

QuoteServices::Options QuoteServices::GetOptions() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_options;
}

QuoteServer::Handler QuoteServices::Handler() {
  return [this](QuoteSession& session, const QuoteRequest& request) { Handle(session, request); };
}

void QuoteServices::Handle(QuoteSession& session, const QuoteRequest& request) {
  const Options options = GetOptions();
  if (request.raw) {
    TokenRequest decoded;
    if (!DecodeTokenRequest(request.packet, options.addend, decoded)) {
      std::lock_guard<std::mutex> guard(m_lock);
      ++m_nBadRequests;
      // Not a token request of ours: refused.
      if (!options.tokenReply.empty()) session.Send(quotewire::AltReply("errno=-1\n"));
      return;
    }
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_requests.push_back(decoded);
    }
    if (options.tokenReply.empty()) return;
    const bool known = options.expectedToken.empty() || decoded.token == options.expectedToken;
    quotewire::Bytes answer;
    // Everything is gathered into one buffer for a single Send, so the client may find frames and
    // the raw reply in the same read.
    for (const quotewire::Bytes& packet : options.framesBeforeTokenReply) {
      const quotewire::Bytes frame = quotewire::Frame(packet);
      answer.insert(answer.end(), frame.begin(), frame.end());
    }
    const quotewire::Bytes reply = quotewire::AltReply(known ? options.tokenReply : "errno=1\n");
    answer.insert(answer.end(), reply.begin(), reply.end());
    session.Send(answer);
    return;
  }
  if (quotewire::PacketType(request.packet) != kProbePacketType) {
    QuoteServer::Echo(session, request);
    return;
  }
  // Counted before the silent check, so unanswered probes are included.
  ++m_nProbes;
  if (options.probeSilent) return;
  // Sleeps on the connection's reader thread: later requests on this connection wait, others do
  // not.
  if (options.probeDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.probeDelayMs));
  const int32_t key = quotewire::PacketKey(request.packet);
  quotewire::Bytes reply =
      options.probeWrongType
          ? quotewire::MakePacket(kProbePacketType + 1, key, quotewire::Bytes(kProbeReplySize - 8, 0))
          : ProbeReply(key, options.maxUsers, options.onlineUsers);
  // Cuts only, never pads. At 20 the 72-byte reply becomes 20 bytes, and the frame length says 20
  // as well, so the frame itself stays well formed.
  if (options.probeReplySize > 0 && options.probeReplySize < reply.size())
    reply.resize(options.probeReplySize);
  session.SendFrame(reply);
}

std::vector<TokenRequest> QuoteServices::TokenRequests() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_requests;
}

int QuoteServices::BadTokenRequests() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_nBadRequests;
}

}  // namespace qx
