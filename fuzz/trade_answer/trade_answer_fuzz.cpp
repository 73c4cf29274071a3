// libFuzzer target of a trading request's answer parser (ParseAnswer through
// ITradingAnswer): the reply's protocol message, its headers, the answer
// unit with its 19-byte prefix, and the text pack whose data sets are loaded
// and read. The program plays the trading client: its "LoadLibraryEx" hands
// out its own exports, "XMLParser" and the protocol-message functions of the
// Tradwire stand-in among them. Nothing may be raised out of the parser.
//
// Input: a mode byte. Even: the rest is the reply as the connection hands
// it. Odd: seven header values (32 bits each), a length byte and the name
// of the answer unit ("data" when empty), then the unit's bytes, composed
// into a protocol message.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "libs/interfaces/trading_client.h"
#include "libs/platform/module.h"
#include "libs/trading_framework/req_base.h"
#include "libs/trading_framework/trading_factory.h"
#include "standins/dlls/trading/param/param_parser.h"
#include "standins/dlls/trading/tradwire/proto_message.h"

// "LoadLibraryEx" and "XMLParser": fuzz/trading_client_exports.cpp.

namespace qx::fuzz {

namespace {

std::string Reply(FuzzInput& in) {
  if (in.Byte() % 2 == 0) return in.Rest();
  qx::tradwire::ProtoMessage message;
  for (int i = 0; i < 7; ++i) message.SetHeader(i, static_cast<int32_t>(in.U32()));
  std::string unit = in.ShortText();
  if (unit.empty()) unit = "data";
  message.PushBack(1, "jyans", unit);
  message.PushBack(3, unit, in.Rest());
  return message.Compose();
}

}  // namespace

int TradeAnswerOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const std::string reply = Reply(in);

  qx::IntfRef<ITradingReq> request;
  try {
    request = TradingFactory()->CreateRequest(TReqBase::Class(), 7001);
  } catch (const qx::vcl::Exception&) {
  }
  QX_FUZZ_CHECK(request, "no request could be made");
  auto answer = qx::QueryIntf<ITradingAnswer>(request.Get());
  QX_FUZZ_CHECK(answer, "the request offers no answer interface");
  answer->ParseAnswer(reply);
  QX_FUZZ_CHECK(answer->GetAnswered() == !reply.empty(), "answered does not follow the reply");
  std::string error;
  answer->GetErrorMessage(error);
  std::string unit;
  answer->ReadUnit("jyans", unit);

  auto bin = qx::QueryIntf<ITradingBinReq>(request.Get());
  QX_FUZZ_CHECK(bin, "the request offers no data sets");
  if (!answer->GetSucceeded()) {
    QX_FUZZ_CHECK(bin->AnswerCount() == 0, "a failed answer left data sets");
  }
  for (int s = 0; s < bin->AnswerCount() && s < 4; ++s) {
    qx::IntfRef<IDataList> list;
    bin->Answer(s, list.Out());
    QX_FUZZ_CHECK(list, "a counted data set is missing");
    const int rows = list->Count() < 16 ? list->Count() : 16;
    for (int r = 0; r < rows; ++r) {
      qx::IntfRef<IDataItem> item;
      list->Item(r, item.Out());
      QX_FUZZ_CHECK(item, "a row is missing");
      for (int c = 0; c < list->ColumnCount() && c < 16; ++c) item->DisplayValue(c);
    }
    list->IsSuccess();
    list->GetError(error);
  }
  return 0;
}

}  // namespace qx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return qx::fuzz::TradeAnswerOneInput(data, size);
}
