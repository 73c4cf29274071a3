#pragma once
// A variant value: empty, null, a 64-bit integer, a floating-point number, a
// GBK text, or a date-time (days since 1899-12-30, the time as the fraction).
//
// Conversions and operations, one rule set for the whole framework:
// - Empty and null count as 0 among numbers and as "" among texts.
// - A text among numbers converts when it is a number: blanks around it, an
//   optional sign, digits with "." or "," as the decimal separator, an
//   optional exponent ("" counts as 0). Anything else raises EConvertError.
//   Digits alone give an integer (a float beyond the 64-bit range).
// - "+" joins two texts (or a text and an empty value) and adds otherwise.
// - Integers stay integers under + - * and MOD; an overflow gives a float. A
//   float result that is not finite raises EOverflowError.
// - "/" always gives a float; a divisor of 0 gives 0. MOD takes the integer
//   parts (toward zero) and gives 0 for a divisor of 0.
// - A date-time plus a number or another date-time (a date and a time), or
//   minus a number, stays a date-time; two date-times subtract to a float.
// - Comparing two texts compares their bytes; a text with a number compares
//   as numbers (the text must convert).
// - As a Boolean: numbers are true when not 0; texts "True"/"False" (any
//   case) or numbers; empty and null are false.
// - As text: integers in decimal, floats with up to 15 significant digits
//   ("2.5", "1E20", "1E-5"), date-times as "YYYY-MM-DD", "HH:MM:SS" or both.

#include <cstdint>
#include <string>

#include "libs/trading_framework/vcl/exceptions.h"

namespace qx::vcl {

class EOverflowError : public Exception {
 public:
  using Exception::Exception;
};

enum class VarType { Empty, Null, Int, Float, Text, Date };

class Variant {
 public:
  Variant() = default;
  Variant(int v) : m_type(VarType::Int), m_int(v) {}
  Variant(int64_t v) : m_type(VarType::Int), m_int(v) {}
  Variant(double v) : m_type(VarType::Float), m_float(v) {}
  Variant(std::string v) : m_type(VarType::Text), m_text(std::move(v)) {}
  Variant(const char* v) : m_type(VarType::Text), m_text(v != nullptr ? v : "") {}
  static Variant Null() {
    Variant v;
    v.m_type = VarType::Null;
    return v;
  }
  static Variant Date(double days) {
    Variant v(days);
    v.m_type = VarType::Date;
    return v;
  }

  VarType Type() const { return m_type; }
  bool IsEmpty() const { return m_type == VarType::Empty; }
  bool IsNull() const { return m_type == VarType::Null; }
  bool IsText() const { return m_type == VarType::Text; }
  // The integer of an Int (no conversion).
  int64_t IntValue() const { return m_int; }
  // The number of a Float or Date (no conversion).
  double FloatValue() const { return m_float; }
  // The text of a Text (no conversion).
  const std::string& TextValue() const { return m_text; }

  // Conversions by the rules above.
  double AsFloat() const;
  std::string AsString() const;
  bool AsBool() const;

  friend bool operator==(const Variant& a, const Variant& b);

 private:
  VarType m_type = VarType::Empty;
  union {
    int64_t m_int = 0;
    double m_float;
  };
  std::string m_text;
};

// The number a text gives (Int or Float); false when it is not a number.
bool ParseNumber(const std::string& text, Variant* number);
// The number of any variant (Int, Float or Date); raises for a text that is
// not a number.
Variant ToNumber(const Variant& v);
// Floats as text (see above).
std::string FloatToText(double v);
// A text that is an integer, blanks around it allowed; raises EConvertError.
int64_t TextToInt(const std::string& text);
// "YYYY-MM-DD" (also "/" or "." between, or "YYYYMMDD"); raises EConvertError.
Variant TextToDate(const std::string& text);
// "H:M", "H:M:S", "H:M:S.ZZZ", or "HHMMSS"/"HMMSS"; raises EConvertError.
Variant TextToTime(const std::string& text);

Variant VarAdd(const Variant& a, const Variant& b);
Variant VarSub(const Variant& a, const Variant& b);
Variant VarMul(const Variant& a, const Variant& b);
Variant VarDiv(const Variant& a, const Variant& b);
Variant VarMod(const Variant& a, const Variant& b);
Variant VarNeg(const Variant& a);
// Negative, 0 or positive.
int VarCompare(const Variant& a, const Variant& b);

}  // namespace qx::vcl
