/*
 * Keeps one process-wide set of separator pictures alive by counting holds, and draws them with
 * their alpha. The hold that raises the count from 0 reads and decodes the files, and the release
 * that brings it back to 0 deletes the bitmaps. In between, lookups and drawing share the same
 * table, where a picture that failed to load stays an empty entry and draws nothing.
 */
#include "modules/diagram/layout/separator_images.h"

#include "libs/common/file_utils.h"
#include "libs/common/install_paths.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/image.h"

namespace {

// Indexed by SeparatorImageId, so the order must match that enum.
const char* const kFiles[SEP_IMAGE_COUNT] = {
    "arrowDown.png",     "arrowUp.png",      "arrowLeft.png",     "arrowRight.png",
    "horBackground.png", "horSeparator.png", "verBackground.png", "verSeparator.png",
};

// A separator picture is a few pixels across; anything larger is no skin's.
constexpr size_t kMaxImageFileBytes = size_t{1} << 20;

struct SeparatorImages {
  int holds = 0;
  std::string folder;  // empty: the skin folder
  SeparatorImage images[SEP_IMAGE_COUNT];
};

SeparatorImages& Images() {
  static SeparatorImages images;
  return images;
}

void Load(SeparatorImages& all) {
  const std::string folder = all.folder.empty() ? GetInstallSubDir(1) + "Diagram/Separator/" : all.folder;
  for (int i = 0; i < SEP_IMAGE_COUNT; ++i) {
    // Only regular files: a FIFO in the skin folder must not hold up the
    // first layout.
    std::string bytes;
    qx::Image image;
    if (ReadRegularFile(folder + kFiles[i], kMaxImageFileBytes, &bytes) != ReadFileResult::Ok ||
        !qx::DecodeImage(bytes.data(), bytes.size(), &image)) {
      continue;
    }
    all.images[i] = {qx::CreateBitmapFromImage(image), image.width, image.height};
  }
}

void Free(SeparatorImages& all) {
  for (SeparatorImage& image : all.images) {
    if (image.bitmap != nullptr) DeleteObject(image.bitmap);
    // Clearing the entry keeps a later draw from using a deleted bitmap.
    image = {};
  }
}

}  // namespace

void AddSeparatorImageHold() {
  SeparatorImages& all = Images();
  if (all.holds++ == 0) Load(all);
}

void ReleaseSeparatorImageHold() {
  SeparatorImages& all = Images();
  // A release without a hold is ignored, so the count cannot go negative.
  if (all.holds > 0 && --all.holds == 0) Free(all);
}

const SeparatorImage& GetSeparatorImage(SeparatorImageId id) {
  return Images().images[id];
}

void SetSeparatorImageFolder(const std::string& folder) {
  // Loaded pictures stay as they are, since only Load reads the folder.
  Images().folder = folder;
}

void DrawSeparatorImage(HDC hdc, SeparatorImageId id, const RECT& rect, bool stretch) {
  const SeparatorImage& image = GetSeparatorImage(id);
  if (hdc == nullptr || image.bitmap == nullptr || IsRectEmpty(&rect)) return;
  HDC source = CreateCompatibleDC(hdc);
  HGDIOBJ old = SelectObject(source, image.bitmap);
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  if (stretch) {
    AlphaBlend(hdc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, source, 0, 0,
               image.width, image.height, blend);
  } else {
    // Centres the picture: between 100 and 200, one 10 wide starts at (300 - 10) / 2 = 145. A
    // larger one reaches past the rectangle.
    const int x = (rect.left + rect.right - image.width) / 2;
    const int y = (rect.top + rect.bottom - image.height) / 2;
    AlphaBlend(hdc, x, y, image.width, image.height, source, 0, 0, image.width, image.height, blend);
  }
  // The bitmap must be out of the DC before Free can delete it.
  SelectObject(source, old);
  DeleteDC(source);
}
