#pragma once
// What the controls share: class names, WM_NOTIFY headers and codes, and
// InitCommonControlsEx. Every control class is there from the start (as
// system classes are on Windows); InitCommonControlsEx only says so.
//
// Controls answer their messages and notify their parent as on Windows:
// WM_COMMAND with the control id and a notification code in the high word
// (the control in lParam), or WM_NOTIFY with an NMHDR-headed record. They
// take the font of WM_SETFONT (the default GUI font otherwise) and ask
// their parent for colours with WM_CTLCOLOR* (a brush answer is used; 0
// means the system colours). They paint themselves through the drawing
// layer on WM_PAINT.

#include "libs/platform/types.h"

#define WC_BUTTONA "Button"
#define WC_STATICA "Static"
#define WC_EDITA "Edit"
#define WC_COMBOBOXA "ComboBox"
#define WC_LISTBOXA "ListBox"
#define WC_TABCONTROLA "SysTabControl32"
#define TOOLTIPS_CLASSA "tooltips_class32"
#define TOOLBARCLASSNAMEA "ToolbarWindow32"
#define UPDOWN_CLASSA "msctls_updown32"
#define DATETIMEPICK_CLASSA "SysDateTimePick32"
#define PROGRESS_CLASSA "msctls_progress32"
#define WC_BUTTON WC_BUTTONA
#define WC_STATIC WC_STATICA
#define WC_EDIT WC_EDITA
#define WC_COMBOBOX WC_COMBOBOXA
#define WC_LISTBOX WC_LISTBOXA
#define WC_TABCONTROL WC_TABCONTROLA
#define TOOLTIPS_CLASS TOOLTIPS_CLASSA
#define TOOLBARCLASSNAME TOOLBARCLASSNAMEA
#define UPDOWN_CLASS UPDOWN_CLASSA
#define DATETIMEPICK_CLASS DATETIMEPICK_CLASSA
#define PROGRESS_CLASS PROGRESS_CLASSA

#define ERROR_CONTROL_ID_NOT_FOUND 1421L

struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
using LPNMHDR = NMHDR*;

#define NM_FIRST 0u
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
#define NM_RETURN (NM_FIRST - 4)
#define NM_RCLICK (NM_FIRST - 5)
#define NM_SETFOCUS (NM_FIRST - 7)
#define NM_KILLFOCUS (NM_FIRST - 8)

// Common control styles.
#define CCS_TOP 0x0001u
#define CCS_NOMOVEY 0x0002u
#define CCS_BOTTOM 0x0003u
#define CCS_NORESIZE 0x0004u
#define CCS_NOPARENTALIGN 0x0008u
#define CCS_ADJUSTABLE 0x0020u
#define CCS_NODIVIDER 0x0040u

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
using LPINITCOMMONCONTROLSEX = INITCOMMONCONTROLSEX*;
#define ICC_LISTVIEW_CLASSES 0x00000001u
#define ICC_TREEVIEW_CLASSES 0x00000002u
#define ICC_BAR_CLASSES 0x00000004u
#define ICC_TAB_CLASSES 0x00000008u
#define ICC_UPDOWN_CLASS 0x00000010u
#define ICC_PROGRESS_CLASS 0x00000020u
#define ICC_DATE_CLASSES 0x00000100u
#define ICC_STANDARD_CLASSES 0x00004000u
#define ICC_WIN95_CLASSES 0x000000FFu

QX_EXPORT BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);
QX_EXPORT void InitCommonControls();
