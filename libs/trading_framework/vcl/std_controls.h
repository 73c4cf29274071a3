#pragma once
// The standard controls the frames use: an edit line, a memo, a button and a
// label.

#include "libs/trading_framework/vcl/control.h"

namespace qx::vcl {

// One line of text; OnChange follows every change of Text.
class TEdit : public TWinControl {
  QX_VCL_PUBLISHED(TEdit)

 public:
  explicit TEdit(TComponent* owner);
  TNotifyEvent OnChange;

 protected:
  void DoSetText(const std::string& text) override;
};

// Lines of text.
class TMemo : public TWinControl {
  QX_VCL_PUBLISHED(TMemo)

 public:
  explicit TMemo(TComponent* owner);
  TStrings* Lines() { return &m_lines; }

 private:
  TStrings m_lines;
};

// Click() runs OnClick; so does a BM_CLICK message to its window, which
// is how a pump delivers a click.
class TButton : public TWinControl {
  QX_VCL_PUBLISHED(TButton)

 public:
  explicit TButton(TComponent* owner);
  virtual void Click();
  void WndProc(TMessage& message) override;
  TNotifyEvent OnClick;
};

inline constexpr UINT BM_CLICK = 0x00F5;

// A caption without a window of its own.
class TLabel : public TControl {
  QX_VCL_PUBLISHED(TLabel)

 public:
  explicit TLabel(TComponent* owner);
};

}  // namespace qx::vcl
