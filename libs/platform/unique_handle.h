#pragma once
// An owned kernel handle: closed with CloseHandle when the owner goes. Empty
// is NULL; INVALID_HANDLE_VALUE (what file calls fail with) also counts as
// empty and is never closed.

#include <utility>

#include "libs/platform/sync.h"
#include "libs/platform/types.h"

namespace qx {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  // Takes ownership of `handle`.
  explicit UniqueHandle(HANDLE handle) : m_handle(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE Get() const { return m_handle; }
  bool Valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return Valid(); }

  // Gives the handle up without closing it.
  HANDLE Release() { return std::exchange(m_handle, nullptr); }
  // Closes the held handle and takes `handle`.
  void Reset(HANDLE handle = nullptr) {
    HANDLE old = std::exchange(m_handle, handle);
    if (old != nullptr && old != INVALID_HANDLE_VALUE) CloseHandle(old);
  }

 private:
  HANDLE m_handle = nullptr;
};

}  // namespace qx
