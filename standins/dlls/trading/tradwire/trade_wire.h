#pragma once
// The connection protocol of the "Tradwire.dll" stand-in, over the framing
// of standins/dlls/sdk/frame_wire.h. The client opens with a hello (kTwHelloTag:
// its kind and four texts); the server accepts (kTwAcceptTag) or refuses
// (kTwRefuseTag, its reason). Then each protocol message travels whole as
// one frame of kTwMessageTag, both ways.
//
// Hello payload (little-endian): i32 kind, then four texts, each a u16
// length and its bytes.

#include <cstdint>
#include <string>

namespace qx::tradwire {

constexpr int32_t kTwMessageTag = 0;
constexpr int32_t kTwHelloTag = 1;
constexpr int32_t kTwAcceptTag = 2;
constexpr int32_t kTwRefuseTag = 3;

struct Hello {
  int kind = 0;
  std::string params[4];
};

std::string EncodeHello(const Hello& hello);
// False when the payload is not a hello.
bool DecodeHello(const std::string& payload, Hello& hello);

}  // namespace qx::tradwire
