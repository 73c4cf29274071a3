#pragma once
// The buffer in which socket connectors queue a framed request or a received
// packet. It owns its data (length + 1 zero-filled bytes) and can only be
// moved, so a packet changes queues without being copied.

#include <cstdlib>
#include <utility>

struct PacketBuffer {
  char* data = nullptr;
  int length = 0;
  int position = 0;    // read or write offset within data
  int requestKey = 0;  // key of the request the packet belongs to

  PacketBuffer() = default;
  ~PacketBuffer() { free(data); }
  PacketBuffer(PacketBuffer&& other) noexcept
      : data(std::exchange(other.data, nullptr)),
        length(std::exchange(other.length, 0)),
        position(std::exchange(other.position, 0)),
        requestKey(std::exchange(other.requestKey, 0)) {}
  PacketBuffer& operator=(PacketBuffer&& other) noexcept {
    if (this != &other) {
      free(data);
      data = std::exchange(other.data, nullptr);
      length = std::exchange(other.length, 0);
      position = std::exchange(other.position, 0);
      requestKey = std::exchange(other.requestKey, 0);
    }
    return *this;
  }
  PacketBuffer(const PacketBuffer&) = delete;
  PacketBuffer& operator=(const PacketBuffer&) = delete;

  // Frees held data (clearing all four fields), then allocates length + 1
  // zero-filled bytes when length > 0. True when the record now holds data.
  // A length whose allocation fails (or would overflow) leaves it empty.
  bool Allocate(int newLength);
  // Hands the data over to the caller (who frees it with free()).
  char* Release() {
    length = 0;
    position = 0;
    return std::exchange(data, nullptr);
  }
};
