#include "modules/language/mirelle.h"

#include <cstring>

#include "libs/common/export_guard.h"
#include "libs/platform/error.h"
#include "libs/platform/menu.h"
#include "modules/language/format_arguments.h"
#include "modules/language/png_resource.h"

namespace {

// Resource ids are 16-bit: a larger id would alias a smaller one once made
// into a resource name.
bool IsResourceId(UINT id) {
  return id <= 0xFFFF;
}

}  // namespace

CMirelle::CMirelle(HMODULE module, const std::string& overridePath) : m_hModule(module) {
  // Built while the module loads, where an exception would end the process:
  // a file that cannot be read whole overrides nothing.
  try {
    m_overrides.LoadFile(overridePath);
  } catch (...) {
    m_overrides = CLangStringTable();
  }
}

void CMirelle::Release() {}

// The operations are called from other modules: each stops every exception
// and gives its failure result instead.

HICON CMirelle::LoadIconFrom(HINSTANCE instance, UINT id) {
  QX_CHECK_THREAD(m_thread);
  if (!IsResourceId(id)) return nullptr;
  return qx::GuardExport("IMirelle::LoadIconFrom", HICON{},
                         [&] { return ::LoadIconA(instance, MAKEINTRESOURCE(id)); });
}

HICON CMirelle::LoadIcon(UINT id) {
  QX_CHECK_THREAD(m_thread);
  return LoadIconFrom(m_hModule, id);
}

char* CMirelle::LoadXmlFromEx(HINSTANCE instance, UINT id, int* length) {
  QX_CHECK_THREAD(m_thread);
  if (!IsResourceId(id)) return nullptr;
  return qx::GuardExport("IMirelle::LoadXmlFromEx", static_cast<char*>(nullptr), [&]() -> char* {
    HRSRC found = FindResourceA(instance, MAKEINTRESOURCE(id), "XML");
    if (!found) return nullptr;
    const void* data = LockResource(LoadResource(instance, found));
    if (!data) return nullptr;
    const DWORD size = SizeofResource(instance, found);
    char* copy = new char[size + size_t{1}]();
    std::memcpy(copy, data, size);
    if (length) *length = static_cast<int>(size);
    return copy;
  });
}

char* CMirelle::LoadXmlEx(UINT id, int* length) {
  QX_CHECK_THREAD(m_thread);
  return LoadXmlFromEx(m_hModule, id, length);
}

char* CMirelle::LoadXmlFrom(HINSTANCE instance, UINT id) {
  QX_CHECK_THREAD(m_thread);
  return LoadXmlFromEx(instance, id, nullptr);
}

char* CMirelle::LoadXml(UINT id) {
  QX_CHECK_THREAD(m_thread);
  return LoadXmlFromEx(m_hModule, id, nullptr);
}

std::string CMirelle::LoadStringFrom(HINSTANCE instance, UINT id) {
  QX_CHECK_THREAD(m_thread);
  if (!IsResourceId(id)) return {};
  return qx::GuardExport("IMirelle::LoadStringFrom", std::string(), [&] {
    char buffer[260];
    return ::LoadStringA(instance, id, buffer, sizeof buffer) > 0 ? std::string(buffer) : std::string();
  });
}

std::string CMirelle::GetString(UINT id) {
  QX_CHECK_THREAD(m_thread);
  return qx::GuardExport("IMirelle::GetString", std::string(), [&] {
    const std::string* override = m_overrides.Find(id);
    if (!override) return LoadStringFrom(m_hModule, id);
    // Callers fill format texts with the arguments the module's own text
    // reads; an override that would read others is not used.
    if (override->find('%') == std::string::npos) return *override;
    std::string own = LoadStringFrom(m_hModule, id);
    return OverrideFitsFormat(*override, own) ? *override : own;
  });
}

void CMirelle::FreeBuffer(void* buffer, bool /*isArray*/) {
  QX_CHECK_THREAD(m_thread);
  // Every buffer this object hands out is an array, whatever the caller says.
  delete[] static_cast<char*>(buffer);
}

HANDLE CMirelle::LoadImageFrom(HINSTANCE instance, UINT id, UINT type, int cx, int cy, UINT flags) {
  QX_CHECK_THREAD(m_thread);
  if (!IsResourceId(id)) return nullptr;
  // An id is not a file name.
  if (flags & LR_LOADFROMFILE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return qx::GuardExport("IMirelle::LoadImageFrom", HANDLE{},
                         [&] { return ::LoadImageA(instance, MAKEINTRESOURCE(id), type, cx, cy, flags); });
}

HANDLE CMirelle::LoadImage(UINT id, UINT type, int cx, int cy, UINT flags) {
  QX_CHECK_THREAD(m_thread);
  return LoadImageFrom(m_hModule, id, type, cx, cy, flags);
}

HBITMAP CMirelle::LoadPng(UINT id, bool premultiply) {
  QX_CHECK_THREAD(m_thread);
  return qx::GuardExport("IMirelle::LoadPng", HBITMAP{},
                         [&] { return LoadPngResource(m_hModule, id, premultiply); });
}

HMENU CMirelle::LoadMenuFrom(HINSTANCE instance, UINT id) {
  QX_CHECK_THREAD(m_thread);
  if (!IsResourceId(id)) return nullptr;
  return qx::GuardExport("IMirelle::LoadMenuFrom", HMENU{}, [&] {
    // An id names a resource only up to 0xFFFF; above, it would read as a name.
    return id > 0xFFFF ? HMENU{} : ::LoadMenuA(instance, MAKEINTRESOURCE(id));
  });
}

HMENU CMirelle::LoadMenu(UINT id) {
  QX_CHECK_THREAD(m_thread);
  return LoadMenuFrom(m_hModule, id);
}
