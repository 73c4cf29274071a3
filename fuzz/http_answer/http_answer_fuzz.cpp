// The header lines of an HTTP answer as a server sends them, and its body
// turned into text: what the body buffer is sized from (Content-Length,
// bounded) and the charset it is read with. The header bytes come in lines
// of the lengths the input gives, as libcurl hands them over.
//
// Input: a count byte k (modulo 8) and k line lengths (each byte + 1), a
// two-byte header length (little-endian), the header bytes, then the body.

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "modules/network/http/async_win_http.h"

namespace {

constexpr size_t kLimit = AsyncWinHttp::kBodyLimit;

bool IsCharsetChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::FuzzInput input(data, size);
  std::vector<size_t> lengths(input.Byte() % 8);
  for (size_t& length : lengths) length = input.Byte() + 1u;
  const size_t headLength = input.Byte() | (size_t{input.Byte()} << 8);
  const std::string head = input.Bytes(headLength);
  const std::string body = input.Rest();

  std::string raw;
  size_t lastStatus = 0;  // where the last line that starts a new answer began
  for (size_t at = 0, turn = 0; at < head.size(); ++turn) {
    const size_t length =
        std::min(lengths.empty() ? head.size() : lengths[turn % lengths.size()], head.size() - at);
    if (head.compare(at, 5, "HTTP/") == 0 && length >= 5) lastStatus = at;
    AddAnswerHeaderLine(raw, head.data() + at, length);
    at += length;
  }
  QX_FUZZ_CHECK(raw == head.substr(lastStatus), "the headers kept are not those of the last answer");

  std::string charset;
  size_t contentLength = 12345;
  const bool accepted = ReadAnswerHead(raw, kLimit, charset, contentLength);
  QX_FUZZ_CHECK(std::all_of(charset.begin(), charset.end(), IsCharsetChar), "charset " + charset);
  QX_FUZZ_CHECK(charset.empty() || raw.find("charset=" + charset) != std::string::npos, "charset " + charset);
  if (accepted) {
    QX_FUZZ_CHECK(contentLength <= kLimit, "length " + std::to_string(contentLength));
    const size_t key = raw.find("Content-Length: ");
    if (contentLength > 0) {
      QX_FUZZ_CHECK(key != std::string::npos, "a length without the header");
    }
  }

  const std::u16string text = AnswerBodyText(body, std::u16string(charset.begin(), charset.end()));
  QX_FUZZ_CHECK(body.empty() == text.empty(), "body of " + std::to_string(body.size()) + " bytes");
  return 0;
}
