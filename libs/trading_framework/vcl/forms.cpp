/*
 * Gives frames and forms their starting size, visibility and window style, and defines property
 * tables that chain to the base class's.
 */
#include "libs/trading_framework/vcl/forms.h"

namespace qx::vcl {

QX_VCL_DEFINE_PUBLISHED(TCustomFrame, TWinControl,
                        BoolProp<TCustomFrame, &TCustomFrame::DoubleBuffered,
                                 &TCustomFrame::SetDoubleBuffered>("DoubleBuffered"));

TCustomFrame::TCustomFrame(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 320, 240);
}

QX_VCL_NO_PUBLISHED(TFrame, TCustomFrame);

QX_VCL_DEFINE_PUBLISHED(TForm, TWinControl, StrProp<TForm, &TForm::Caption, &TForm::SetCaption>("Caption"));

TForm::TForm(TComponent* owner) : TWinControl(owner) {
  SetVisible(false);
}

// Adds bits to the base class's style, so whatever TWinControl chose is kept.
DWORD TForm::WindowStyle() const {
  return TWinControl::WindowStyle() | WS_CAPTION | WS_SYSMENU;
}

}  // namespace qx::vcl
