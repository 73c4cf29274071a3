#pragma once
// Message boxes, answered by a replaceable answer source instead of a user.

#include <functional>
#include <string>

#include "libs/platform/types.h"

#define MB_OK 0x0u
#define MB_OKCANCEL 0x1u
#define MB_ABORTRETRYIGNORE 0x2u
#define MB_YESNOCANCEL 0x3u
#define MB_YESNO 0x4u
#define MB_RETRYCANCEL 0x5u
#define MB_TYPEMASK 0xFu
#define MB_ICONHAND 0x10u
#define MB_ICONERROR 0x10u
#define MB_ICONSTOP 0x10u
#define MB_ICONQUESTION 0x20u
#define MB_ICONEXCLAMATION 0x30u
#define MB_ICONWARNING 0x30u
#define MB_ICONINFORMATION 0x40u
#define MB_ICONASTERISK 0x40u
#define MB_DEFBUTTON2 0x100u
#define MB_SYSTEMMODAL 0x1000u
#define MB_TASKMODAL 0x2000u
#define MB_TOPMOST 0x40000u

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

QX_EXPORT int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
QX_EXPORT int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
#define MessageBox MessageBoxA

namespace qx {
// Texts are GBK (MessageBoxW's are converted). Returns the button id.
using MessageBoxAnswerSource =
    std::function<int(HWND owner, const std::string& text, const std::string& caption, UINT type)>;
// Replaces the answer source; an empty function restores the default, which
// answers OK or Yes (Retry for retry boxes, Abort for abort boxes) without a
// user and writes the text to standard error.
QX_API void SetMessageBoxAnswerSource(MessageBoxAnswerSource source);
// The answer a box of this type gets without a user.
QX_API int DefaultMessageBoxAnswer(UINT type);
}  // namespace qx
