#pragma once
// Small owners of drawing objects for the system's code that holds fonts,
// bitmaps, image lists and contexts as objects: each deletes what it holds
// when it goes (Detach gives it up first).

#include <string>
#include <utility>

#include "libs/platform/gdi/gdi.h"
#include "libs/platform/image_list.h"

namespace qx {

class CGdiObject {
 public:
  CGdiObject() = default;
  virtual ~CGdiObject() { DeleteObject(); }
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;

  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  // Takes ownership of `object`; FALSE when one is already held.
  BOOL Attach(HGDIOBJ object) {
    if (m_hObject || !object) return FALSE;
    m_hObject = object;
    return TRUE;
  }
  HGDIOBJ Detach() { return std::exchange(m_hObject, nullptr); }
  BOOL DeleteObject() {
    if (!m_hObject) return FALSE;
    return ::DeleteObject(std::exchange(m_hObject, nullptr));
  }
  int GetObject(int size, void* out) const { return ::GetObjectA(m_hObject, size, out); }

  HGDIOBJ m_hObject = nullptr;
};

class CPen : public CGdiObject {
 public:
  BOOL CreatePen(int style, int width, COLORREF color) { return Attach(::CreatePen(style, width, color)); }
  operator HPEN() const { return static_cast<HPEN>(m_hObject); }
};

class CBrush : public CGdiObject {
 public:
  BOOL CreateSolidBrush(COLORREF color) { return Attach(::CreateSolidBrush(color)); }
  operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
};

class CFont : public CGdiObject {
 public:
  BOOL CreateFontIndirect(const LOGFONTA* font) { return Attach(::CreateFontIndirectA(font)); }
  BOOL GetLogFont(LOGFONTA* out) const {
    return GetObject(sizeof(LOGFONTA), out) == static_cast<int>(sizeof(LOGFONTA));
  }
  operator HFONT() const { return static_cast<HFONT>(m_hObject); }
};

class CBitmap : public CGdiObject {
 public:
  BOOL CreateCompatibleBitmap(HDC hdc, int width, int height) {
    return Attach(::CreateCompatibleBitmap(hdc, width, height));
  }
  BOOL GetBitmap(BITMAP* out) const {
    return GetObject(sizeof(BITMAP), out) == static_cast<int>(sizeof(BITMAP));
  }
  operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
};

class CImageList {
 public:
  CImageList() = default;
  ~CImageList() { DeleteImageList(); }
  CImageList(const CImageList&) = delete;
  CImageList& operator=(const CImageList&) = delete;

  BOOL Create(int cx, int cy, UINT flags, int initial, int grow) {
    if (m_hImageList) return FALSE;
    m_hImageList = ImageList_Create(cx, cy, flags, initial, grow);
    return m_hImageList != nullptr;
  }
  BOOL DeleteImageList() {
    if (!m_hImageList) return FALSE;
    return ImageList_Destroy(std::exchange(m_hImageList, nullptr));
  }
  int Add(CBitmap* image, CBitmap* mask) {
    return ImageList_Add(m_hImageList, image ? static_cast<HBITMAP>(*image) : nullptr,
                         mask ? static_cast<HBITMAP>(*mask) : nullptr);
  }
  int Add(CBitmap* image, COLORREF mask) {
    return ImageList_AddMasked(m_hImageList, image ? static_cast<HBITMAP>(*image) : nullptr, mask);
  }
  BOOL Draw(HDC hdc, int index, POINT at, UINT style) const {
    return ImageList_Draw(m_hImageList, index, hdc, at.x, at.y, style);
  }
  BOOL GetImageInfo(int index, IMAGEINFO* info) const {
    return ImageList_GetImageInfo(m_hImageList, index, info);
  }
  int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
  HIMAGELIST GetSafeHandle() const { return m_hImageList; }

  HIMAGELIST m_hImageList = nullptr;
};

// A memory context, deleted with its owner (what was selected is put back first).
class CMemoryDC {
 public:
  explicit CMemoryDC(HDC model = nullptr) : m_hDC(CreateCompatibleDC(model)) {}
  ~CMemoryDC() {
    if (m_old) ::SelectObject(m_hDC, m_old);
    if (m_hDC) DeleteDC(m_hDC);
  }
  CMemoryDC(const CMemoryDC&) = delete;
  CMemoryDC& operator=(const CMemoryDC&) = delete;

  // Selects a bitmap; the first one replaced is restored at the end.
  HGDIOBJ SelectBitmap(HBITMAP bitmap) {
    HGDIOBJ old = ::SelectObject(m_hDC, bitmap);
    if (!m_old) m_old = old;
    return old;
  }
  operator HDC() const { return m_hDC; }

 private:
  HDC m_hDC;
  HGDIOBJ m_old = nullptr;
};

// FillSolidRect as the views use it: a rectangle in one colour, keeping the
// context's background colour.
inline void FillSolidRect(HDC hdc, const RECT& rect, COLORREF color) {
  const COLORREF old = SetBkColor(hdc, color);
  ExtTextOutA(hdc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
  SetBkColor(hdc, old);
}

}  // namespace qx
