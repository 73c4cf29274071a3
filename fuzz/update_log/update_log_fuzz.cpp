// The update log's parser and the update text built from its entries: any
// bytes give entries whose texts are pieces of the input, at most one entry
// per "$$", and a text that holds exactly the entries in the version range.
//
// Input: installed and offered versions (three bytes each), then the log.

#include <string>

#include "fuzz/fuzz_support.h"
#include "modules/updater/update_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::FuzzInput input(data, size);
  int installed[3], offered[3];
  for (int& v : installed) v = input.Byte() % 8;
  for (int& v : offered) v = input.Byte() % 8;
  const std::string log = input.Rest();
  const std::vector<LOGITEM> items = qx::ParseUpdateLog(log);

  size_t pairs = 0;
  for (size_t at = log.find("$$"); at != std::string::npos; at = log.find("$$", at + 1)) ++pairs;
  QX_FUZZ_CHECK(items.size() <= pairs,
                std::to_string(items.size()) + " entries from " + std::to_string(pairs));
  size_t textBytes = 0;
  for (const LOGITEM& item : items) {
    textBytes += item.strText.size();
    QX_FUZZ_CHECK(log.find(item.strText) != std::string::npos, "an entry's text is not in the log");
  }
  QX_FUZZ_CHECK(textBytes <= log.size(), "the entries hold more bytes than the log");

  const std::string text = qx::BuildUpdateText(items, installed, offered);
  size_t expected = 2;
  for (const LOGITEM& item : items) {
    const int v[3] = {item.nMajor, item.nMinor, item.nBuild};
    if (qx::CompareVersion(installed, v) < 0 && qx::CompareVersion(v, offered) <= 0)
      expected += qx::BuildUpdateText({item}, installed, offered).size() - 2;
  }
  QX_FUZZ_CHECK(text.size() == expected, "the update text holds other entries than those in range");
  return 0;
}
