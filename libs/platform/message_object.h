#pragma once
// Objects handed to a window by message without their address: the sender
// registers the object for the length of its SendMessage and passes the id;
// the receiver finds the object by id and kind. An id that was never given
// out, was given back, or names an object of another kind finds nothing, so
// a forged or stale message parameter is never taken for an object.
// Process-wide; ids are not reused. Any thread; the table is locked.

#include "libs/platform/types.h"

// Kinds of registered objects.
constexpr UINT MESSAGE_OBJECT_STOCK_RECORD = 1;  // const StockUserInfo*

// An id (never 0) for `object` (borrowed until MessageObjectRelease); 0 for NULL.
QX_EXPORT LPARAM MessageObjectRegister(UINT kind, const void* object);
// The object of the id when it is registered with this kind, else NULL.
QX_EXPORT const void* MessageObjectFind(UINT kind, LPARAM id);
// FALSE when the id is not registered.
QX_EXPORT BOOL MessageObjectRelease(LPARAM id);

// Registers an object for a scope: the id while the scope lasts.
class MessageObjectScope {
 public:
  MessageObjectScope(UINT kind, const void* object) : m_id(MessageObjectRegister(kind, object)) {}
  ~MessageObjectScope() {
    if (m_id != 0) MessageObjectRelease(m_id);
  }
  MessageObjectScope(const MessageObjectScope&) = delete;
  MessageObjectScope& operator=(const MessageObjectScope&) = delete;
  LPARAM Id() const { return m_id; }

 private:
  LPARAM m_id;
};
