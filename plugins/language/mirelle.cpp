#include "plugins/language/mirelle.h"

#include <cstring>

#include "platform/error.h"
#include "plugins/language/format_arguments.h"
#include "plugins/language/menu_resource.h"
#include "plugins/language/png_resource.h"

namespace {

// Resource ids are 16-bit: a larger id would alias a smaller one once made
// into a resource name.
bool IsResourceId(UINT id) {
  return id <= 0xFFFF;
}

}  // namespace

CMirelle::CMirelle(HMODULE module, const std::string& overridePath) : m_hModule(module) {
  m_overrides.LoadFile(overridePath);
}

void CMirelle::Release() {}

HICON CMirelle::LoadIconFrom(HINSTANCE instance, UINT id) {
  if (!IsResourceId(id)) return nullptr;
  return ::LoadIconA(instance, MAKEINTRESOURCE(id));
}

HICON CMirelle::LoadIcon(UINT id) {
  return LoadIconFrom(m_hModule, id);
}

char* CMirelle::LoadXmlFromEx(HINSTANCE instance, UINT id, int* length) {
  if (!IsResourceId(id)) return nullptr;
  HRSRC found = FindResourceA(instance, MAKEINTRESOURCE(id), "XML");
  if (!found) return nullptr;
  const void* data = LockResource(LoadResource(instance, found));
  if (!data) return nullptr;
  const DWORD size = SizeofResource(instance, found);
  char* copy = new char[size + size_t{1}]();
  std::memcpy(copy, data, size);
  if (length) *length = static_cast<int>(size);
  return copy;
}

char* CMirelle::LoadXmlEx(UINT id, int* length) {
  return LoadXmlFromEx(m_hModule, id, length);
}

char* CMirelle::LoadXmlFrom(HINSTANCE instance, UINT id) {
  return LoadXmlFromEx(instance, id, nullptr);
}

char* CMirelle::LoadXml(UINT id) {
  return LoadXmlFromEx(m_hModule, id, nullptr);
}

std::string CMirelle::LoadStringFrom(HINSTANCE instance, UINT id) {
  if (!IsResourceId(id)) return {};
  char buffer[260];
  return ::LoadStringA(instance, id, buffer, sizeof buffer) > 0 ? std::string(buffer) : std::string();
}

std::string CMirelle::GetString(UINT id) {
  const std::string* override = m_overrides.Find(id);
  if (!override) return LoadStringFrom(m_hModule, id);
  // Callers fill format texts with the arguments the module's own text
  // reads; an override that would read others is not used.
  if (override->find('%') == std::string::npos) return *override;
  std::string own = LoadStringFrom(m_hModule, id);
  return OverrideFitsFormat(*override, own) ? *override : own;
}

void CMirelle::FreeBuffer(void* buffer, bool /*isArray*/) {
  // Every buffer this object hands out is an array, whatever the caller says.
  delete[] static_cast<char*>(buffer);
}

HANDLE CMirelle::LoadImageFrom(HINSTANCE instance, UINT id, UINT type, int cx, int cy, UINT flags) {
  if (!IsResourceId(id)) return nullptr;
  // An id is not a file name.
  if (flags & LR_LOADFROMFILE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return ::LoadImageA(instance, MAKEINTRESOURCE(id), type, cx, cy, flags);
}

HANDLE CMirelle::LoadImage(UINT id, UINT type, int cx, int cy, UINT flags) {
  return LoadImageFrom(m_hModule, id, type, cx, cy, flags);
}

HBITMAP CMirelle::LoadPng(UINT id, bool premultiply) {
  return LoadPngResource(m_hModule, id, premultiply);
}

HMENU CMirelle::LoadMenuFrom(HINSTANCE instance, UINT id) {
  if (!IsResourceId(id)) return nullptr;
  return LoadMenuResource(instance, id);
}

HMENU CMirelle::LoadMenu(UINT id) {
  return LoadMenuFrom(m_hModule, id);
}
