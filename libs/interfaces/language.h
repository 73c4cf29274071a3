#pragma once
// The language object of "Mirelle.dll", offered as the service object
// "CMirelle" (looked up as "Mirelle.CMirelle"): the terminal's texts,
// menus, cursors, bitmaps and default configuration documents by resource
// id, from its own resources or from a module the caller names.
//
// Ownership: the object belongs to the module (Release leaves it in place).
// Buffers from the XML loaders are NUL-terminated copies owned by the caller
// and returned through FreeBuffer. Icons and cursors follow LoadIcon and
// LoadImage: icons loaded by id are shared and never destroyed, images are
// the caller's. Menus are the caller's. The "From" operations read the
// resources of the module handle they are given; their twins read
// Mirelle.dll's own. Ids above 0xFFFF name no resource.
//
// The platform headers below define LoadIcon, LoadImage and LoadMenu as
// macros; they are included here so that every caller sees the same names.

#include <string>

#include "libs/platform/icon.h"
#include "libs/platform/menu.h"
#include "libs/platform/resource.h"
#include "libs/platform/types.h"
#include "libs/platform/window.h"

class ILangInterface {
 public:
  // Leaves the object in place: it lives as long as the module.
  virtual void Release() = 0;

 protected:
  ~ILangInterface() = default;
};

// Slots in order.
class IMirelle : public ILangInterface {
 public:
  virtual HICON LoadIconFrom(HINSTANCE instance, UINT id) = 0;
  virtual HICON LoadIcon(UINT id) = 0;
  // A copy of the "XML" resource with a NUL after it, or NULL (then
  // `*length` is left as it was); `*length` receives the resource's size.
  virtual char* LoadXmlFromEx(HINSTANCE instance, UINT id, int* length) = 0;
  virtual char* LoadXmlEx(UINT id, int* length) = 0;
  virtual char* LoadXmlFrom(HINSTANCE instance, UINT id) = 0;
  virtual char* LoadXml(UINT id) = 0;
  // The string in the default language, at most 259 bytes of GBK; "" when
  // there is none.
  virtual std::string LoadStringFrom(HINSTANCE instance, UINT id) = 0;
  // The override from "config/LangString.xml" when there is one, else the
  // module's own string.
  virtual std::string GetString(UINT id) = 0;
  // Frees a buffer of the XML loaders; NULL is ignored.
  virtual void FreeBuffer(void* buffer, bool isArray) = 0;
  virtual HANDLE LoadImageFrom(HINSTANCE instance, UINT id, UINT type, int cx, int cy, UINT flags) = 0;
  virtual HANDLE LoadImage(UINT id, UINT type, int cx, int cy, UINT flags) = 0;
  // A "PNG" resource of the module as a 32-bit bitmap, colours multiplied
  // by alpha when asked; NULL when there is none.
  virtual HBITMAP LoadPng(UINT id, bool premultiply) = 0;
  virtual HMENU LoadMenuFrom(HINSTANCE instance, UINT id) = 0;
  virtual HMENU LoadMenu(UINT id) = 0;

 protected:
  ~IMirelle() = default;
};
