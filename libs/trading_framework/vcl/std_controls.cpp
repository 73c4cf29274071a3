/*
 * Sets default sizes and property tables for an edit, a memo, a button and a label, and turns text
 * changes and clicks into the OnChange and OnClick events.
 */
#include "libs/trading_framework/vcl/std_controls.h"

namespace qx::vcl {

QX_VCL_DEFINE_PUBLISHED(TEdit, TWinControl, StrProp<TEdit, &TEdit::Text, &TEdit::SetText>("Text"));

TEdit::TEdit(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 121, 21);
}

void TEdit::DoSetText(const std::string& text) {
  // Equal text raises no event, so a handler that writes the same text back does not recurse.
  if (text == Text()) return;
  TWinControl::DoSetText(text);
  if (OnChange) OnChange(this);
}

QX_VCL_NO_PUBLISHED(TMemo, TWinControl);

TMemo::TMemo(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 185, 89);
}

QX_VCL_DEFINE_PUBLISHED(TButton, TWinControl,
                        StrProp<TButton, &TButton::Caption, &TButton::SetCaption>("Caption"));

TButton::TButton(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 75, 25);
}

void TButton::Click() {
  if (OnClick) OnClick(this);
}

void TButton::WndProc(TMessage& message) {
  if (message.Msg == BM_CLICK) {
    message.Result = 0;
    // A disabled button still consumes the message; a direct call of Click() does not check
    // Enabled().
    if (Enabled()) Click();
    return;
  }
  TWinControl::WndProc(message);
}

QX_VCL_DEFINE_PUBLISHED(TLabel, TControl, StrProp<TLabel, &TLabel::Caption, &TLabel::SetCaption>("Caption"));

TLabel::TLabel(TComponent* owner) : TControl(owner) {
  SetBounds(0, 0, 65, 17);
}

}  // namespace qx::vcl
