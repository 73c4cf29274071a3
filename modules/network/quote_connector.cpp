#include "modules/network/quote_connector.h"

#include <poll.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "libs/common/config_text_table.h"
#include "libs/common/module_logger.h"
#include "modules/network/session_check.h"

namespace {

constexpr uint8_t kMagic[4] = {'2', '0', '0', '3'};
// The de-framer restarts a broken-off partial magic at the byte that broke
// it off, which is right only while the magic's first byte does not come
// again within the magic's first three.
static_assert(kMagic[1] != kMagic[0] && kMagic[2] != kMagic[0]);
// A frame before the reply to a raw request is told from the reply by its
// first byte.
static_assert((QUOTE_ALT_REPLY_MAGIC & 0xFF) != kMagic[0]);

uint16_t ReadU16(const void* p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

int32_t ReadI32(const void* p) {
  int32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

void WriteI32(void* p, int32_t v) {
  memcpy(p, &v, sizeof v);
}

// The host's text of a connector event, or 0 for codes that keep the text.
int EventTextId(int code) {
  switch (code) {
    case CONNECTOR_EVENT_CONNECT_FAILED:
      return 10113;
    case CONNECTOR_EVENT_CONNECTION_LOST:
      return 10114;
    case CONNECTOR_EVENT_PROXY_REFUSED:
      return 10115;
    case CONNECTOR_EVENT_THREAD_START_FAILED:
      return 10116;
    case CONNECTOR_EVENT_THREAD_RUNNING:
      return 10117;
    case CONNECTOR_EVENT_NOT_CONNECTED:
      return 10118;
    case CONNECTOR_EVENT_TIMEOUT:
      return 10119;
    case CONNECTOR_EVENT_EXPAND_FAILED:
      return 10120;
    default:
      return 0;
  }
}

// Wait on one socket, restarted after signals: 1 ready, 0 time-out, -1 error.
int WaitSocket(SOCKET s, short events, int timeoutMs) {
  pollfd p{s, events, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (int wait = timeoutMs < 0 ? -1 : timeoutMs;;) {
    int r = poll(&p, 1, wait);
    if (r > 0) return 1;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
    if (timeoutMs >= 0) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = static_cast<int>(std::max<long long>(left.count(), 0));
    }
  }
}

}  // namespace

CQuoteConnector::CQuoteConnector(PFN_NotifyCallback noticeCallback) : CConnector(noticeCallback) {}

CQuoteConnector::~CQuoteConnector() = default;

int CQuoteConnector::SendRcv(const void* request, int length, int timeoutMs, void** reply, int* replyLength) {
  if (!request || length <= 0 || !reply || !replyLength) return -1;
  if (length >= 2 && ReadU16(request) == QUOTE_PACKET_REFUSED) return -1;
  AddRef();  // the call may outlast the owner's reference
  int result = -1;
  const bool turn = TakeReadTurnForRequest();
  const int key = QueueRequest(request, length);
  if (key == -1) {
    *replyLength = 0;
  } else {
    result = WaitReply(reply, replyLength, timeoutMs, key);
  }
  GiveReadTurnOfRequest(turn);
  Release();
  return result;
}

int CQuoteConnector::AsyncSend(const void* request, int length, int timeoutMs) {
  if (!request || length <= 0 || length > INT_MAX - 8) return -1;
  const int key = GetRequestKey(request, length);
  PacketBuffer item;
  if (!item.AllocateForWrite(length + 8)) return -1;
  memcpy(item.data, kMagic, 4);
  WriteI32(item.data + 4, length);
  memcpy(item.data + 8, request, static_cast<size_t>(length));
  item.requestKey = key;
  EnqueueSend(std::move(item));
  if (timeoutMs != -1) AddPendingRequest(key, timeoutMs);
  return 0;
}

int CQuoteConnector::GetRequestKey(const void* packet, int length) {
  if (!packet) return 0;
  if (length >= 2 && ReadU16(packet) == QUOTE_PACKET_SHORT_HEARTBEAT) return -2;
  if (length < 8) return 0;
  return ReadI32(static_cast<const char*>(packet) + 4);
}

int CQuoteConnector::QueueRequest(const void* request, int length) {
  if (!request || length <= 0) return -1;
  const int key = GetRequestKey(request, length);
  // Key -1 would be reported as a failure after the request went out.
  if (key == 0 || key == -1) return -1;
  const auto* bytes = static_cast<const uint8_t*>(request);
  const bool raw = length >= 3 && bytes[2] == 0xFF;
  PacketBuffer item;
  if (raw) {
    // Only the data a raw request record carries goes out, unframed.
    if (length < 20) return -1;
    const int32_t dataLength = ReadI32(bytes + 16);
    if (dataLength <= 0 || dataLength > length - 20 || !item.AllocateForWrite(dataLength)) return -1;
    memcpy(item.data, bytes + 20, static_cast<size_t>(dataLength));
  } else {
    if (length > INT_MAX - 8 || !item.AllocateForWrite(length + 8)) return -1;
    memcpy(item.data, kMagic, 4);
    WriteI32(item.data + 4, length);
    memcpy(item.data + 8, request, static_cast<size_t>(length));
  }
  item.requestKey = key;
  ExpectReply(key);
  // Armed before the request can go out, so the reply cannot come first.
  if (raw) m_bAltHeader.store(1);
  EnqueueSend(std::move(item));
  return key;
}

int CQuoteConnector::WaitReply(void** reply, int* replyLength, int timeoutMs, int key) {
  return WaitForReply(reply, replyLength, timeoutMs, key);
}

void CQuoteConnector::OnEvent(int code) {
  if (const int id = EventTextId(code)) {
    SetLastErrorText(CConfigTextTable::GetInstance()->GetText(id, "system", ""));
  }
  if (code == CONNECTOR_EVENT_CONNECTION_LOST) SendOwnerNotice(CONNECT_EVENT_LOST);
  LogEvent(code, "行情");
}

void CQuoteConnector::ReceiveProc() {
  RunReceiveLoop();
}

void CQuoteConnector::SendProc() {
  RunSendLoop();
}

void CQuoteConnector::CallBackProc() {
  RunCallbackLoop();
}

int CQuoteConnector::RecvRaw(char* buffer, int size, int timeoutMs) {
  if (!buffer || size < 1) return 0;
  const SOCKET s = CurrentSocket();
  if (s == INVALID_SOCKET) return -1;
  // Data already there is taken without a wait.
  ssize_t n = recv(s, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
  if (n > 0) return static_cast<int>(n);
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
  const int ready = WaitSocket(s, POLLIN, timeoutMs);
  if (ready <= 0) return ready;
  n = recv(s, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return n < 1 ? -1 : static_cast<int>(n);
}

int CQuoteConnector::SendRaw(const char* data, int length, int timeoutMs) {
  if (!data) return 0;
  const SOCKET s = CurrentSocket();
  if (s == INVALID_SOCKET) return 0;
  if (length <= 0) return 0;
  ssize_t n = send(s, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n > 0) return static_cast<int>(n);
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
  const int ready = WaitSocket(s, POLLOUT, timeoutMs);
  if (ready <= 0) return ready;
  n = send(s, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
  return static_cast<int>(n);
}

void CQuoteConnector::FreeFrameBuffers() {
  m_nHeaderCount = 0;
  m_body.Allocate(0);
  m_nAltHeaderCount = 0;
  m_altBody.Allocate(0);
}

void CQuoteConnector::ResetState() {
  CConnector::ResetState();
  FreeFrameBuffers();
  // A new connection does not owe the reply to a raw request of the last one.
  m_bAltHeader.store(0);
}

// ---- de-framer ----

void CQuoteConnector::OnReceiveData(const void* data, int n) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (!p || n <= 0) return;
  int pos = 0;
  while (pos < n) {
    // The reply to a raw request: six-byte units that are not its head are
    // dropped one after another. Whole frames the server sends before it
    // (a notice on connect, a push) are de-framed and routed as any other;
    // the reply's magic never begins with the frame magic's first byte.
    while (m_bAltHeader.load() && m_nHeaderCount == 0 && pos < n) {
      if (m_nAltHeaderCount == 0 && !m_altBody.data && p[pos] == kMagic[0]) break;
      pos = ConsumeAlternativeReply(p, n, pos);
    }
    if (pos >= n) return;
    // A whole header in the data: magic and length read in one go.
    if (m_nHeaderCount == 0 && n - pos >= 8 && memcmp(p + pos, kMagic, 4) == 0) {
      const int32_t length = ReadI32(p + pos + 4);
      if (length > 0 && length < kMaxQuoteFrameLength && length <= n - pos - 8) {
        PacketBuffer packet;
        if (SliceReceived(packet, p + pos + 8, length)) {
          pos += 8 + length;
          OnPacket(packet);
          continue;
        }
      }
    }
    // Magic: bytes are taken while they match the next magic byte. A byte
    // that does not continue a partial magic (of this read or an earlier
    // one) ends it and is looked at again as the start of a magic; the
    // bytes of the partial magic after its first cannot start one. So the
    // packets found never depend on where the reads end.
    if (m_nHeaderCount < 4) {
      if (p[pos] != kMagic[m_nHeaderCount]) {
        if (m_nHeaderCount > 0) {
          m_nHeaderCount = 0;
          continue;
        }
        ++pos;  // not the start of a magic
        continue;
      }
      while (pos < n && m_nHeaderCount < 4 && p[pos] == kMagic[m_nHeaderCount]) {
        m_header[m_nHeaderCount++] = p[pos++];
      }
      if (m_nHeaderCount < 4) {
        // The read ended inside the magic (it goes on with the next one), or
        // a byte broke it off.
        if (pos < n) m_nHeaderCount = 0;
        continue;
      }
    }
    // Length.
    if (m_nHeaderCount < 8) {
      while (pos < n && m_nHeaderCount < 8) m_header[m_nHeaderCount++] = p[pos++];
      if (m_nHeaderCount < 8) return;
      const int32_t length = ReadI32(m_header + 4);
      if (length == 0) {
        // An empty frame: nothing to route; the next frame follows at once.
        m_nHeaderCount = 0;
        continue;
      }
      if (length > 0 && length < kMaxQuoteFrameLength && pos + length <= n) {
        // The whole packet is in this read: it is routed where it lies.
        PacketBuffer packet;
        if (SliceReceived(packet, p + pos, length)) {
          m_nHeaderCount = 0;
          pos += length;
          OnPacket(packet);
          continue;
        }
      }
      if (length < 0 || length >= kMaxQuoteFrameLength || !AllocatePacket(m_body, length)) {
        // Not a length: the magic stays matched and the length is read
        // again one byte further on.
        memmove(m_header + 4, m_header + 5, 3);
        m_nHeaderCount = 7;
        continue;
      }
      if (pos >= n) return;
    }
    // Body: as many bytes as it still needs.
    const int take = std::min(m_body.length - m_body.position, n - pos);
    memcpy(m_body.data + m_body.position, p + pos, static_cast<size_t>(take));
    m_body.position += take;
    pos += take;
    if (m_body.position == m_body.length) {
      PacketBuffer packet = std::move(m_body);
      m_nHeaderCount = 0;
      OnPacket(packet);
    }
  }
}

int CQuoteConnector::ConsumeAlternativeReply(const uint8_t* p, int n, int pos) {
  if (!m_altBody.data) {
    const int take = std::min(6 - m_nAltHeaderCount, n - pos);
    memcpy(m_altHeader + m_nAltHeaderCount, p + pos, static_cast<size_t>(take));
    m_nAltHeaderCount += take;
    pos += take;
    if (m_nAltHeaderCount < 6) return pos;
    m_nAltHeaderCount = 0;
    // Any other six bytes are dropped and the next six are tried.
    if (ReadU16(m_altHeader) != QUOTE_ALT_REPLY_MAGIC) return pos;
    uint32_t length;
    memcpy(&length, m_altHeader + 2, sizeof length);
    if (length == 0) {
      RouteAlternativeReply(nullptr, 0);
      m_bAltHeader.store(0);
      return pos;
    }
    if (length >= static_cast<uint32_t>(kMaxQuoteFrameLength) ||
        !m_altBody.AllocateForWrite(static_cast<int>(length))) {
      return pos;
    }
  }
  const int take = std::min(m_altBody.length - m_altBody.position, n - pos);
  memcpy(m_altBody.data + m_altBody.position, p + pos, static_cast<size_t>(take));
  m_altBody.position += take;
  pos += take;
  if (m_altBody.position == m_altBody.length) {
    RouteAlternativeReply(reinterpret_cast<const uint8_t*>(m_altBody.data),
                          static_cast<uint32_t>(m_altBody.length));
    m_altBody.Allocate(0);
    m_bAltHeader.store(0);
  }
  return pos;
}

void CQuoteConnector::RouteAlternativeReply(const uint8_t* body, uint32_t length) {
  // A raw-request record: type 0, 0xFF, key 100, data length at 16, data
  // from 20: the reply's bytes from 24 on (none when it is shorter).
  const int dataLength = length > 24 ? static_cast<int>(length - 24) : 0;
  PacketBuffer record;
  if (!record.Allocate(20 + dataLength)) return;
  record.data[2] = static_cast<char>(0xFF);
  WriteI32(record.data + 4, QUOTE_RAW_REQUEST_KEY);
  WriteI32(record.data + 16, dataLength);
  if (dataLength > 0) memcpy(record.data + 20, body + 24, static_cast<size_t>(dataLength));
  OnPacket(record);
}

// ---- router ----

bool CQuoteConnector::DecompressPacket(const PacketBuffer& packet, PacketBuffer& expanded) {
  if (packet.length < 12) return false;
  const int32_t compressedSize = ReadI32(packet.data + 4);
  const int32_t size = ReadI32(packet.data + 8);
  // Both sizes come from the server: the compressed bytes must lie inside
  // the packet and the expanded size is bounded like a frame.
  if (compressedSize <= 0 || size <= 0 || compressedSize > packet.length - 12 ||
      size >= kMaxQuoteFrameLength) {
    return false;
  }
  if (!expanded.AllocateForWrite(size)) return false;
  uLongf produced = static_cast<uLongf>(size);
  const int rc =
      uncompress(reinterpret_cast<Bytef*>(expanded.data), &produced,
                 reinterpret_cast<const Bytef*>(packet.data + 12), static_cast<uLong>(compressedSize));
  return rc == Z_OK && produced == static_cast<uLongf>(size);
}

void CQuoteConnector::OnPacket(PacketBuffer& received) {
  PacketBuffer expanded;
  PacketBuffer* packet = &received;
  if (received.length >= 2 && ReadU16(received.data) == QUOTE_PACKET_COMPRESSED) {
    if (!DecompressPacket(received, expanded)) {
      OnEvent(CONNECTOR_EVENT_EXPAND_FAILED);
      return;
    }
    packet = &expanded;
  }
  char* d = packet->data;
  const int length = packet->length;
  const uint16_t type = length >= 2 ? ReadU16(d) : 0;
  if (type == QUOTE_PACKET_SESSION && length >= 20) {
    const int32_t status = ReadI32(d + 16);
    if (status == 1 && length >= 24) {
      SetSessionValue(ReadI32(d + 20));
    } else if (status == -1) {
      SetSessionValue(0);
      SendOwnerNotice(CONNECT_EVENT_SESSION_ENDED);
    }
  } else if (type == QUOTE_PACKET_NOTICE) {
    SendOwnerNotice(CONNECT_EVENT_NOTICE);
  } else if (length >= 8) {
    // Packets a caller waits for under a fixed key.
    int fixedKey = 0;
    if (type == 258) fixedKey = 2;
    if (type == 269) fixedKey = 3;
    if (type == 264) fixedKey = 4;
    if (type == 263) fixedKey = 5;
    if (fixedKey) WriteI32(d + 4, fixedKey);
  }
  const int key = GetRequestKey(d, length);
  RoutePacket(std::move(*packet), key);
}

// ---- session-token check ----

int CQuoteConnector::CheckSessionToken(const HANDLE waitHandles[2]) {
  std::string token;
  if (!WaitForSessionToken(waitHandles, token)) return 0;
  const SessionCheckSettings settings = GetSessionCheckSettings();
  const std::vector<uint8_t> data = BuildTokenRequest(settings.account, token, settings.addend);
  std::vector<uint8_t> record(20 + data.size(), 0);
  record[2] = 0xFF;
  WriteI32(record.data() + 4, QUOTE_RAW_REQUEST_KEY);
  WriteI32(record.data() + 16, static_cast<int32_t>(data.size()));
  memcpy(record.data() + 20, data.data(), data.size());
  void* reply = nullptr;
  int replyLength = 0;
  if (SendRcv(record.data(), static_cast<int>(record.size()), GetSessionCheckTiming().replyTimeoutMs, &reply,
              &replyLength) != 0) {
    return 0;
  }
  // The reply record: its data length at 16, the text from 20.
  bool accepted = false;
  if (reply && replyLength >= 20) {
    const int32_t textLength = ReadI32(static_cast<const char*>(reply) + 16);
    if (textLength > 0 && textLength <= replyLength - 20) {
      accepted = ParseTokenReply(static_cast<const char*>(reply) + 20, textLength);
    }
  }
  FreeBuffer(reply);
  return accepted ? 1 : 0;
}
