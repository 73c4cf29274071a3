/*
 * Builds a flat toolbar window whose inserted items are combo boxes laid over separators. A combo
 * button keeps its items and selection itself, so it can be filled before its window exists.
 * InsertButton reserves a gap of the button's width, has the button create its combo box there and
 * keeps a borrowed pointer to it. Those pointers and the toolbar's item rectangles drive
 * AdjustLayout, which moves the combo boxes over their gaps, and CalcFixedLayout, which measures
 * the row. CreateBar has to succeed before InsertButton can do anything.
 */
#include "modules/diagram/views/pane_toolbar.h"

#include <algorithm>

#include "libs/platform/controls/common_controls.h"
#include "libs/platform/controls/toolbar.h"
#include "libs/platform/message.h"
#include "libs/platform/window.h"

namespace {

// One style argument carries both sets of bits. AFX_DEFAULT_TOOLBAR_STYLE splits into 0x00402808
// for the pane and 0x50000000 for the window; unsplit, low pane bits would act as toolbar styles,
// as CBRS_BORDER_BOTTOM has the value of TBSTYLE_FLAT.
constexpr DWORD kPaneStyleBits = 0xFFFF | CBRS_GRIPPER;
// The gripper bit is taken out because, as a window style, the same value means WS_DLGFRAME.
constexpr DWORD kWindowStyleBits = 0xFFFF0000u & ~CBRS_GRIPPER;
constexpr int kComboDropHeight = 120;

}  // namespace

// ---- Combo box button. ----

CToolBarComboButton::CToolBarComboButton(UINT commandId, int, DWORD comboStyle, int width)
    : m_nCommand(commandId), m_dwStyle(comboStyle), m_nWidth(width) {}

CToolBarComboButton::~CToolBarComboButton() {
  DestroyCombo();
}

int CToolBarComboButton::AddItem(const std::string& text, DWORD_PTR data) {
  m_items.emplace_back(text, data);
  // The position in m_items doubles as the index in the combo box, which relies on a combo box
  // style that does not sort.
  const int index = static_cast<int>(m_items.size()) - 1;
  if (m_hCombo != nullptr) {
    ::SendMessageA(m_hCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    ::SendMessageA(m_hCombo, CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data));
  }
  return index;
}

BOOL CToolBarComboButton::SelectItem(int index) {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return FALSE;
  m_nSelected = index;
  if (m_hCombo != nullptr) ::SendMessageA(m_hCombo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  return TRUE;
}

int CToolBarComboButton::GetCurSel() const {
  // While the combo box exists it is the one to ask: a choice made by the user is not written to
  // m_nSelected at once.
  if (m_hCombo != nullptr) return static_cast<int>(::SendMessageA(m_hCombo, CB_GETCURSEL, 0, 0));
  return m_nSelected;
}

int CToolBarComboButton::GetCount() const {
  return static_cast<int>(m_items.size());
}

BOOL CToolBarComboButton::CreateCombo(HWND bar, const RECT& rect) {
  // Saves the selection of an earlier combo box, so that it can be set again below once the items
  // are back.
  DestroyCombo();
  m_hCombo = ::CreateWindowExA(0, WC_COMBOBOXA, "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | m_dwStyle, rect.left,
                               rect.top, rect.right - rect.left, kComboDropHeight, bar,
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(m_nCommand)), nullptr, nullptr);
  if (m_hCombo == nullptr) return FALSE;
  for (size_t i = 0; i < m_items.size(); ++i) {
    ::SendMessageA(m_hCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(m_items[i].first.c_str()));
    ::SendMessageA(m_hCombo, CB_SETITEMDATA, static_cast<WPARAM>(i), static_cast<LPARAM>(m_items[i].second));
  }
  if (m_nSelected >= 0) ::SendMessageA(m_hCombo, CB_SETCURSEL, static_cast<WPARAM>(m_nSelected), 0);
  return TRUE;
}

void CToolBarComboButton::DestroyCombo() {
  // A combo box that already went down with the bar cannot be asked any more; the selection kept
  // before then stays.
  if (m_hCombo != nullptr && ::IsWindow(m_hCombo)) {
    m_nSelected = static_cast<int>(::SendMessageA(m_hCombo, CB_GETCURSEL, 0, 0));
    ::DestroyWindow(m_hCombo);
  }
  m_hCombo = nullptr;
}

// ---- Pane tool bar. ----

CPaneToolBar::~CPaneToolBar() {
  // The combo boxes go with the window; their buttons may be gone already.
  if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) DestroyWindow();
}

BOOL CPaneToolBar::CreateBar(qx::CWnd* parent, DWORD style, UINT id) {
  if (parent == nullptr || parent->m_hWnd == nullptr) return FALSE;
  const DWORD windowStyle =
      (style & kWindowStyleBits) | WS_CHILD | TBSTYLE_FLAT | CCS_NORESIZE | CCS_NODIVIDER;
  const RECT empty{0, 0, 0, 0};
  if (!CreateEx(0, TOOLBARCLASSNAMEA, "", windowStyle, empty, parent->m_hWnd, id)) return FALSE;
  // The control needs the size of TBBUTTON before the first button is inserted.
  SendMessage(TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  m_dwPaneStyle = style & kPaneStyleBits;
  return TRUE;
}

void CPaneToolBar::SetOwner(qx::CWnd* owner) {
  m_pOwner = owner;
  if (m_hWnd != nullptr && owner != nullptr)
    SendMessage(TB_SETPARENT, reinterpret_cast<WPARAM>(owner->m_hWnd), 0);
}

int CPaneToolBar::InsertButton(CToolBarComboButton& button, int index) {
  if (m_hWnd == nullptr) return -1;
  const int count = static_cast<int>(SendMessage(TB_BUTTONCOUNT));
  // A negative index, or one past the end, appends.
  if (index < 0 || index > count) index = count;
  TBBUTTON tb{};
  tb.iBitmap = button.GetWidth();  // a separator leaves the combo box its room
  tb.idCommand = static_cast<int>(button.GetCommandId());
  tb.fsState = TBSTATE_ENABLED;
  tb.fsStyle = BTNS_SEP;
  if (!SendMessage(TB_INSERTBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&tb))) return -1;
  RECT item{};
  SendMessage(TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
  if (!button.CreateCombo(m_hWnd, item)) return -1;
  // Reached only with a combo box made, so the layout code works on buttons that have had one.
  m_combos.push_back(&button);
  AdjustLayout();
  return index;
}

SIZE CPaneToolBar::CalcFixedLayout(BOOL, BOOL) {
  SIZE size{0, 0};
  if (m_hWnd == nullptr) return size;
  const int count = static_cast<int>(SendMessage(TB_BUTTONCOUNT));
  for (int i = 0; i < count; ++i) {
    RECT item{};
    // An item without a rectangle, such as a hidden one, adds nothing to the size.
    if (!SendMessage(TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item))) continue;
    size.cx = std::max<LONG>(size.cx, item.right);
    size.cy = std::max<LONG>(size.cy, item.bottom);
  }
  for (CToolBarComboButton* combo : m_combos) {
    RECT field{};
    if (combo->GetComboHwnd() == nullptr || !::GetWindowRect(combo->GetComboHwnd(), &field)) continue;
    size.cy = std::max<LONG>(size.cy, field.bottom - field.top);
  }
  const LONG buttonHeight = HIWORD(SendMessage(TB_GETBUTTONSIZE));
  // With buttons 22 high and a combo box 24 high the bar becomes 28 high, which matches the top
  // offset of 2 in AdjustLayout.
  size.cy = std::max<LONG>(size.cy, buttonHeight) + 4;  // a border above and below
  return size;
}

void CPaneToolBar::AdjustLayout() {
  // The combo boxes stay on their places, centred in the bar's row.
  const int count = static_cast<int>(SendMessage(TB_BUTTONCOUNT));
  for (CToolBarComboButton* combo : m_combos) {
    // Found by command id and not by a stored index, since inserting a button further left shifts
    // the positions.
    const LRESULT index = SendMessage(TB_COMMANDTOINDEX, combo->GetCommandId());
    if (index < 0 || index >= count || combo->GetComboHwnd() == nullptr) continue;
    RECT item{};
    SendMessage(TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    ::SetWindowPos(combo->GetComboHwnd(), nullptr, item.left, 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// Gives NULL when there is neither an owner nor a window whose parent could be asked.
qx::CWnd* CPaneToolBar::GetCommandUITarget() const {
  if (m_pOwner != nullptr) return m_pOwner;
  return m_hWnd != nullptr ? qx::CWnd::FromHandle(::GetParent(m_hWnd)) : nullptr;
}

void CPaneToolBar::OnUpdateCmdUI(qx::CWnd*, BOOL) {
  // Combo boxes carry their own state; buttons of this bar have none to update.
}
