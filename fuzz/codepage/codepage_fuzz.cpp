// The code-page converters over any bytes: the platform's MultiByteToWideChar
// and WideCharToMultiByte (the size a query gives is the size a conversion
// fills, and a buffer one unit short fails) and the system's GBK, Big5 and
// UTF-8 conversions.
//
// Input: a selector byte (code page, strict flag, length form), then the
// text, read as bytes and as UTF-16 units.

#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "libs/common/codepage_utils.h"
#include "libs/platform/codepage.h"

namespace {

const UINT kCodePages[] = {CP_ACP, CP_GBK, CP_BIG5, CP_GB18030, CP_UTF8};

// convert(dst, dstLen) runs one conversion; buffers are heap blocks of their
// exact size, so that a write past one is caught.
template <typename Unit, typename Convert>
void CheckSizes(const std::string& where, Convert convert) {
  const int need = convert(nullptr, 0);
  QX_FUZZ_CHECK(need >= 0, where);
  if (need == 0) return;
  std::unique_ptr<Unit[]> exact(new Unit[need]);
  const int filled = convert(exact.get(), need);
  QX_FUZZ_CHECK(filled == need, where + ": " + std::to_string(filled) + " of " + std::to_string(need));
  if (need > 1) {
    std::unique_ptr<Unit[]> shortBuffer(new Unit[need - 1]);
    QX_FUZZ_CHECK(convert(shortBuffer.get(), need - 1) == 0, where + ": a short buffer reported success");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::FuzzInput input(data, size);
  const uint8_t selector = input.Byte();
  const std::string text = input.Rest();
  const UINT codePage = kCodePages[selector % (sizeof kCodePages / sizeof kCodePages[0])];
  const bool terminated = selector & 0x40;  // lengths of -1: up to the first NUL
  const DWORD mbFlags = selector & 0x80 ? MB_ERR_INVALID_CHARS : 0;
  const DWORD wcFlags = selector & 0x80 ? WC_ERR_INVALID_CHARS : 0;
  const std::string where = " in code page " + std::to_string(codePage);

  // The text in a block of its exact size (plus the NUL when terminated).
  const size_t byteCount = text.size() + (terminated ? 1 : 0);
  std::unique_ptr<char[]> bytes(new char[byteCount]);
  memcpy(bytes.get(), text.c_str(), byteCount);
  const int length = terminated ? -1 : static_cast<int>(text.size());
  if (byteCount > 0) {
    CheckSizes<WCHAR>("MultiByteToWideChar" + where, [&](WCHAR* dst, int dstLen) {
      return MultiByteToWideChar(codePage, mbFlags, bytes.get(), length, dst, dstLen);
    });
  }

  // The same bytes as UTF-16 units (an odd last byte is left out).
  const size_t unitCount = text.size() / 2;
  const size_t wideCount = unitCount + (terminated ? 1 : 0);
  std::unique_ptr<WCHAR[]> wide(new WCHAR[wideCount]);
  if (unitCount) memcpy(wide.get(), text.data(), unitCount * sizeof(WCHAR));
  if (terminated) wide[unitCount] = 0;
  if (wideCount > 0) {
    const int units = terminated ? -1 : static_cast<int>(unitCount);
    CheckSizes<char>("WideCharToMultiByte" + where, [&](char* dst, int dstLen) {
      return WideCharToMultiByte(codePage, wcFlags, wide.get(), units, dst, dstLen, nullptr, nullptr);
    });
  }

  std::string out;
  GbkToBig5(bytes.get(), out, length);
  out.clear();
  Big5ToGbk(bytes.get(), out, length);
  out.clear();
  const int result = Utf8ToGbk(text, out);
  QX_FUZZ_CHECK(result == static_cast<int>(out.size()) + 2, std::to_string(result));
  if (terminated) Utf8CharsToGbkString(bytes.get());
  WideToGbkString(std::u16string(wide.get(), unitCount));
  return 0;
}
