// Request packets of any length through the holder's submission, engine
// notices of any content through its process-wide sink, and engine answers
// of any content through the stand-in diagrams' reader: each packet reaches
// the engine whole, changed at most in its push word and only when it has
// one; nothing is read or written outside what was given.
//
// Input: a flags byte (bit 0: reset first), a count byte, that many packets
// (a length byte, then up to that many bytes; length 0 is an empty entry),
// then the rest as a notice record (missing bytes are 0).

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "libs/interfaces/stock_user_info.h"
#include "modules/diagram/core/diagram_data_request.h"
#include "modules/diagram/core/diagram_factory.h"
#include "modules/diagram/core/request_collector.h"
#include "standins/dlls/diagrams/standin_diagram.h"

namespace {

class RecordingEngine : public IQXFVEngine {
 public:
  intptr_t AddSink(IFolvaneSink*, const char*, const char*, int) override { return 1; }
  int RemoveSink(intptr_t) override { return 1; }
  int SendRequest(intptr_t, const void* data, int length, int, int flags) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    sent.emplace_back(
        data && length > 0 ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string(),
        flags);
    return 1;
  }
  int GetSecurityFlags(const CodeInfo*) override { return 0; }
  int GetSecurityKind(const CodeInfo*) override { return 0; }
  void RunHotKeyAction() override {}
  int GetStockUserInfo(int, std::vector<StockUserInfo>& out, int, int) override {
    out.clear();
    return 0;
  }
  int ResolveCodes(const std::vector<CodeInfo>&, std::vector<StockUserInfo>& out, int) override {
    out.clear();
    return 0;
  }
  BOOL GetStockInfo(const CodeInfo*, StockUserInfo*) override { return FALSE; }
  int GetBlockMembers(const CodeInfo*, std::vector<CodeInfo>& out) override {
    out.clear();
    return 0;
  }

  std::vector<std::pair<std::string, int>> sent;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::FuzzInput input(data, size);
  const bool resetFirst = input.Byte() & 1;
  const int count = input.Byte();
  std::vector<std::string> packets;
  auto* collector = new CRequestCollector;
  for (int i = 0; i < count && !input.Empty(); ++i) {
    // An exact-size copy of each packet, so that a read past it is caught.
    packets.push_back(input.ShortText());
    std::vector<uint8_t> exact(packets.back().begin(), packets.back().end());
    collector->AddRequest(exact.empty() ? nullptr : exact.data(), static_cast<int>(exact.size()));
  }

  RecordingEngine engine;
  CDiagramDataRequest::SubmitRequests(collector, &engine, 1, resetFirst);
  collector->Release();
  const size_t first = resetFirst ? 1 : 0;
  QX_FUZZ_CHECK(engine.sent.size() == packets.size() + first, "packets lost or added");
  if (resetFirst) QX_FUZZ_CHECK(engine.sent[0].second == FOLVANE_SEND_RESET, "no reset first");
  for (size_t i = 0; i < packets.size(); ++i) {
    const std::string& given = packets[i];
    const auto& [bytes, flags] = engine.sent[first + i];
    QX_FUZZ_CHECK(flags == (given.empty() ? FOLVANE_SEND_RESET : FOLVANE_SEND_PACKET), "flags of " + given);
    QX_FUZZ_CHECK(bytes.size() == given.size(), "length changed");
    std::string expected = given;
    if (given.size() >= 20 && (static_cast<uint8_t>(given[1]) & 0x0F) == 0x0A) {
      expected[18] = 1;
      expected[19] = 0;
    }
    QX_FUZZ_CHECK(bytes == expected, "packet changed outside its push word");

    // The same bytes as an engine answer to the stand-in diagrams' reader.
    std::vector<uint8_t> exact(given.begin(), given.end());
    for (size_t recordSize : {sizeof(FvBar), sizeof(FvQuote)}) {
      FvAnswer header{};
      const uint8_t* records = nullptr;
      if (qx::ReadAnswer(exact.data(), static_cast<int>(exact.size()), recordSize, &header, &records)) {
        QX_FUZZ_CHECK(records + header.count * recordSize <= exact.data() + exact.size(),
                      "records past the answer");
      }
    }
  }

  // The rest as a notice, handled with no diagram in the factory.
  FolvaneNotice notice{};
  const std::string rest = input.Rest();
  std::memcpy(&notice, rest.data(), std::min(rest.size(), sizeof notice));
  CDiagramFactory factory([](const std::string&) -> HMODULE { return nullptr; });
  CDiagramDataRequest sink(&engine, &factory);
  sink.OnNotice(&notice);
  CDiagramDataRequest::NeedInit(&notice);
  return 0;
}
