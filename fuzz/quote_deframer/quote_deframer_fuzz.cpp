// The quote connector's de-framer over a byte stream from the server, fed
// once whole and once in pieces: both must deliver the same packets,
// whatever the read boundaries are. The packets of the whole feed also go
// through the connector's own routing (expansion of compressed packets,
// session and notice packets).
//
// Input: a count byte k (modulo 8), k piece lengths (each byte + 1), then the
// stream. The pieces take the lengths in turn; with k = 0 every piece is one byte.

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "modules/network/quote_connector.h"

namespace {

class RecordingDeframer final : public CQuoteConnector {
 public:
  explicit RecordingDeframer(bool route) : CQuoteConnector(nullptr), m_bRoute(route) {}
  ~RecordingDeframer() override = default;

  void OnPacket(PacketBuffer& packet) override {
    m_packets.emplace_back(packet.data, static_cast<size_t>(packet.length));
    if (m_bRoute) CQuoteConnector::OnPacket(packet);
  }
  void Feed(const std::string& bytes, size_t start, size_t length) {
    OnReceiveData(bytes.data() + start, static_cast<int>(length));
  }

  std::vector<std::string> m_packets;  // every packet delivered, in order

 private:
  const bool m_bRoute;  // also route each packet as the connector does
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::FuzzInput input(data, size);
  std::vector<size_t> lengths(input.Byte() % 8);
  for (size_t& length : lengths) length = input.Byte() + 1u;
  const std::string stream = input.Rest();

  RecordingDeframer whole(true);
  if (!stream.empty()) whole.Feed(stream, 0, stream.size());

  RecordingDeframer pieces(false);
  for (size_t at = 0, turn = 0; at < stream.size(); ++turn) {
    const size_t length = std::min(lengths.empty() ? 1 : lengths[turn % lengths.size()], stream.size() - at);
    pieces.Feed(stream, at, length);
    at += length;
  }
  QX_FUZZ_CHECK(whole.m_packets == pieces.m_packets,
                std::to_string(whole.m_packets.size()) + " packets whole, " +
                    std::to_string(pieces.m_packets.size()) + " in pieces");
  return 0;
}
