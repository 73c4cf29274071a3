#include "libs/common/thread_slot.h"

#include <atomic>

namespace {

// Constant-initialised: slots of other files, made before this file's
// turn, still find it.
std::atomic<bool> g_bSlotMissing{false};

}  // namespace

namespace qx {

bool ThreadSlotsMade() {
  return !g_bSlotMissing.load();
}

void NoteThreadSlotMissing() {
  g_bSlotMissing.store(true);
}

}  // namespace qx
