#pragma once
// The "ComboBox" class as a drop-down list (CBS_DROPDOWNLIST; the other
// kinds behave the same, without an edit field): strings with item data
// (CBS_SORT keeps them in order), a selection shown in the field, and a
// list that drops down below it in a window of its own.
//
// The user's changes notify the parent: closed, Up, Down, Home, End, Page
// Up, Page Down and a letter change the selection (CBN_SELCHANGE); F4 or
// Alt+Down drop the list (CBN_DROPDOWN), as does a click on the field.
// While the list is down it holds the mouse: a click on an item chooses it
// (CBN_SELENDOK, CBN_CLOSEUP, then CBN_SELCHANGE when it changed), Up and
// Down move through it, Enter chooses and Esc or a click elsewhere closes
// it (CBN_SELENDCANCEL, CBN_CLOSEUP). CB_SETCURSEL and the other messages
// notify nothing. Indexes out of range answer CB_ERR.

#include "libs/platform/controls/common_controls.h"

#define CBS_SIMPLE 0x0001u
#define CBS_DROPDOWN 0x0002u
#define CBS_DROPDOWNLIST 0x0003u
#define CBS_AUTOHSCROLL 0x0040u
#define CBS_SORT 0x0100u
#define CBS_HASSTRINGS 0x0200u
#define CBS_NOINTEGRALHEIGHT 0x0400u

#define CB_GETEDITSEL 0x0140
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_FINDSTRING 0x014C
#define CB_SELECTSTRING 0x014D
#define CB_SETCURSEL 0x014E
#define CB_SHOWDROPDOWN 0x014F
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CB_GETDROPPEDCONTROLRECT 0x0152
#define CB_GETITEMHEIGHT 0x0154
#define CB_GETDROPPEDSTATE 0x0157
#define CB_FINDSTRINGEXACT 0x0158

#define CB_OKAY 0
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)

#define CBN_ERRSPACE (-1)
#define CBN_SELCHANGE 1
#define CBN_DBLCLK 2
#define CBN_SETFOCUS 3
#define CBN_KILLFOCUS 4
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
#define CBN_SELENDOK 9
#define CBN_SELENDCANCEL 10
