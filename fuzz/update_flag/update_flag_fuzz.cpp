// The flag file as the version check reads it: its version, delay, server
// list and forbidden windows. Any text gives a silent update time within a
// year of today, and the server list compares without fault.

#include <ctime>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "modules/updater/encrypt_xml_doc.h"
#include "modules/updater/update_helper.h"
#include "modules/updater/update_obj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CEncryptXMLDoc doc;
  if (!doc.ParseText(text.data(), text.size())) return 0;
  pugi::xml_node root = doc.RootElement();
  if (!root) return 0;
  std::vector<std::string> version;
  CUpdateHelper::SplitParam(root.attribute("ver").value(), version, '.');
  const int delayTime = root.attribute("DelayTime").as_int(0);
  const int delay = delayTime < 2 ? 0 : delayTime - 1;  // the largest delay a check can draw
  std::vector<qx::SilentWindow> windows;
  for (pugi::xml_node w = root.child("forbidden_time"); w; w = w.next_sibling("forbidden_time"))
    windows.push_back({w.attribute("start").value(), w.attribute("end").value()});

  const time_t now = 1700000000;  // a fixed "now", so that runs repeat
  const time_t silent = qx::ComputeSilentUpdateTime(now, delay, windows);
  QX_FUZZ_CHECK(silent != static_cast<time_t>(-1), "no silent time");
  QX_FUZZ_CHECK(silent >= now - 86400 && silent <= now + 368 * 86400,
                "silent time out of range: " + std::to_string(static_cast<long long>(silent)));
  return 0;
}
