/*
 * Converts text between GBK and UTF-8: one way through UTF-16, the other through the shared code
 * page helper.
 */
#include "modules/browser/text_convert.h"

#include "libs/common/codepage_utils.h"
#include "libs/platform/codepage.h"

namespace qx {

std::string GbkToUtf8(const std::string& gbk) {
  return Utf16ToMultiByte(CP_UTF8, MultiByteToUtf16(CP_ACP, gbk));
}

std::string Utf8ToGbk(const std::string& utf8) {
  return Utf8ToGbkString(utf8);
}

}  // namespace qx
