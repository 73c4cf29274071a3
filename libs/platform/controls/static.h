#pragma once
// The "Static" class: a text (aligned left, centred or right, wrapped
// unless SS_LEFTNOWORDWRAP or SS_SIMPLE, "..." with SS_ENDELLIPSIS) or a
// plain frame. With SS_NOTIFY a click sends STN_CLICKED (STN_DBLCLK); without
// it the mouse goes through to what lies below.

#include "libs/platform/controls/common_controls.h"

#define SS_LEFT 0x0000u
#define SS_CENTER 0x0001u
#define SS_RIGHT 0x0002u
#define SS_BLACKRECT 0x0004u
#define SS_GRAYRECT 0x0005u
#define SS_WHITERECT 0x0006u
#define SS_BLACKFRAME 0x0007u
#define SS_SIMPLE 0x000Bu
#define SS_LEFTNOWORDWRAP 0x000Cu
#define SS_ETCHEDHORZ 0x0010u
#define SS_ETCHEDVERT 0x0011u
#define SS_ETCHEDFRAME 0x0012u
#define SS_TYPEMASK 0x001Fu
#define SS_NOPREFIX 0x0080u
#define SS_NOTIFY 0x0100u
#define SS_CENTERIMAGE 0x0200u
#define SS_SUNKEN 0x1000u
#define SS_ENDELLIPSIS 0x4000u

#define STN_CLICKED 0
#define STN_DBLCLK 1
