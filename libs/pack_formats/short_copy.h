#pragma once
// Copies the bytes of one value. Values are mostly a few bytes long, where a
// call to memcpy with a length known only at run time costs more than the
// copy: up to 16 bytes are moved as two fixed-size words that overlap.

#include <cstdint>
#include <cstring>

namespace qx {

// Kept out of line: inlined, the compiler would check this copy against the
// callers' short buffers, which only take the short branches.
[[gnu::noinline]] inline void CopyLong(char* dst, const char* src, size_t n) {
  std::memcpy(dst, src, n);
}

inline void CopyShort(char* dst, const char* src, size_t n) {
  if (n >= 8) {
    if (n > 16) {
      CopyLong(dst, src, n);
      return;
    }
    uint64_t head, tail;
    std::memcpy(&head, src, 8);
    std::memcpy(&tail, src + n - 8, 8);
    std::memcpy(dst, &head, 8);
    std::memcpy(dst + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, src, 4);
    std::memcpy(&tail, src + n - 4, 4);
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + n - 4, &tail, 4);
  } else if (n > 0) {
    const char first = src[0], middle = src[n / 2], last = src[n - 1];
    dst[0] = first;
    dst[n / 2] = middle;
    dst[n - 1] = last;
  }
}

}  // namespace qx
