#pragma once
// The bridge's message routine: a box of one of six kinds through the
// "MessageBox" export of Platix.dll, its caption from the language engine.

#include <string>

#include "libs/platform/types.h"

// Kinds: 0 information (caption text 25), 1 warning (26), 2 question with Yes
// and No (27), 3 warning with Yes and No, No the default (27), 4 question
// with Yes, No and Cancel, Cancel the default (27), 5 question with Yes, No
// and Cancel (27). A text of exactly thirteen blanks shows nothing and gives
// 0; another kind gives -1 and shows nothing. Otherwise the button pressed,
// or -1 without the export.
int ShowMessageKind(int kind, const std::string& text, HWND owner);
