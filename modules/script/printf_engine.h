#pragma once
// printf with the conversions of the Windows run time, on top of the C
// library's: size prefixes I64, I32, I, ll, l, hh, h, L, F, N; %S and %ls
// take UTF-16 text, %C and %lc a UTF-16 character (converted to the ANSI
// code page); %n takes its pointer and writes nothing. An unknown conversion,
// or a directive cut by the end of the format, is copied as it stands.

#include <cstdarg>
#include <string>

namespace qx::script {

// Appends the formatted text to out; args is left as it was (read through a
// copy). May throw std::bad_alloc.
void FormatInto(std::string& out, const char* format, va_list args);

}  // namespace qx::script
