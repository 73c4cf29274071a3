// The regular-expression matcher over any pattern and text: the bytes before
// the first NUL are the pattern, the rest the text. The sanitizers and the
// time limit judge it (the automaton must stay linear in the text).

#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "libs/common/regex_match.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const void* nul = memchr(bytes, 0, size);
  const size_t split = nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : size;
  const std::string pattern(bytes, split);
  const std::string text = split < size ? std::string(bytes + split + 1, size - split - 1) : std::string();
  RegexFullMatch(pattern, text);
  return 0;
}
