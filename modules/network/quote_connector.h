#pragma once
// The connector of the quote servers. Requests go out framed as "2003" +
// int32 length + packet; the receive thread de-frames the byte stream,
// expands compressed packets, acts on the session, notice and fixed-key
// packet types, and hands each packet to the caller waiting for its key or
// to the receive callbacks. The packets it finds do not depend on where the
// socket reads end.

#include <atomic>
#include <cstdint>

#include "modules/network/connector.h"

// Packet types the connector acts on.
constexpr uint16_t QUOTE_PACKET_SESSION = 3842;
constexpr uint16_t QUOTE_PACKET_SHORT_HEARTBEAT = 2309;
constexpr uint16_t QUOTE_PACKET_NOTICE = 275;
constexpr uint16_t QUOTE_PACKET_COMPRESSED = 0x8001;
constexpr uint16_t QUOTE_PACKET_REFUSED = 0x8FFE;
// Magic of the reply to a raw request.
constexpr uint16_t QUOTE_ALT_REPLY_MAGIC = 7611;
// Request key of raw requests and their replies.
constexpr int QUOTE_RAW_REQUEST_KEY = 100;
// Frames (and expanded packets) are accepted below this length.
constexpr int32_t kMaxQuoteFrameLength = 104857600;

class CQuoteConnector : public CConnector {
 public:
  explicit CQuoteConnector(PFN_NotifyCallback noticeCallback);

  int SendRcv(const void* request, int length, int timeoutMs, void** reply, int* replyLength) override;
  int AsyncSend(const void* request, int length, int timeoutMs) override;
  int GetRequestKey(const void* packet, int length) override;
  void OnReceiveData(const void* data, int length) override;
  void OnPacket(PacketBuffer& packet) override;
  void OnEvent(int code) override;
  void ReceiveProc() override;
  void SendProc() override;
  void CallBackProc() override;
  int QueueRequest(const void* request, int length) override;
  int WaitReply(void** reply, int* replyLength, int timeoutMs, int key) override;
  int RecvRaw(char* buffer, int size, int timeoutMs) override;
  int SendRaw(const char* data, int length, int timeoutMs) override;
  void ResetState() override;
  // Sends the token request as a raw request and reads the reply's text.
  int CheckSessionToken(const HANDLE waitHandles[2]) override;

 protected:
  // Its receive thread runs the shared receive loop.
  bool SharesReads() override { return true; }
  ~CQuoteConnector() override;

 private:
  // Reads the reply to a raw request from data[pos..n); returns the new position.
  int ConsumeAlternativeReply(const uint8_t* data, int n, int pos);
  void RouteAlternativeReply(const uint8_t* body, uint32_t length);
  bool DecompressPacket(const PacketBuffer& packet, PacketBuffer& expanded);
  void FreeFrameBuffers();

  // The de-framer's state: used by the thread that runs OnReceiveData (the
  // receive thread) and by ResetState before the threads start; no lock.
  // The frame header being assembled: magic and length.
  uint8_t m_header[8] = {};
  int m_nHeaderCount = 0;
  // The packet being assembled (position = bytes so far).
  PacketBuffer m_body;
  // Set (by the requesting thread) while the reply to a raw request is expected.
  std::atomic<int> m_bAltHeader{0};
  uint8_t m_altHeader[6] = {};
  int m_nAltHeaderCount = 0;
  PacketBuffer m_altBody;
};
