// libFuzzer target of the text-pack reader that trading answers go through:
// any bytes, read by an owning and by a non-owning unpacker, every field of
// every data set visited. Only the unpacker's own errors may come out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "libs/trading_framework/packet.h"

namespace qx::fuzz {

namespace {
size_t Visit(TUnpack& unpack) {
  size_t bytes = 0;
  for (int i = 0; i < unpack.SectionCount(); ++i) {
    TUnpackSection& s = unpack.Section(i);
    for (int c = 0; c < s.ColCount(); ++c) bytes += s.ColumnName(c).size();
    for (s.First(); !s.Eof(); s.Next()) {
      for (int c = 0; c < s.ColCount(); ++c) bytes += s.FieldByIndex(c).AsString().size();
    }
  }
  return bytes;
}
}  // namespace

int UnpackOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TUnpack owning;
  try {
    owning.Parse(bytes);
  } catch (const qx::vcl::Exception&) {
  }
  Visit(owning);
  std::vector<char> copy(bytes.begin(), bytes.end());
  TUnpack inPlace(false);
  try {
    inPlace.Parse(copy.data(), static_cast<int>(copy.size()));
  } catch (const qx::vcl::Exception&) {
  }
  Visit(inPlace);
  return 0;
}

}  // namespace qx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return qx::fuzz::UnpackOneInput(data, size);
}
