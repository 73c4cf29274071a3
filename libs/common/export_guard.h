#pragma once
// Stops every exception at a module's export: the body runs inside the
// guard, an exception is logged (through the module's logger, when it has
// one) and the export returns its failure value instead.
//
//   QX_EXPORT int Compress(...) {
//     return qx::GuardExport("Compress", Z_MEM_ERROR, [&] { ...; return Z_OK; });
//   }
//
// The host's entity exports get theirs from QX_ENTITY_EXPORT
// (libs/common/entity_exports.h).

#include <exception>
#include <type_traits>
#include <utility>

namespace qx {

// Writes one error line naming the export and what was thrown.
void LogExportException(const char* exportName, const char* what) noexcept;

template <typename R, typename Body>
R GuardExport(const char* exportName, R failValue, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    LogExportException(exportName, e.what());
  } catch (...) {
    LogExportException(exportName, "unknown exception");
  }
  return failValue;
}

// For exports that return nothing.
template <typename Body>
void GuardExportVoid(const char* exportName, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& e) {
    LogExportException(exportName, e.what());
  } catch (...) {
    LogExportException(exportName, "unknown exception");
  }
}

}  // namespace qx
