// Icons and cursors: the handle table, system ones, the current cursor and drawing.

#include "libs/platform/icon.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "libs/platform/error.h"
#include "libs/platform/gdi/paint_glue.h"
#include "libs/platform/icon_internal.h"

namespace qx {

namespace {

// Keeps icons and cursors in one locked table that maps handle numbers to images, and draws from
// it. CreateIconFromImage adds ordinary entries; SystemIcon adds shared ones on first use and
// remembers their handles; DestroyIcon removes an entry unless it is shared. GetIconDetails copies
// an entry out under the lock, so DrawIconEx paints without holding it. The current cursor is a
// separate atomic handle outside the table.
struct IconObject {
  bool cursor = false;
  bool shared = false;
  WORD systemId = 0;
  POINT hotspot{0, 0};
  Image image;
};

struct IconTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<IconObject>> icons;  // guarded by lock
  // The bool is part of the key because one number names two things: 32512 is both IDC_ARROW and
  // IDI_APPLICATION.
  std::map<std::pair<bool, WORD>, HICON> system;                     // guarded by lock
  uintptr_t next = 0x40000000;                                       // guarded by lock
};

IconTable& Table() {
  // Never destroyed, so handles still resolve while other statics are torn down at exit.
  static IconTable* t = new IconTable;
  return *t;
}

std::atomic<HCURSOR> g_cursor{nullptr};

// Needs the table's lock. Handles go 0x40000000, 0x40000004 and so on and are not reused, so a
// destroyed handle is not found instead of naming a newer icon.
HICON InsertLocked(IconTable& t, std::shared_ptr<IconObject> icon) {
  const uintptr_t value = t.next;
  t.next += 4;
  t.icons.emplace(value, std::move(icon));
  return reinterpret_cast<HICON>(value);
}

// A plain 32 x 32 picture for a system icon or cursor: its id is what tells them apart.
Image SystemImage(bool cursor) {
  Image img;
  img.width = img.height = 32;
  img.pixels.assign(32 * 32, 0);
  if (!cursor) {
    for (int y = 4; y < 28; ++y) {
      for (int x = 4; x < 28; ++x) img.pixels[static_cast<size_t>(y) * 32 + x] = 0xFF3C78D8u;
    }
  }
  return img;
}

bool IsSystemId(bool cursor, WORD id) {
  if (cursor) return (id >= 32512 && id <= 32516) || (id >= 32640 && id <= 32651 && id != 32647);
  return id >= 32512 && id <= 32518;
}

}  // namespace

HICON CreateIconFromImage(const Image& image, bool cursor, POINT hotspot) {
  // The count must match exactly, since DrawIconEx later passes PaintArgb a bare pixel pointer
  // with these two sides.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto icon = std::make_shared<IconObject>();
  icon->cursor = cursor;
  icon->hotspot = hotspot;
  icon->image = image;
  IconTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return InsertLocked(t, std::move(icon));
}

// Each output may be null. An unknown handle leaves them untouched and sets no last error;
// DrawIconEx sets its own.
bool GetIconDetails(HICON icon, Image* image, POINT* hotspot, bool* cursor, WORD* systemId) {
  IconTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.icons.find(reinterpret_cast<uintptr_t>(icon));
  if (it == t.icons.end()) return false;
  if (image) *image = it->second->image;
  if (hotspot) *hotspot = it->second->hotspot;
  if (cursor) *cursor = it->second->cursor;
  if (systemId) *systemId = it->second->systemId;
  return true;
}

HICON SystemIcon(bool cursor, LPCSTR name) {
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const auto id = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
  if (!IsSystemId(cursor, id)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  IconTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  // Lookup and insertion share one lock hold, so two threads asking for the same id get the same
  // handle.
  auto it = t.system.find({cursor, id});
  if (it != t.system.end()) return it->second;
  auto icon = std::make_shared<IconObject>();
  icon->cursor = cursor;
  icon->shared = true;
  icon->systemId = id;
  icon->image = SystemImage(cursor);
  HICON h = InsertLocked(t, std::move(icon));
  t.system[{cursor, id}] = h;
  return h;
}

void MarkShared(HICON icon) {
  IconTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.icons.find(reinterpret_cast<uintptr_t>(icon));
  if (it != t.icons.end()) it->second->shared = true;
}

}  // namespace qx

BOOL DestroyIcon(HICON icon) {
  qx::IconTable& t = qx::Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.icons.find(reinterpret_cast<uintptr_t>(icon));
  if (it == t.icons.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!it->second->shared) t.icons.erase(it);
  return TRUE;
}

BOOL DestroyCursor(HCURSOR cursor) {
  return DestroyIcon(cursor);
}

HCURSOR SetCursor(HCURSOR cursor) {
  return qx::g_cursor.exchange(cursor);
}

HCURSOR GetCursor() {
  return qx::g_cursor.load();
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
  return DrawIconEx(hdc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT flags) {
  qx::Image image;
  if (!qx::GetIconDetails(icon, &image, nullptr, nullptr, nullptr)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A zero side is filled in on its own: a 16 x 16 image with width 48, height 0 and no
  // DI_DEFAULTSIZE gets a 48 x 16 rectangle; with the flag it gets 48 x 32.
  if (width == 0) width = (flags & DI_DEFAULTSIZE) ? 32 : image.width;
  if (height == 0) height = (flags & DI_DEFAULTSIZE) ? 32 : image.height;
  return qx::PaintArgb(hdc, image.pixels.data(), image.width, image.height,
                       RECT{x, y, x + width, y + height});
}
