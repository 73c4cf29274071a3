#pragma once
// The "Edit" class, single line: typing (WM_CHAR; a GBK character comes as
// its two bytes), Backspace and Delete, the caret and selection by keys
// (Left, Right, Home, End, with Shift) and the mouse, Ctrl+A, a limit in
// bytes (EM_LIMITTEXT; typing that would pass it stops short on a character
// boundary and sends EN_MAXTEXT), ES_READONLY, ES_NUMBER, ES_PASSWORD,
// ES_UPPERCASE and ES_LOWERCASE. Each change, by the user, WM_SETTEXT or
// EM_REPLACESEL, sends EN_UPDATE and then EN_CHANGE; focus changes send
// EN_SETFOCUS and EN_KILLFOCUS. There is no clipboard and no undo.

#include "libs/platform/controls/common_controls.h"

#define ES_LEFT 0x0000u
#define ES_CENTER 0x0001u
#define ES_RIGHT 0x0002u
#define ES_MULTILINE 0x0004u
#define ES_UPPERCASE 0x0008u
#define ES_LOWERCASE 0x0010u
#define ES_PASSWORD 0x0020u
#define ES_AUTOVSCROLL 0x0040u
#define ES_AUTOHSCROLL 0x0080u
#define ES_NOHIDESEL 0x0100u
#define ES_READONLY 0x0800u
#define ES_WANTRETURN 0x1000u
#define ES_NUMBER 0x2000u

#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_GETMODIFY 0x00B8
#define EM_SETMODIFY 0x00B9
#define EM_GETLINECOUNT 0x00BA
#define EM_LINELENGTH 0x00C1
#define EM_REPLACESEL 0x00C2
#define EM_LIMITTEXT 0x00C5
#define EM_SETREADONLY 0x00CF
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_GETLIMITTEXT 0x00D5

#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_ERRSPACE 0x0500
#define EN_MAXTEXT 0x0501
