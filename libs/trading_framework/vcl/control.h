#pragma once
// Controls: TControl (position, size, visibility, caption, font) and
// TWinControl, a control with a window of its own, made on demand.
//
// A TWinControl's window belongs to the thread that made it (the UI thread)
// and is destroyed with the control. A control destroys the controls it is
// the parent of, and its owned components, before its own state goes.
//
// FindControl gives the control of this module that owns a window;
// FindControlInterface the IInterface of any module's control that owns it
// (the window answers CM_QX_CONTROL_INTERFACE).

#include <string>
#include <vector>

#include "libs/platform/thread_checker.h"
#include "libs/platform/window.h"
#include "libs/trading_framework/vcl/component.h"
#include "libs/trading_framework/vcl/font.h"

namespace qx::vcl {

class TWinControl;

class TControl : public TComponent {
  QX_VCL_PUBLISHED(TControl)

 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;

  TWinControl* Parent() const { return m_pParent; }
  // Moves the control under another parent (NULL: none).
  virtual void SetParent(TWinControl* parent);

  int Left() const { return m_nLeft; }
  void SetLeft(int v) { SetBounds(v, m_nTop, m_nWidth, m_nHeight); }
  int Top() const { return m_nTop; }
  void SetTop(int v) { SetBounds(m_nLeft, v, m_nWidth, m_nHeight); }
  int Width() const { return m_nWidth; }
  void SetWidth(int v) { SetBounds(m_nLeft, m_nTop, v, m_nHeight); }
  int Height() const { return m_nHeight; }
  void SetHeight(int v) { SetBounds(m_nLeft, m_nTop, m_nWidth, v); }
  virtual void SetBounds(int left, int top, int width, int height);

  bool Visible() const { return m_bVisible; }
  virtual void SetVisible(bool visible);
  bool Enabled() const { return m_bEnabled; }
  virtual void SetEnabled(bool enabled);
  int Color() const { return m_nColor; }
  void SetColor(int color) { m_nColor = color; }

  // Caption and Text are the same text, as in the run-time library; each
  // class publishes the one it shows.
  std::string Caption() const { return DoGetText(); }
  void SetCaption(const std::string& text) { DoSetText(text); }
  std::string Text() const { return DoGetText(); }
  void SetText(const std::string& text) { DoSetText(text); }

  TFont* Font() const { return m_pFont; }
  void SetFont(TFont* font) { m_pFont->Assign(font); }

 protected:
  virtual std::string DoGetText() const { return m_sText; }
  virtual void DoSetText(const std::string& text) { m_sText = text; }

 private:
  TWinControl* m_pParent = nullptr;  // not owned
  int m_nLeft = 0;
  int m_nTop = 0;
  int m_nWidth = 0;
  int m_nHeight = 0;
  bool m_bVisible = true;
  bool m_bEnabled = true;
  int m_nColor = 0;
  std::string m_sText;
  TFont* m_pFont;  // owned
};

class TWinControl : public TControl {
  QX_VCL_PUBLISHED(TWinControl)

 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;

  // The window, made on first use (with the parent's window first).
  HWND Handle();
  bool HandleAllocated() const { return m_hWnd != nullptr; }
  // Destroys and makes the window again (the new handle differs).
  void RecreateWnd();

  int ControlCount() const { return static_cast<int>(m_controls.size()); }
  TControl* Controls(int index) const;

  void SetBounds(int left, int top, int width, int height) override;
  void SetVisible(bool visible) override;
  void SetEnabled(bool enabled) override;

  // Handles one message of the window; the default passes it on to the
  // system's default procedure.
  virtual void WndProc(TMessage& message);

 protected:
  // Make and destroy the window; descendants hook handle changes here. The
  // window that goes with the control is destroyed by TWinControl's own
  // destructor, which no longer reaches an override: a class that hooks
  // DestroyWnd also cleans up in its destructor.
  virtual void CreateWnd();
  virtual void DestroyWnd();
  // The window style the window is made with.
  virtual DWORD WindowStyle() const;
  void DoSetText(const std::string& text) override;
  void DefaultHandler(TMessage& message);

 private:
  friend class TControl;
  static LRESULT ControlWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);

  HWND m_hWnd = nullptr;
  std::vector<TControl*> m_controls;  // not owned by the list; destroyed with this parent
  qx::ThreadChecker m_thread;
};

// The control of this module that owns the window, or NULL.
TWinControl* FindControl(HWND hwnd);
// The IInterface of the component-layer control (of any module) that owns
// the window, borrowed; NULL when no control owns it.
IInterface* FindControlInterface(HWND hwnd);

}  // namespace qx::vcl
