/*
 * Hands out numeric ids for borrowed pointers and turns them back through one process-wide map,
 * which register, find and release each lock while they touch it.
 */
#include "libs/platform/message_object.h"

#include <limits>
#include <map>
#include <mutex>
#include <utility>

namespace {

struct MessageObjects {
  std::mutex lock;
  std::map<LPARAM, std::pair<UINT, const void*>> objects;
  // Ids start far from small integers and from addresses a sender might
  // pass by mistake, and grow by an odd step.
  LPARAM next = 0x51A70001;
};

MessageObjects& Table() {
  static MessageObjects table;
  return table;
}

}  // namespace

QX_EXPORT LPARAM MessageObjectRegister(UINT kind, const void* object) {
  if (object == nullptr) return 0;
  MessageObjects& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  const LPARAM id = table.next;
  // The limit is tested before adding, so the sum cannot overflow. Ids run 0x51A70001, 0x51A70003
  // and so on, staying odd and so never 0, the result for NULL.
  table.next = id <= std::numeric_limits<LPARAM>::max() - 2 ? id + 2 : 0x51A70001;
  table.objects[id] = {kind, object};
  return id;
}

QX_EXPORT const void* MessageObjectFind(UINT kind, LPARAM id) {
  MessageObjects& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.objects.find(id);
  if (found == table.objects.end() || found->second.first != kind) return nullptr;
  // The lock ends on return, so the object must stay alive while the caller uses the pointer.
  return found->second.second;
}

QX_EXPORT BOOL MessageObjectRelease(LPARAM id) {
  MessageObjects& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  // Erases only the entry, not the object.
  return table.objects.erase(id) != 0 ? TRUE : FALSE;
}
