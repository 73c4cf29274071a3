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
};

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
