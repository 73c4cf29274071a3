#pragma once
// The host's keyboard object "KeyBoard.KeyBoard" (the keyboard wizard): a
// business dialog offers it every key message first.

#include <cstdint>

#include "libs/platform/message.h"
#include "libs/platform/types.h"

// What a business dialog tells the keyboard object about itself, by
// address. Both handles are the dialog's window while it exists, else NULL.
struct KeyboardContext {
  HWND hwnd = nullptr;
  HWND hwnd2 = nullptr;
  uint8_t reserved[8] = {};  // not written by the dialog
  uint16_t zero1 = 0;
  // Low byte: 0 by default; quote views write 11 or 15.
  uint16_t mode = 0;
  // 3 by default; quote views write 0 to 3.
  uint32_t kind = 3;
  uint16_t zero2 = 0;
  uint32_t zero3 = 0;
};

class IKeyBoard {
 public:
  // Whether the keyboard object wants to see messages of this kind.
  virtual BOOL IsKeyMessage(UINT message) = 0;
  // TRUE when the keyboard object took the message (it is not processed
  // further). The context is borrowed for the call.
  virtual BOOL TranslateKey(MSG* msg, KeyboardContext* context) = 0;

 protected:
  ~IKeyBoard() = default;
};
