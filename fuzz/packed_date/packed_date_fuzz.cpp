// FormatPackedDateTime over any value, buffer size and format: the text it
// leaves ends inside the buffer, and a refusal leaves an empty text.
//
// Input: the value (8 bytes), the size (a signed byte), a byte choosing the
// default format (odd) or the rest of the input as the format (even).

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "libs/common/packed_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::FuzzInput input(data, size);
  const uint64_t value = input.U64();
  const int bufferSize = static_cast<int8_t>(input.Byte());
  const bool defaultFormat = input.Byte() & 1;
  const std::string format = input.Rest();  // up to its first NUL, as the call reads it

  // A block of exactly the size given, so that a write past it is caught; for
  // a size of 0 or less, the end of a one-byte block.
  const size_t blockSize = bufferSize > 0 ? static_cast<size_t>(bufferSize) : 0;
  char* buffer = static_cast<char*>(malloc(blockSize ? blockSize : 1));
  if (!buffer) return 0;
  const bool ok = FormatPackedDateTime(value, blockSize ? buffer : buffer + 1, bufferSize,
                                       defaultFormat ? nullptr : format.c_str());
  if (blockSize) {
    const std::string what =
        std::to_string(value) + " \"" + format.c_str() + "\" in " + std::to_string(bufferSize);
    QX_FUZZ_CHECK(memchr(buffer, 0, blockSize) != nullptr, "no NUL: " + what);
    QX_FUZZ_CHECK(ok || buffer[0] == 0, "refused with a text: " + what);
  }
  free(buffer);
  return 0;
}
