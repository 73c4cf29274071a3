// The language module's override file as a deployment could write it: any
// document gives a table without fault, every id kept is a 16-bit string
// id, and every text kept is checked against printf formats without fault;
// an override is let through only when the arguments it reads are a prefix
// of the format's.

#include <string>

#include "fuzz/fuzz_support.h"
#include "modules/language/format_arguments.h"
#include "modules/language/lang_string_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CLangStringTable table;
  table.LoadText(reinterpret_cast<const char*>(data), size);
  static const char* const kFormats[] = {"", "共 %d 只代码", "偏离%.1f%%时隐藏", "%d天%d小时%d分钟%d秒",
                                         "%s"};
  size_t found = 0;
  for (uint32_t id = 0; id <= 0x10000 && found < table.size(); ++id) {
    const std::string* text = table.Find(id);
    if (!text) continue;
    ++found;
    QX_FUZZ_CHECK(id <= 0xFFFF, std::to_string(id));
    for (const char* format : kFormats) {
      if (!OverrideFitsFormat(*text, format)) continue;
      std::string wanted, offered;
      if (text->find('%') == std::string::npos) continue;
      QX_FUZZ_CHECK(FormatArguments(*text, &wanted) && FormatArguments(format, &offered), *text);
      QX_FUZZ_CHECK(offered.compare(0, wanted.size(), wanted) == 0 && wanted.size() <= offered.size(), *text);
    }
  }
  QX_FUZZ_CHECK(found == table.size(), std::to_string(table.size()));
  return 0;
}
