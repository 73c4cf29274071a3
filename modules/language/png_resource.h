#pragma once
// Pictures stored as resources of type "PNG".

#include <cstdint>

#include "libs/platform/gdi/gdi_types.h"
#include "libs/platform/image.h"
#include "libs/platform/types.h"

// Multiplies the blue, green and red of every pixel by its alpha (c * a /
// 255, truncated); alpha stays.
void PremultiplyAlpha(qx::Image* image);

// The "PNG" resource `id` of `module` decoded into a new 32-bit bitmap that
// the caller deletes, premultiplied when asked; NULL when the module has no
// such resource or it does not decode.
HBITMAP LoadPngResource(HMODULE module, UINT id, bool premultiply);
