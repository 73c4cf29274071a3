/*
 * Keeps one atomic language id for the process; the setter replaces it and both getters return it.
 */
#include "libs/platform/locale.h"

#include <atomic>

namespace qx {
namespace {
std::atomic<LANGID> g_langId{kDefaultLangId};
}  // namespace

void SetDefaultLangId(LANGID langId) {
  g_langId.store(langId != 0 ? langId : kDefaultLangId);
}
}  // namespace qx

LANGID GetUserDefaultLangID() {
  return qx::g_langId.load();
}

LANGID GetSystemDefaultLangID() {
  return qx::g_langId.load();
}
