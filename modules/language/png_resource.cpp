/*
 * Finds a PNG resource by id, decodes it and turns the image into a bitmap; a failure at any step
 * before that gives NULL.
 */
#include "modules/language/png_resource.h"

#include "libs/platform/resource.h"

void PremultiplyAlpha(qx::Image* image) {
  for (uint32_t& pixel : image->pixels) {
    const uint32_t alpha = pixel >> 24;
    uint32_t out = pixel & 0xFF000000u;
    // With alpha 128 a channel of 200 becomes 200 * 128 / 255 = 100.
    for (int shift = 0; shift < 24; shift += 8) out |= (((pixel >> shift) & 0xFF) * alpha / 255) << shift;
    pixel = out;
  }
}

HBITMAP LoadPngResource(HMODULE module, UINT id, bool premultiply) {
  if (id > 0xFFFF) return nullptr;
  HRSRC found = FindResourceA(module, MAKEINTRESOURCE(id), "PNG");
  if (!found) return nullptr;
  const void* data = LockResource(LoadResource(module, found));
  if (!data) return nullptr;
  qx::Image image;
  if (!qx::DecodePng(data, SizeofResource(module, found), &image)) return nullptr;
  if (premultiply) PremultiplyAlpha(&image);
  return qx::CreateBitmapFromImage(image);
}
