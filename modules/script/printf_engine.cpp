/*
 * Translates a Windows-style format, one directive at a time, into conversions glibc accepts.
 * FormatInto copies plain text, gathers flags, width and precision into a string that starts with
 * '%', reads the size prefix and passes both on to EmitConversion. The helper chosen there takes
 * the argument at its promoted type, adds glibc's own length modifier and lets Emit append the
 * result. One va_list goes through the helpers by reference, so arguments have to be taken in
 * format order: star width, star precision, then the value. A value read at the wrong type would
 * shift those after it.
 */
#include "modules/script/printf_engine.h"

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "libs/platform/codepage.h"

namespace qx::script {
namespace {

// The count is explicit, so a zero unit inside the range is converted too instead of ending the
// text.
std::string WideToAnsi(const char16_t* text, size_t count) {
  return qx::Utf16ToMultiByte(CP_ACP, std::u16string(text, count));
}

std::string WideToAnsi(const char16_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return WideToAnsi(text, n);
}

// Formats one value with a printf conversion that glibc understands.
template <typename T>
void Emit(std::string& out, const std::string& conversion, T value) {
  // snprintf returns the full length even when it had to cut the text, so one call tells whether
  // the stack buffer was enough. A result of 127 bytes fits with its terminator; one of 128 is
  // formatted again into a string of 129.
  char small[128];
  int n = snprintf(small, sizeof small, conversion.c_str(), value);
  // On a formatting error nothing is appended. The argument has already been taken, so the
  // directives that follow still read their own.
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  snprintf(big.data(), big.size(), conversion.c_str(), value);
  out.append(big.data(), static_cast<size_t>(n));
}

// The prefix decides two things: the type read from the argument list and the length modifier
// given to glibc.
enum class SizePrefix { kNone, kHH, kH, kL, kLL, kLongDouble, kInt64, kInt32, kPtr };

// Appends the flags, width and precision at f to conversion and steps over
// them. A '*' takes its number from args: a negative width aligns left, a
// negative precision counts as none.
void ParseFlagsWidthPrecision(const char*& f, va_list& args, std::string& conversion) {
  while (*f && strchr("-+0 #", *f)) conversion += *f++;
  if (*f == '*') {
    int width = va_arg(args, int);
    // A width of -8 becomes "-" followed by "8", as if the format had said %-8d. INT_MIN has no
    // positive counterpart in an int, so INT_MAX stands in for it.
    if (width < 0) {
      conversion += '-';
      width = width == INT_MIN ? INT_MAX : -width;
    }
    conversion += std::to_string(width);
    ++f;
  } else {
    while (isdigit(static_cast<unsigned char>(*f))) conversion += *f++;
  }
  if (*f != '.') return;
  ++f;
  if (*f == '*') {
    int precision = va_arg(args, int);
    // Without the '.' glibc uses the default precision, so %.*f with -1 prints six decimals.
    if (precision >= 0) {
      conversion += '.';
      conversion += std::to_string(precision);
    }
    ++f;
  } else {
    // The '.' is kept even when no digits follow: %.f means precision zero, not the default.
    conversion += '.';
    while (isdigit(static_cast<unsigned char>(*f))) conversion += *f++;
  }
}

// The size prefix at f, stepped over.
SizePrefix ParseSizePrefix(const char*& f) {
  struct Prefix {
    const char* text;
    SizePrefix size;
  };
  // Longer prefixes before those they start with.
  static constexpr Prefix kPrefixes[] = {
      {"I64", SizePrefix::kInt64}, {"I32", SizePrefix::kInt32},
      {"I", SizePrefix::kPtr},     {"ll", SizePrefix::kLL},
      {"l", SizePrefix::kL},       {"hh", SizePrefix::kHH},
      {"h", SizePrefix::kH},       {"L", SizePrefix::kLongDouble},
      {"F", SizePrefix::kNone},  // far and near pointers: no meaning here
      {"N", SizePrefix::kNone},
  };
  // The first match wins. Were "I" tried before "I64", %I64d would leave '6' to be taken as the
  // conversion character.
  for (const Prefix& prefix : kPrefixes) {
    const size_t length = strlen(prefix.text);
    if (strncmp(f, prefix.text, length) == 0) {
      f += length;
      return prefix.size;
    }
  }
  // Nothing matched, so f still points at the conversion character.
  return SizePrefix::kNone;
}

// Arguments narrower than int arrive promoted to int. The hh and h cases therefore read an int and
// cut it down themselves: 300 under %hhd prints 44.
void EmitSigned(std::string& out, const std::string& conversion, SizePrefix size, va_list& args) {
  switch (size) {
    case SizePrefix::kHH:
      Emit(out, conversion + "d", static_cast<int>(static_cast<signed char>(va_arg(args, int))));
      break;
    case SizePrefix::kH:
      Emit(out, conversion + "d", static_cast<int>(static_cast<short>(va_arg(args, int))));
      break;
    case SizePrefix::kL:
      Emit(out, conversion + "ld", va_arg(args, long));
      break;
    case SizePrefix::kLL:
    case SizePrefix::kInt64:
      Emit(out, conversion + "lld", va_arg(args, long long));
      break;
    case SizePrefix::kPtr:
      Emit(out, conversion + "td", va_arg(args, ptrdiff_t));
      break;
    // Reached without a prefix, with I32 and with L, which has no meaning for integers; an int is
    // read for them.
    default:
      Emit(out, conversion + "d", va_arg(args, int));
      break;
  }
}

// conv is one of u, x, X and o.
void EmitUnsigned(std::string& out, const std::string& conversion, char conv, SizePrefix size,
                  va_list& args) {
  // The letter is passed through, so base and letter case are left to glibc. Narrowing goes
  // through the unsigned type first: -1 under %hhx prints ff instead of ffffffff.
  const std::string c(1, conv);
  switch (size) {
    case SizePrefix::kHH:
      Emit(out, conversion + c, static_cast<unsigned>(static_cast<unsigned char>(va_arg(args, unsigned))));
      break;
    case SizePrefix::kH:
      Emit(out, conversion + c, static_cast<unsigned>(static_cast<unsigned short>(va_arg(args, unsigned))));
      break;
    case SizePrefix::kL:
      Emit(out, conversion + "l" + c, va_arg(args, unsigned long));
      break;
    case SizePrefix::kLL:
    case SizePrefix::kInt64:
      Emit(out, conversion + "ll" + c, va_arg(args, unsigned long long));
      break;
    case SizePrefix::kPtr:
      Emit(out, conversion + "z" + c, va_arg(args, size_t));
      break;
    default:
      Emit(out, conversion + c, va_arg(args, unsigned));
      break;
  }
}

// %C is wide unless h; %c only with l.
void EmitCharacter(std::string& out, const std::string& conversion, char conv, SizePrefix size,
                   va_list& args) {
  const bool wide = conv == 'C' ? size != SizePrefix::kH : size == SizePrefix::kL;
  const int value = va_arg(args, int);
  // A single UTF-16 unit can become several bytes in the ANSI code page, more than %c could carry.
  // Printing it as text with %s keeps flags and width working; the width counts bytes.
  const std::string text = wide ? WideToAnsi(std::u16string(1, static_cast<char16_t>(value)).c_str(), 1)
                                : std::string(1, static_cast<char>(value));
  Emit(out, conversion + "s", text.c_str());
}

// %S is wide unless h; %s only with l. NULL prints "(null)".
void EmitText(std::string& out, const std::string& conversion, char conv, SizePrefix size, va_list& args) {
  const bool wide = conv == 'S' ? size != SizePrefix::kH : size == SizePrefix::kL;
  std::string text;
  // The null pointer is replaced before formatting, so a precision cuts the replacement like other
  // text: %.3s prints "(nu".
  if (wide) {
    const char16_t* w = va_arg(args, const char16_t*);
    text = w ? WideToAnsi(w) : "(null)";
  } else {
    const char* s = va_arg(args, const char*);
    text = s ? s : "(null)";
  }
  Emit(out, conversion + "s", text.c_str());
}

// Converts one value; false for a conversion character it does not know
// (no argument taken).
bool EmitConversion(std::string& out, const std::string& conversion, char conv, SizePrefix size,
                    va_list& args) {
  switch (conv) {
    case 'd':
    case 'i':
      EmitSigned(out, conversion, size, args);
      return true;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      EmitUnsigned(out, conversion, conv, size, args);
      return true;
    case 'c':
    case 'C':
      EmitCharacter(out, conversion, conv, size, args);
      return true;
    case 's':
    case 'S':
      EmitText(out, conversion, conv, size, args);
      return true;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      // A long double is passed differently from a double, so the prefix must select the type
      // read. Other prefixes read a double, which makes %lf the same as %f.
      if (size == SizePrefix::kLongDouble)
        Emit(out, conversion + "L" + conv, va_arg(args, long double));
      else
        Emit(out, conversion + conv, va_arg(args, double));
      return true;
    case 'p':
      Emit(out, conversion + "p", va_arg(args, void*));
      return true;
    // The pointer is still taken so that later directives find their own arguments.
    case 'n':
      (void)va_arg(args, void*);  // writing through a format is not allowed
      return true;
    default:
      return false;
  }
}

}  // namespace

void FormatInto(std::string& out, const char* f, va_list ap) {
  // On x86-64 va_list is an array type and ap has decayed to a pointer. The local copy is a real
  // va_list, which the helpers' reference parameters can bind to.
  va_list args;
  va_copy(args, ap);
  while (*f) {
    if (*f != '%') {
      out += *f++;
      continue;
    }
    // Remembers the '%' so that a directive that cannot be converted can be copied from its first
    // character.
    const char* start = f++;
    // Taken as a literal percent sign when it directly follows the first. In "%5%" the second one
    // is an unknown conversion character and the three characters are copied.
    if (*f == '%') {
      out += '%';
      ++f;
      continue;
    }
    std::string conversion = "%";
    ParseFlagsWidthPrecision(f, args, conversion);
    const SizePrefix size = ParseSizePrefix(f);
    const char conv = *f;
    // The format ended inside the directive; start runs to the terminator, so "100%" comes out
    // unchanged.
    if (!conv) {
      out.append(start);
      break;
    }
    ++f;
    // f is already past the conversion character, so %5y is copied as three characters. An int
    // taken for a '*' stays taken.
    if (!EmitConversion(out, conversion, conv, size, args)) out.append(start, static_cast<size_t>(f - start));
  }
  va_end(args);
}

}  // namespace qx::script
