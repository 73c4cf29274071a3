#pragma once
// Building and reading the quote-server wire format: packets (type, key,
// body), frames ("2003" + int32 length + packet), compressed packets (type
// 0x8001 with zlib data), the session packet and the reply to a raw request.
// All integers are little-endian.

#include <cstdint>
#include <string>
#include <vector>

namespace qx::quotewire {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kSessionType = 3842;
constexpr uint16_t kNoticeType = 275;
constexpr uint16_t kCompressedType = 0x8001;
constexpr uint16_t kAltReplyMagic = 7611;

void PutU16(Bytes& out, size_t offset, uint16_t v);
void PutI32(Bytes& out, size_t offset, int32_t v);
uint16_t GetU16(const uint8_t* p);
int32_t GetI32(const uint8_t* p);

// A packet: type at 0, key at 4, then body; at least 8 bytes.
Bytes MakePacket(uint16_t type, int32_t key, const Bytes& body = {});
uint16_t PacketType(const Bytes& packet);
int32_t PacketKey(const Bytes& packet);
// "2003" + length + packet.
Bytes Frame(const Bytes& packet);
// A frame whose length field says `length`, whatever follows.
Bytes FrameHeader(int32_t length);

// A compressed packet of `packet`. The deltas are added to the size fields
// as written, to make them lie.
struct CompressLie {
  int32_t compressedSizeDelta = 0;
  int32_t sizeDelta = 0;
};
Bytes Compress(const Bytes& packet, CompressLie lie = {});

// The session packet: status at 16 (1 keep value, -1 ended), value at 20.
Bytes SessionPacket(int32_t key, int32_t status, int32_t value);
// The reply to a raw request: magic, length N, N bytes whose bytes from 24 on are text.
Bytes AltReply(const std::string& text);

}  // namespace qx::quotewire
