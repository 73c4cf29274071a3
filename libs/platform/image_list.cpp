// Image lists.

#include "libs/platform/image_list.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "libs/platform/error.h"
#include "libs/platform/gdi/objects.h"
#include "libs/platform/gdi/paint_glue.h"
#include "libs/platform/image.h"

namespace qx {

namespace {

// Keeps lists of equal-sized 32-bit images behind opaque handles, which are numbers looked up in
// one process-wide table. Adding a bitmap cuts its top row into cells and turns mask or key colour
// into zero alpha, so drawing needs only the stored pixels. The side-by-side strip bitmaps are
// built when image info is first asked for and dropped when images are added. The table has its
// own lock, and each list another for its images and strips.
struct ImageListObject {
  ~ImageListObject() { DropStrips(); }
  void DropStrips() {
    if (strip) DeleteObject(strip);
    if (maskStrip) DeleteObject(maskStrip);
    strip = maskStrip = nullptr;
  }

  std::mutex lock;  // taken before the drawing layer's lock
  int cx = 0;       // fixed at creation
  int cy = 0;
  UINT flags = 0;
  std::vector<Image> images;    // guarded by lock
  HBITMAP strip = nullptr;      // guarded by lock; made for GetImageInfo, dropped when images change
  HBITMAP maskStrip = nullptr;  // guarded by lock
};

struct Lists {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<ImageListObject>> lists;  // guarded by lock
  uintptr_t next = 0x50000000;                                            // guarded by lock
};

// Allocated once and never freed, so the table remains usable by code that runs during process
// exit.
Lists& TheLists() {
  static Lists* l = new Lists;
  return *l;
}

// Returns a shared reference, so the table lock is released before the caller takes the list's own
// lock, and a list destroyed meanwhile by another thread lives until that caller is done. An
// unknown handle gives null.
std::shared_ptr<ImageListObject> Find(HIMAGELIST list) {
  Lists& l = TheLists();
  std::lock_guard<std::mutex> guard(l.lock);
  auto it = l.lists.find(reinterpret_cast<uintptr_t>(list));
  return it == l.lists.end() ? nullptr : it->second;
}

// Adds the images of `image`; `transparent(x, y, pixel)` tells masked pixels.
template <class F>
int AddImages(HIMAGELIST handle, HBITMAP bitmap, F transparent) {
  auto list = Find(handle);
  Image source;
  if (!list || !ImageFromBitmap(bitmap, &source)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  if (source.width < list->cx || source.height < list->cy) return -1;
  bool anyAlpha = false;
  // The mask drops the ILC_MASK bit and leaves the colour depth: flags 0x21 give 0x20, which is
  // ILC_COLOR32. Only such lists look for alpha in the source.
  if ((list->flags & 0xFE) == ILC_COLOR32) {
    for (uint32_t p : source.pixels) anyAlpha = anyAlpha || (p >> 24) != 0;
  }
  // Leftover columns are ignored: a bitmap 50 wide with cx 16 gives 3 images, and its last 2
  // columns are dropped.
  const int count = source.width / list->cx;
  std::lock_guard<std::mutex> guard(list->lock);
  const int first = static_cast<int>(list->images.size());
  for (int i = 0; i < count; ++i) {
    Image img;
    img.width = list->cx;
    img.height = list->cy;
    img.pixels.resize(static_cast<size_t>(list->cx) * list->cy);
    for (int y = 0; y < list->cy; ++y) {
      for (int x = 0; x < list->cx; ++x) {
        const int sx = i * list->cx + x;
        uint32_t p = source.At(sx, y);
        // Without usable alpha the fourth byte is replaced by full opacity; left at zero, the
        // whole image would be invisible.
        if (!anyAlpha) p |= 0xFF000000u;
        // The test gets coordinates in the whole source bitmap, not in the cell, and a pixel whose
        // alpha may just have been filled in.
        if ((list->flags & ILC_MASK) && transparent(sx, y, p)) p = 0;
        img.pixels[static_cast<size_t>(y) * list->cx + x] = p;
      }
    }
    list->images.push_back(std::move(img));
  }
  // The strips show the old set of images, so bitmap handles handed out earlier by
  // ImageList_GetImageInfo end here.
  list->DropStrips();
  return first;
}

}  // namespace

}  // namespace qx

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
  if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto list = std::make_shared<qx::ImageListObject>();
  list->cx = cx;
  list->cy = cy;
  list->flags = flags;
  qx::Lists& l = qx::TheLists();
  std::lock_guard<std::mutex> guard(l.lock);
  // Numbers advance by 4 and are not returned on destroy, so a stale handle does not find the next
  // list created.
  const uintptr_t value = l.next;
  l.next += 4;
  l.lists.emplace(value, std::move(list));
  return reinterpret_cast<HIMAGELIST>(value);
}

// Only the table's reference goes; the images and strips are freed when the last call still using
// the list ends.
BOOL ImageList_Destroy(HIMAGELIST list) {
  qx::Lists& l = qx::TheLists();
  std::lock_guard<std::mutex> guard(l.lock);
  return l.lists.erase(reinterpret_cast<uintptr_t>(list)) ? TRUE : FALSE;
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
  qx::Image maskImage;
  const bool haveMask = mask && qx::ImageFromBitmap(mask, &maskImage);
  return qx::AddImages(list, image, [&](int x, int y, uint32_t) {
    // Pixels beyond a smaller mask's edges stay opaque, as does everything when there is no
    // readable mask.
    return haveMask && x < maskImage.width && y < maskImage.height && (maskImage.At(x, y) & 0xFFFFFF) != 0;
  });
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask) {
  // COLORREF keeps red in the low byte, the pixels keep blue there: 0x000080FF becomes 0xFF8000.
  const uint32_t key = (static_cast<uint32_t>(GetRValue(mask)) << 16) |
                       (static_cast<uint32_t>(GetGValue(mask)) << 8) | GetBValue(mask);
  return qx::AddImages(list, image, [key](int, int, uint32_t p) { return (p & 0xFFFFFF) == key; });
}

BOOL ImageList_Draw(HIMAGELIST handle, int index, HDC hdc, int x, int y, UINT) {
  auto list = qx::Find(handle);
  if (!list) return FALSE;
  // Held through the painting, because img refers into the vector that an add may reallocate.
  std::lock_guard<std::mutex> guard(list->lock);
  if (index < 0 || index >= static_cast<int>(list->images.size())) return FALSE;
  const qx::Image& img = list->images[static_cast<size_t>(index)];
  return qx::PaintArgb(hdc, img.pixels.data(), img.width, img.height,
                       RECT{x, y, x + img.width, y + img.height});
}

BOOL ImageList_GetImageInfo(HIMAGELIST handle, int index, IMAGEINFO* info) {
  auto list = qx::Find(handle);
  if (!list || !info) return FALSE;
  std::lock_guard<std::mutex> guard(list->lock);
  if (index < 0 || index >= static_cast<int>(list->images.size())) return FALSE;
  if (!list->strip) {
    const int count = static_cast<int>(list->images.size());
    qx::Image strip, mask;
    strip.width = mask.width = list->cx * count;
    strip.height = mask.height = list->cy;
    strip.pixels.resize(static_cast<size_t>(strip.width) * strip.height);
    mask.pixels.resize(strip.pixels.size());
    for (int i = 0; i < count; ++i) {
      const qx::Image& img = list->images[static_cast<size_t>(i)];
      for (int y = 0; y < list->cy; ++y) {
        for (int x = 0; x < list->cx; ++x) {
          const uint32_t p = img.At(x, y);
          const size_t at = static_cast<size_t>(y) * strip.width + i * list->cx + x;
          strip.pixels[at] = p;
          // Only fully transparent pixels turn white; partly transparent ones count as opaque in
          // the mask.
          mask.pixels[at] = (p >> 24) ? 0 : 0x00FFFFFFu;
        }
      }
    }
    list->strip = qx::CreateBitmapFromImage(strip);
    if (list->flags & ILC_MASK) list->maskStrip = qx::CreateBitmapFromImage(mask);
  }
  *info = IMAGEINFO{};
  info->hbmImage = list->strip;
  info->hbmMask = list->maskStrip;
  info->rcImage = RECT{index * list->cx, 0, (index + 1) * list->cx, list->cy};
  return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST handle) {
  auto list = qx::Find(handle);
  if (!list) return 0;
  std::lock_guard<std::mutex> guard(list->lock);
  return static_cast<int>(list->images.size());
}

// Needs no list lock, since the size is set before the handle is published and never changes.
BOOL ImageList_GetIconSize(HIMAGELIST handle, int* cx, int* cy) {
  auto list = qx::Find(handle);
  if (!list || !cx || !cy) return FALSE;
  *cx = list->cx;
  *cy = list->cy;
  return TRUE;
}
