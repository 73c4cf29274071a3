#pragma once
// Support for the fuzz targets: structured values read from the input, and
// checks of what a call promises. A failed check prints what broke and
// aborts, which libFuzzer and the replay program both report as a fault of
// the input at hand.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The entry function every target defines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace qx::fuzz {

// Reads values from the front of the input; past its end every value is 0 or empty.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  bool Empty() const { return m_size == 0; }
  size_t Size() const { return m_size; }

  uint8_t Byte() {
    if (m_size == 0) return 0;
    --m_size;
    return *m_data++;
  }
  // Little-endian; missing bytes are 0.
  uint32_t U32() { return static_cast<uint32_t>(Unsigned(4)); }
  uint64_t U64() { return Unsigned(8); }
  double Double() {
    const uint64_t bits = U64();
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
  }
  // Up to n bytes.
  std::string Bytes(size_t n) {
    if (n > m_size) n = m_size;
    std::string out(reinterpret_cast<const char*>(m_data), n);
    m_data += n;
    m_size -= n;
    return out;
  }
  // A length byte, then up to that many bytes.
  std::string ShortText() { return Bytes(Byte()); }
  std::string Rest() { return Bytes(m_size); }

 private:
  uint64_t Unsigned(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(Byte()) << (8 * i);
    return v;
  }

  const uint8_t* m_data;
  size_t m_size;
};

[[noreturn]] inline void FailCheck(const char* file, int line, const char* condition,
                                   const std::string& what) {
  fprintf(stderr, "%s:%d: check failed: %s: %s\n", file, line, condition, what.c_str());
  fflush(stderr);
  abort();
}

}  // namespace qx::fuzz

// Aborts with the condition and `what` (a std::string expression) when the condition is false.
#define QX_FUZZ_CHECK(condition, what) \
  ((condition) ? (void)0 : ::qx::fuzz::FailCheck(__FILE__, __LINE__, #condition, (what)))
