#pragma once
// The host's tools object "SeavoTools.MainInterface" (security pages, block
// descriptions and the print frame) and the drawing callback a window gives
// its print frame. Only the operations the system calls are declared, in
// slot order.

#include "libs/platform/gdi/gdi_types.h"
#include "libs/platform/types.h"

struct CodeInfo;

// What the print frame calls to have a page drawn.
class IPrintFrameNotify {
 public:
  // Draws one page into `dc` (a printer or preview context, borrowed for
  // the call).
  virtual void Draw(HDC dc) = 0;

 protected:
  ~IPrintFrameNotify() = default;
};

class IMainInterface {
 public:
  // Opens the security's page (code borrowed for the call).
  virtual BOOL OpenStock(const CodeInfo* code) = 0;
  // Starts the print frame for `notify` (borrowed for the call): a preview,
  // or printing at once on the configured printer. FALSE when nothing was
  // printed (no printer, no page).
  virtual BOOL PrintPreview(IPrintFrameNotify* notify) = 0;
  virtual BOOL PrintNow(IPrintFrameNotify* notify) = 0;
  // Opens the description of the blocks the security belongs to.
  virtual void OpenBlockDescription(const CodeInfo* code) = 0;

 protected:
  ~IMainInterface() = default;
};
