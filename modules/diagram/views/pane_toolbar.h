#pragma once
// A pane tool bar on the platform's "ToolbarWindow32": a row of buttons
// along the top of its parent that can carry combo boxes, with pane styles
// of its own (the CBRS_ bits below, kept apart from the window style) and
// an owner window that gets its commands and those of its combo boxes.
//
// CToolBarComboButton is a combo box placed on such a tool bar: its items
// and selection are kept before the bar shows it, and its control id is its
// command id, so CBN_SELCHANGE reaches the owner as WM_COMMAND from it.

#include <string>
#include <vector>

#include "libs/platform/controls/combo_box.h"
#include "libs/platform/wnd.h"

// Pane styles.
constexpr DWORD CBRS_SIZE_DYNAMIC = 0x0004;
constexpr DWORD CBRS_HIDE_INPLACE = 0x0008;
constexpr DWORD CBRS_TOOLTIPS = 0x0010;
constexpr DWORD CBRS_FLYBY = 0x0020;
constexpr DWORD CBRS_BORDER_LEFT = 0x0100;
constexpr DWORD CBRS_BORDER_TOP = 0x0200;
constexpr DWORD CBRS_BORDER_RIGHT = 0x0400;
constexpr DWORD CBRS_BORDER_BOTTOM = 0x0800;
constexpr DWORD CBRS_BORDER_ANY = 0x0F00;
constexpr DWORD CBRS_ALIGN_TOP = 0x2000;
constexpr DWORD CBRS_TOP = CBRS_ALIGN_TOP | CBRS_BORDER_BOTTOM;
constexpr DWORD CBRS_GRIPPER = 0x00400000;
// The default tool bar style: window bits and pane bits together.
constexpr DWORD AFX_DEFAULT_TOOLBAR_STYLE =
    WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_GRIPPER | CBRS_HIDE_INPLACE;

class CToolBarComboButton {
 public:
  CToolBarComboButton(UINT commandId, int image, DWORD comboStyle, int width);
  ~CToolBarComboButton();
  CToolBarComboButton(const CToolBarComboButton&) = delete;
  CToolBarComboButton& operator=(const CToolBarComboButton&) = delete;

  int AddItem(const std::string& text, DWORD_PTR data = 0);
  // FALSE for an index outside the items.
  BOOL SelectItem(int index);
  // -1 when nothing is selected.
  int GetCurSel() const;
  int GetCount() const;
  UINT GetCommandId() const { return m_nCommand; }
  int GetWidth() const { return m_nWidth; }
  // The combo box on the bar; NULL until the bar made it.
  HWND GetComboHwnd() const { return m_hCombo; }

  // Makes the combo box, a child of `bar` at `rect`, with the items.
  BOOL CreateCombo(HWND bar, const RECT& rect);
  void DestroyCombo();

 private:
  UINT m_nCommand;
  DWORD m_dwStyle;
  int m_nWidth;
  std::vector<std::pair<std::string, DWORD_PTR>> m_items;
  int m_nSelected = -1;
  HWND m_hCombo = nullptr;
};

class CPaneToolBar : public qx::CWnd {
 public:
  CPaneToolBar() = default;
  ~CPaneToolBar() override;

  // `style`: WS_ bits for the window, CBRS_ bits for the pane. FALSE when
  // the window could not be made (no parent window).
  BOOL CreateBar(qx::CWnd* parent, DWORD style, UINT id);
  DWORD GetPaneStyle() const { return m_dwPaneStyle; }
  void SetPaneStyle(DWORD style) { m_dwPaneStyle = style; }
  // The window that gets the bar's commands (NULL: the parent).
  void SetOwner(qx::CWnd* owner);
  qx::CWnd* GetOwner() const { return m_pOwner; }
  // Places `button` at `index` (-1: the end); its combo box is made at
  // once when the bar exists. The button stays the caller's and must live
  // while the bar's window does. -1 on failure.
  int InsertButton(CToolBarComboButton& button, int index = -1);
  // The bar's size laid out in a row, not stretched.
  SIZE CalcFixedLayout(BOOL stretch, BOOL horizontal);

  // The bar's own layout after its buttons changed.
  virtual void AdjustLayout();
  // Command-UI updates go to the owner (or the parent) instead of a frame.
  virtual void OnUpdateCmdUI(qx::CWnd* target, BOOL disableIfNoHandler);
  qx::CWnd* GetCommandUITarget() const;

 private:
  DWORD m_dwPaneStyle = 0;
  qx::CWnd* m_pOwner = nullptr;  // borrowed
  std::vector<CToolBarComboButton*> m_combos;
};
