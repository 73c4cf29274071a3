#pragma once
// Frames and forms: a frame is a windowed control that groups other controls
// and is placed on a form or in a container; a form is a top-level window.

#include "libs/trading_framework/vcl/control.h"

namespace qx::vcl {

// 320 x 240 when made, visible, with its own font.
class TCustomFrame : public TWinControl {
  QX_VCL_PUBLISHED(TCustomFrame)

 public:
  explicit TCustomFrame(TComponent* owner);

  bool DoubleBuffered() const { return m_bDoubleBuffered; }
  void SetDoubleBuffered(bool on) { m_bDoubleBuffered = on; }

 private:
  bool m_bDoubleBuffered = false;
};

class TFrame : public TCustomFrame {
  QX_VCL_PUBLISHED(TFrame)

 public:
  using TCustomFrame::TCustomFrame;
};

// Hidden when made.
class TForm : public TWinControl {
  QX_VCL_PUBLISHED(TForm)

 public:
  explicit TForm(TComponent* owner);

 protected:
  DWORD WindowStyle() const override;
};

}  // namespace qx::vcl
