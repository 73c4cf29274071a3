#pragma once
// Emptying the texts of an HTTP request or message kept for reuse.

#include <cstddef>

namespace qx {

// Longest text whose storage an object made ready for reuse keeps; a longer
// one (a big answer or body) is freed.
constexpr std::size_t kKeptTextCapacity = 4096;

// Empties `text`, keeping its storage when it is short.
template <class Text>
void ClearKeepingShortStorage(Text& text) {
  if (text.capacity() > kKeptTextCapacity) {
    Text().swap(text);
  } else {
    text.clear();
  }
}

}  // namespace qx
