#pragma once
// The root of the component layer's classes, and the record a window
// message travels in to a control or a hidden window.

#include <functional>

#include "libs/platform/types.h"

namespace qx::vcl {

class TObject {
 public:
  TObject() = default;
  virtual ~TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;

  // Runs while the object is still whole, right before it is destroyed
  // through FreeObject: the place for work that must reach overrides of
  // derived classes, which a destructor no longer can.
  virtual void BeforeDestruction() {}
};

// Frees an object (NULL: nothing): BeforeDestruction, then the destructor.
// Owners and owning lists free their objects this way.
inline void FreeObject(TObject* object) {
  if (object == nullptr) return;
  object->BeforeDestruction();
  delete object;
}

// An event without arguments beyond its sender.
using TNotifyEvent = std::function<void(TObject* sender)>;

// One window message; the handler sets Result.
struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};

}  // namespace qx::vcl
