#pragma once
// The language object: the module's texts, pictures, menus and default
// documents by id (libs/interfaces/language.h), with the string overrides of
// "config/LangString.xml".
//
// The module holds exactly one, built while it loads; it names its own
// module handle instead of switching a current module, so the twins of the
// "From" operations read this module's resources whatever module calls.
// All calls come on the host's UI thread; the override table is written
// only while the object is built.

#include <string>

#include "libs/interfaces/language.h"
#include "libs/platform/thread_checker.h"
#include "modules/language/lang_string_table.h"

class CMirelle : public IMirelle {
 public:
  // `module` names the resources the object calls its own (Mirelle.dll's
  // handle in the module); the override file at `overridePath` is read now.
  CMirelle(HMODULE module, const std::string& overridePath);
  CMirelle(const CMirelle&) = delete;
  CMirelle& operator=(const CMirelle&) = delete;

  void Release() override;
  HICON LoadIconFrom(HINSTANCE instance, UINT id) override;
  HICON LoadIcon(UINT id) override;
  char* LoadXmlFromEx(HINSTANCE instance, UINT id, int* length) override;
  char* LoadXmlEx(UINT id, int* length) override;
  char* LoadXmlFrom(HINSTANCE instance, UINT id) override;
  char* LoadXml(UINT id) override;
  std::string LoadStringFrom(HINSTANCE instance, UINT id) override;
  std::string GetString(UINT id) override;
  void FreeBuffer(void* buffer, bool isArray) override;
  HANDLE LoadImageFrom(HINSTANCE instance, UINT id, UINT type, int cx, int cy, UINT flags) override;
  HANDLE LoadImage(UINT id, UINT type, int cx, int cy, UINT flags) override;
  HBITMAP LoadPng(UINT id, bool premultiply) override;
  HMENU LoadMenuFrom(HINSTANCE instance, UINT id) override;
  HMENU LoadMenu(UINT id) override;

 private:
  HMODULE m_hModule;             // whose resources are "own"; the object never frees it
  CLangStringTable m_overrides;  // read in the constructor, then only read
  qx::ThreadChecker m_thread;
};
