// libFuzzer target of the trade replies and the trade packer: any bytes read
// as a Tradwire protocol message (a parsed message composes to as many bytes
// and parses again to the same content); and names and values from the
// input written as a text pack, which reads back to what was written.
//
// Input: a mode byte. Even: the rest is a protocol message. Odd: a column
// count byte (1-8), a row count byte (0-7), then texts of a length byte
// each, names first, row by row.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "libs/trading_framework/packet.h"
#include "standins/dlls/trading/tradwire/proto_message.h"

namespace qx::fuzz {

namespace {

bool SameContent(const qx::tradwire::ProtoMessage& a, const qx::tradwire::ProtoMessage& b) {
  if (a.Headers() != b.Headers() || a.Units().size() != b.Units().size()) return false;
  for (size_t i = 0; i < a.Units().size(); ++i) {
    const auto& x = a.Units()[i];
    const auto& y = b.Units()[i];
    if (x.section != y.section || x.name != y.name || x.value != y.value) return false;
  }
  return true;
}

void Message(const std::string& bytes) {
  qx::tradwire::ProtoMessage message;
  std::string error;
  if (!message.Parse(bytes.data(), bytes.size(), &error)) {
    QX_FUZZ_CHECK(!error.empty(), "a refused message without a reason");
    QX_FUZZ_CHECK(message.Units().empty() && message.Headers().empty(), "a refused message changed");
    return;
  }
  // Headers compose in ascending order whatever order they came in; the
  // content is what must survive.
  const std::string composed = message.Compose();
  QX_FUZZ_CHECK(composed.size() == bytes.size(), "a parsed message composes to another length");
  qx::tradwire::ProtoMessage again;
  QX_FUZZ_CHECK(again.Parse(composed.data(), composed.size(), &error),
                "a composed message is refused: " + error);
  QX_FUZZ_CHECK(SameContent(message, again), "a message changed on the way round");
}

void Pack(FuzzInput& in) {
  const int cols = in.Byte() % 8 + 1;
  const int rows = in.Byte() % 8;
  std::vector<std::vector<std::string>> lines(static_cast<size_t>(rows) + 1);
  for (auto& line : lines) {
    for (int c = 0; c < cols; ++c) line.push_back(in.ShortText());
  }
  TPack pack;
  TPackSection& section = pack.Section(0);
  section.SetHeader(cols, rows);
  bool written = true;
  for (const auto& line : lines) {
    try {
      if (&line == &lines.front()) {
        section.AddNames(line);
      } else {
        section.AddValues(line);
      }
    } catch (const qx::vcl::Exception&) {
      written = false;  // a text with 0x00 or 0x01
      break;
    }
  }
  if (!written) return;
  TUnpack unpack;
  try {
    unpack.Parse(pack.Text());
  } catch (const qx::vcl::Exception& e) {
    FailCheck(__FILE__, __LINE__, "unpack", std::string("a written pack does not read: ") + e.what());
  }
  QX_FUZZ_CHECK(unpack.SectionCount() == 1, "a written data set is not read as one");
  TUnpackSection& read = unpack.Section(0);
  QX_FUZZ_CHECK(read.ColCount() == cols && read.RowCount() == rows, "the counts changed");
  for (int c = 0; c < cols; ++c) {
    QX_FUZZ_CHECK(read.ColumnName(c) == lines[0][static_cast<size_t>(c)], "a name changed");
  }
  size_t r = 1;
  for (read.First(); !read.Eof(); read.Next(), ++r) {
    QX_FUZZ_CHECK(r < lines.size(), "more rows than written");
    for (int c = 0; c < cols; ++c) {
      QX_FUZZ_CHECK(read.FieldByIndex(c).AsString() == lines[r][static_cast<size_t>(c)], "a value changed");
    }
  }
  QX_FUZZ_CHECK(r == lines.size(), "fewer rows than written");
}

}  // namespace

int TradeMessageOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  if (in.Byte() % 2 == 0) {
    Message(in.Rest());
  } else {
    Pack(in);
  }
  return 0;
}

}  // namespace qx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return qx::fuzz::TradeMessageOneInput(data, size);
}
