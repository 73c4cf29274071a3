#pragma once
// The "msctls_updown32" class (spin button): a position in a range (100
// down to 0 at first, as on Windows), changed by its arrows. Pressing an
// arrow asks the parent with UDN_DELTAPOS (a non-zero answer keeps the
// position), moves one step (kept in the range, or wrapped with UDS_WRAP),
// shows it in the buddy with UDS_SETBUDDYINT (thousands separated unless
// UDS_NOTHOUSANDS) and sends WM_VSCROLL (WM_HSCROLL with UDS_HORZ)
// SB_THUMBPOSITION; held, the arrow repeats on a timer, by the increments
// of the acceleration table (UDM_SETACCEL: after nSec seconds held, nInc a
// step), and ends with SB_ENDSCROLL. Up and Down do the same while it has
// the focus (UDS_ARROWKEYS). UDS_AUTOBUDDY takes the window before it as
// buddy; UDS_ALIGNRIGHT and UDS_ALIGNLEFT place it against the buddy, which
// gives up that room. With UDS_SETBUDDYINT the position is read back from
// the buddy's text.

#include "libs/platform/controls/common_controls.h"

#define UDS_WRAP 0x0001u
#define UDS_SETBUDDYINT 0x0002u
#define UDS_ALIGNRIGHT 0x0004u
#define UDS_ALIGNLEFT 0x0008u
#define UDS_AUTOBUDDY 0x0010u
#define UDS_ARROWKEYS 0x0020u
#define UDS_HORZ 0x0040u
#define UDS_NOTHOUSANDS 0x0080u

#define UDM_SETRANGE (WM_USER + 101)
#define UDM_GETRANGE (WM_USER + 102)
#define UDM_SETPOS (WM_USER + 103)
#define UDM_GETPOS (WM_USER + 104)
#define UDM_SETBUDDY (WM_USER + 105)
#define UDM_GETBUDDY (WM_USER + 106)
#define UDM_SETACCEL (WM_USER + 107)
#define UDM_GETACCEL (WM_USER + 108)
#define UDM_SETBASE (WM_USER + 109)
#define UDM_GETBASE (WM_USER + 110)
#define UDM_SETRANGE32 (WM_USER + 111)
#define UDM_GETRANGE32 (WM_USER + 112)
#define UDM_SETPOS32 (WM_USER + 113)
#define UDM_GETPOS32 (WM_USER + 114)

#define UD_MAXVAL 0x7FFF
#define UD_MINVAL (-UD_MAXVAL)

#define UDN_FIRST (0u - 721u)
#define UDN_DELTAPOS (UDN_FIRST - 1)

#define SB_LINEUP 0
#define SB_LINEDOWN 1
#define SB_THUMBPOSITION 4
#define SB_ENDSCROLL 8

struct UDACCEL {
  UINT nSec;
  UINT nInc;
};
using LPUDACCEL = UDACCEL*;

struct NMUPDOWN {
  NMHDR hdr;
  int iPos;
  int iDelta;
};
using LPNMUPDOWN = NMUPDOWN*;
