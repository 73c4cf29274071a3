#pragma once
// A value of each thread (a pointer, or an integer or bool no wider than
// one), kept under a pthread key of its own.
//
// A module is loaded and unloaded at run time, so thread_local variables
// of its code would live in blocks the C library allocates on the heap for
// each thread at its first touch, found through __tls_get_addr. The address
// sanitizer's run-time takes such a block that happens to start 16 bytes
// into a page for the layout of an old C library: it reads its own heap
// header in front of it as the block's bounds, and its leak check at exit
// then scans from a small number on and crashes. A key's values live in the
// thread's descriptor instead, which is not allocated per module.
//
// Slots are made when the code is loaded and let go when it is unloaded;
// they start out zero on every thread, and no value is ever destroyed.

#include <pthread.h>

#include <cstdint>
#include <type_traits>

namespace qx {

// False when the keys of some slot could not be made (the process holds
// all the keys there are): a value set is then lost, and nothing that
// depends on them may start.
bool ThreadSlotsMade();
void NoteThreadSlotMissing();

template <typename T>
class CThreadSlot {
  static_assert((std::is_pointer_v<T> || std::is_integral_v<T>)&&sizeof(T) <= sizeof(void*),
                "a value that a pointer holds");

 public:
  CThreadSlot() : m_bMade(pthread_key_create(&m_key, nullptr) == 0) {
    if (!m_bMade) NoteThreadSlotMissing();
  }
  ~CThreadSlot() {
    if (m_bMade) pthread_key_delete(m_key);
  }
  CThreadSlot(const CThreadSlot&) = delete;
  CThreadSlot& operator=(const CThreadSlot&) = delete;

  T Get() const {
    if (!m_bMade) return T{};
    void* const value = pthread_getspecific(m_key);
    if constexpr (std::is_pointer_v<T>) {
      return static_cast<T>(value);
    } else {
      return static_cast<T>(reinterpret_cast<uintptr_t>(value));
    }
  }

  void Set(T value) const {
    if (!m_bMade) return;
    if constexpr (std::is_pointer_v<T>) {
      pthread_setspecific(m_key, const_cast<void*>(static_cast<const void*>(value)));
    } else {
      pthread_setspecific(m_key, reinterpret_cast<void*>(static_cast<uintptr_t>(value)));
    }
  }

 private:
  pthread_key_t m_key{};
  const bool m_bMade;
};

}  // namespace qx
