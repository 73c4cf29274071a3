#pragma once
// The "Button" class: push buttons (BS_DEFPUSHBUTTON the default one),
// check boxes and radio buttons (automatic ones check themselves on a
// click; an automatic radio button clears the others of its group) and
// group boxes. A click (left button pressed and released over it, Space, or
// BM_CLICK) sends WM_COMMAND BN_CLICKED to the parent; a disabled button
// takes no clicks. Pressing takes the focus; a group box takes none and
// lets the mouse through. Each window keeps its own pixels here, so a group
// box painted over the controls it encloses would hide them: the dialog
// manager puts the group boxes of a template below the other controls.

#include "libs/platform/controls/common_controls.h"

#define BS_PUSHBUTTON 0x0000u
#define BS_DEFPUSHBUTTON 0x0001u
#define BS_CHECKBOX 0x0002u
#define BS_AUTOCHECKBOX 0x0003u
#define BS_RADIOBUTTON 0x0004u
#define BS_3STATE 0x0005u
#define BS_AUTO3STATE 0x0006u
#define BS_GROUPBOX 0x0007u
#define BS_AUTORADIOBUTTON 0x0009u
#define BS_TYPEMASK 0x000Fu
#define BS_LEFTTEXT 0x0020u
#define BS_LEFT 0x0100u
#define BS_RIGHT 0x0200u
#define BS_CENTER 0x0300u
#define BS_PUSHLIKE 0x1000u
#define BS_NOTIFY 0x4000u
#define BS_FLAT 0x8000u

#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5

#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002
#define BST_PUSHED 0x0004
#define BST_FOCUS 0x0008

#define BN_CLICKED 0
#define BN_DBLCLK 5
#define BN_SETFOCUS 6
#define BN_KILLFOCUS 7

// Check and radio helpers of the dialog manager.
QX_EXPORT BOOL CheckDlgButton(HWND dialog, int id, UINT check);
QX_EXPORT UINT IsDlgButtonChecked(HWND dialog, int id);
// Checks `check` and clears the other buttons from `first` to `last`.
QX_EXPORT BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
