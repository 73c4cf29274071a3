/*
 * Turns a Hello into payload bytes and back, shifting byte by byte so that the format does not
 * depend on the host's byte order.
 */
#include "standins/dlls/trading/tradwire/trade_wire.h"

namespace qx::tradwire {

std::string EncodeHello(const Hello& hello) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((static_cast<uint32_t>(hello.kind) >> (8 * i)) & 0xFF);
  for (const std::string& text : hello.params) {
    // The length field is a u16, so 70000 bytes go out as the first 65535.
    const size_t size = text.size() > 0xFFFF ? 0xFFFF : text.size();
    out += static_cast<char>(size & 0xFF);
    out += static_cast<char>((size >> 8) & 0xFF);
    out.append(text, 0, size);
  }
  return out;
}

bool DecodeHello(const std::string& payload, Hello& hello) {
  const auto* p = reinterpret_cast<const uint8_t*>(payload.data());
  size_t pos = 0;
  if (payload.size() < 4) return false;
  uint32_t kind = 0;
  for (int i = 0; i < 4; ++i) kind |= static_cast<uint32_t>(p[i]) << (8 * i);
  pos = 4;
  Hello out;
  out.kind = static_cast<int>(kind);
  for (std::string& text : out.params) {
    // pos never passes the payload's size, so this subtraction cannot wrap.
    if (payload.size() - pos < 2) return false;
    const size_t size = p[pos] | (static_cast<size_t>(p[pos + 1]) << 8);
    pos += 2;
    if (payload.size() - pos < size) return false;
    text.assign(payload, pos, size);
    pos += size;
  }
  if (pos != payload.size()) return false;
  // Assigned only after the whole payload matched, so a failure leaves the caller's hello alone.
  hello = std::move(out);
  return true;
}

}  // namespace qx::tradwire
