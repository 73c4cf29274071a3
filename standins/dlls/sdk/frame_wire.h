#pragma once
// The framing that the SDK stand-ins and their loopback servers speak: each
// frame is a u32 payload length, an i32 tag (both little-endian) and the
// payload. What the tag means belongs to each stand-in.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx::framewire {

constexpr size_t kHeaderSize = 8;
// A longer payload breaks the stream: the reader drops the connection.
constexpr uint32_t kMaxPayload = 16u << 20;

std::string Frame(int32_t tag, const void* payload, size_t size);
inline std::string Frame(int32_t tag, const std::string& payload) {
  return Frame(tag, payload.data(), payload.size());
}

// Cuts frames out of a byte stream however its reads are split.
class FrameReader {
 public:
  enum Result { FRAME, NEED_MORE, BROKEN };
  void Append(const void* data, size_t size);
  // The next whole frame; BROKEN once a header announces more than kMaxPayload.
  Result Next(int32_t& tag, std::string& payload);
  // Bytes of the frame that has begun but is not whole.
  size_t Pending() const { return m_buffer.size() - m_used; }

 private:
  std::string m_buffer;
  size_t m_used = 0;
};

// Writes all bytes to a blocking socket; false when the peer is gone.
bool SendAll(int fd, const void* data, size_t size);
// A blocking TCP socket connected to host:port within timeoutMs, or -1 with
// the reason in `error`.
int ConnectWithin(const char* host, int port, int timeoutMs, std::string* error);
// "address:port" of a connected socket's own end (empty on failure).
std::string LocalEndpoint(int fd);
// The port of a connected socket's peer (0 on failure).
uint16_t PeerPort(int fd);

}  // namespace qx::framewire
