/*
 * Builds packets and wraps them for the wire in plain byte vectors, with no shared state. The Put
 * and Get helpers do all integer access, and the builders layer on them: MakePacket lays out a
 * packet, Frame prefixes its length, and Compress packs a finished packet into another one.
 */
#include "standins/servers/quoteserver/quote_wire.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace qx::quotewire {

void PutU16(Bytes& out, size_t offset, uint16_t v) {
  // Grows the buffer when the field does not fit but never shrinks it; memcpy allows odd offsets.
  if (out.size() < offset + 2) out.resize(offset + 2);
  memcpy(out.data() + offset, &v, 2);
}

void PutI32(Bytes& out, size_t offset, int32_t v) {
  if (out.size() < offset + 4) out.resize(offset + 4);
  memcpy(out.data() + offset, &v, 4);
}

uint16_t GetU16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

int32_t GetI32(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

Bytes MakePacket(uint16_t type, int32_t key, const Bytes& body) {
  Bytes packet(8 + body.size(), 0);
  PutU16(packet, 0, type);
  PutI32(packet, 4, key);
  std::copy(body.begin(), body.end(), packet.begin() + 8);
  return packet;
}

uint16_t PacketType(const Bytes& packet) {
  return packet.size() >= 2 ? GetU16(packet.data()) : 0;
}

int32_t PacketKey(const Bytes& packet) {
  return packet.size() >= 8 ? GetI32(packet.data() + 4) : 0;
}

Bytes FrameHeader(int32_t length) {
  Bytes frame = {'2', '0', '0', '3'};
  // The vector holds four bytes here, so this write extends it to the full 8-byte header.
  PutI32(frame, 4, length);
  return frame;
}

Bytes Frame(const Bytes& packet) {
  Bytes frame = FrameHeader(static_cast<int32_t>(packet.size()));
  frame.insert(frame.end(), packet.begin(), packet.end());
  return frame;
}

Bytes Compress(const Bytes& packet, CompressLie lie) {
  uLongf size = compressBound(packet.size());
  Bytes zipped(size);
  compress2(zipped.data(), &size, packet.data(), packet.size(), Z_BEST_SPEED);
  // compress2 has replaced the worst-case bound in size with the real length, so the unused tail
  // is cut.
  zipped.resize(size);
  Bytes out(12 + zipped.size(), 0);
  PutU16(out, 0, kCompressedType);
  PutI32(out, 4, static_cast<int32_t>(zipped.size()) + lie.compressedSizeDelta);
  // Only the written field is altered, not the data: a 108-byte packet with sizeDelta -1 claims
  // 107.
  PutI32(out, 8, static_cast<int32_t>(packet.size()) + lie.sizeDelta);
  std::copy(zipped.begin(), zipped.end(), out.begin() + 12);
  return out;
}

Bytes SessionPacket(int32_t key, int32_t status, int32_t value) {
  Bytes packet = MakePacket(kSessionType, key, Bytes(16, 0));
  PutI32(packet, 16, status);
  PutI32(packet, 20, value);
  return packet;
}

Bytes AltReply(const std::string& text) {
  Bytes reply(6 + 24 + text.size(), 0);
  PutU16(reply, 0, kAltReplyMagic);
  // Counts the 24 zero bytes and the text but not the 6-byte header: "errno=0\n" gives 32 in a
  // 38-byte reply.
  PutI32(reply, 2, static_cast<int32_t>(24 + text.size()));
  std::copy(text.begin(), text.end(), reply.begin() + 6 + 24);
  return reply;
}

}  // namespace qx::quotewire
