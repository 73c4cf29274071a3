#pragma once
// Window surfaces and snapshots.
//
// Every window has a surface of its client size that its window contexts
// (GetDC, BeginPaint) draw into; it is made on first use, keeps its top-left
// pixels when the window is resized, and goes with the window. Each window
// keeps its own pixels, so siblings and children never overdraw each other
// (as if every window had WS_CLIPCHILDREN and WS_CLIPSIBLINGS).
//
// A snapshot repaints a window and its visible descendants (each is
// invalidated and sent WM_PAINT, on its own thread) and puts their surfaces
// together, children above their parent, clipped to their parent.

#include <string>

#include "libs/platform/gdi/recorder.h"

namespace qx {

// A new bitmap (the caller deletes it) of the window's size, or NULL for a
// window that does not exist. When `list` is given, every drawing call of
// the repaint is recorded in it, in the coordinates of `hwnd`'s client area.
QX_API HBITMAP RenderWindow(HWND hwnd, DisplayList* list = nullptr);
// Renders the window and writes it as a PNG file (path in GBK, '\' or '/').
QX_API BOOL SaveWindowPng(HWND hwnd, const char* path);
// Writes a bitmap as a PNG file.
QX_API BOOL SaveBitmapPng(HBITMAP bitmap, const char* path);

}  // namespace qx
