#pragma once
// The default language.
//
// Linux has no language id; the platform keeps one setting that stands for
// both the user's and the system's default language. It is 2052 (Chinese,
// PRC) until qx::SetDefaultLangId changes it, for instance to 3076 (Chinese,
// Hong Kong).

#include "libs/platform/types.h"

using LANGID = WORD;

QX_EXPORT LANGID GetUserDefaultLangID();
QX_EXPORT LANGID GetSystemDefaultLangID();

namespace qx {
constexpr LANGID kDefaultLangId = 2052;
// Sets the default language of the process; 0 restores 2052.
QX_API void SetDefaultLangId(LANGID langId);
}  // namespace qx
