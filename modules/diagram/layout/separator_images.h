#pragma once
// The eight separator-bar images of the region tree, shared by every region
// of the process: loaded when the first region is made and freed when the
// last one goes. A missing image has size 0 (its bars take no room).
// UI thread only.

#include <string>

#include "libs/platform/gdi/gdi_types.h"

enum SeparatorImageId {
  SEP_ARROW_DOWN,
  SEP_ARROW_UP,
  SEP_ARROW_LEFT,
  SEP_ARROW_RIGHT,
  SEP_HOR_BACKGROUND,
  SEP_HOR_SEPARATOR,
  SEP_VER_BACKGROUND,
  SEP_VER_SEPARATOR,
  SEP_IMAGE_COUNT
};

struct SeparatorImage {
  HBITMAP bitmap = nullptr;  // 32 bits with alpha, NULL when missing
  int width = 0;
  int height = 0;
};

// Counted holds on the images; the first loads them from the folder (the
// skin folder's "Diagram/Separator/" unless SetSeparatorImageFolder named
// another), the last frees them.
void AddSeparatorImageHold();
void ReleaseSeparatorImageHold();
const SeparatorImage& GetSeparatorImage(SeparatorImageId id);
// Where the next first hold loads from ('/' at the end); empty restores the
// skin folder.
void SetSeparatorImageFolder(const std::string& folder);

// Draws the image stretched over `rect`, or centred in it unstretched.
void DrawSeparatorImage(HDC hdc, SeparatorImageId id, const RECT& rect, bool stretch);
