#pragma once
// Image lists: images of one size kept together, drawn with their masks.
// Images are kept as 32-bit pixels with alpha; a mask (ILC_MASK) becomes
// transparency. The list's background colour is always CLR_NONE, so
// ILD_NORMAL draws masked images transparently, as Windows does by default.

#include "libs/platform/gdi/gdi_types.h"

struct _IMAGELIST;
using HIMAGELIST = _IMAGELIST*;

#define ILC_MASK 0x00000001u
#define ILC_COLOR 0x00000000u
#define ILC_COLORDDB 0x000000FEu
#define ILC_COLOR4 0x00000004u
#define ILC_COLOR8 0x00000008u
#define ILC_COLOR16 0x00000010u
#define ILC_COLOR24 0x00000018u
#define ILC_COLOR32 0x00000020u
#define ILD_NORMAL 0x00000000u
#define ILD_TRANSPARENT 0x00000001u

struct IMAGEINFO {
  HBITMAP hbmImage;  // owned by the list: all images side by side
  HBITMAP hbmMask;   // owned by the list; white where transparent; NULL without ILC_MASK
  int Unused1;
  int Unused2;
  RECT rcImage;
};

QX_EXPORT HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
QX_EXPORT BOOL ImageList_Destroy(HIMAGELIST list);
// Adds the images of a bitmap as wide as a whole number of images; returns
// the index of the first, or -1. White mask pixels are transparent.
QX_EXPORT int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
// Pixels of colour `mask` become transparent.
QX_EXPORT int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask);
QX_EXPORT BOOL ImageList_Draw(HIMAGELIST list, int index, HDC hdc, int x, int y, UINT style);
QX_EXPORT BOOL ImageList_GetImageInfo(HIMAGELIST list, int index, IMAGEINFO* info);
QX_EXPORT int ImageList_GetImageCount(HIMAGELIST list);
QX_EXPORT BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
