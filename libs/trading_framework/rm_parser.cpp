/*
 * Evaluates text expressions in three stages: Translate reorders the infix text into postfix code,
 * Compile turns that code into instructions, and Run executes them on a value stack. Variables and
 * functions that are not built in are resolved during Run through OnGetValue and OnFunction.
 * Arguments of calls stay infix text until CalcArg first needs them, so evaluation recurses, and
 * m_nDepth counts the nesting. Faults found by Translate throw at once; those found by Compile
 * become a Fail instruction that throws when Run reaches it.
 */
#include "libs/trading_framework/rm_parser.h"

#include <cmath>
#include <cstring>
#include <new>

using qx::vcl::EConvertError;
using qx::vcl::EOverflowError;
using qx::vcl::Exception;
using qx::vcl::Variant;
using qx::vcl::VarType;

namespace {

// Operator bytes of the postfix code; other operators are their own character.
constexpr char kGe = 1, kLe = 2, kNe = 3, kOr = 4, kAnd = 5, kInt = 6, kFrac = 7, kNeg = 9, kPlus = 10,
               kStr = 11, kNot = 12, kMod = 13, kRound = 14;

// A smaller number binds tighter; '(' has the largest, so no operator pops it. AND and OR share
// one level and group from the left: 1 OR 0 AND 0 is (1 OR 0) AND 0. Comparisons are loosest, so
// a=1 OR b=2 reads as a=(1 OR b)=2 unless each comparison has its own parentheses.
int Priority(char op) {
  switch (op) {
    case kGe:
    case kLe:
    case kNe:
    case '<':
    case '=':
    case '>':
      return 3;
    case '+':
    case '-':
    case kNeg:
    case kPlus:
      return 2;
    case kInt:
    case kFrac:
    case kRound:
    case kStr:
      return 0;
    case '(':
      return 5;
    default:  // * / AND OR MOD NOT
      return 1;
  }
}

bool IsPrefix(char op) {
  return op == kNeg || op == kPlus || op == kNot || op == kInt || op == kFrac || op == kRound || op == kStr;
}

// 8 is left out because no operator has that code. 9, 10 and 13 are also tab, line feed and
// carriage return: Translate drops those between words, but in code handed to Evaluate they are
// operators, not blanks.
bool IsOperatorByte(char c) {
  return (c >= kGe && c <= kRound && c != 8) || std::strchr("*+-/<=>", c) != nullptr;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool StartsNumber(char c) {
  return IsDigit(c) || c == ',' || c == '.';
}

// Raises ASCII letters alone. A GBK trail byte can lie in a..z, and changing it would make another
// character.
std::string Upper(const std::string& s) {
  std::string out = s;
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c >= 0x81 && i + 1 < out.size()) {
      ++i;  // the trail byte of a GBK character
    } else if (c >= 'a' && c <= 'z') {
      out[i] = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

// The operator a keyword stands for, or 0.
char Keyword(const std::string& upper) {
  static const struct {
    const char* word;
    char op;
  } kWords[] = {{"INT", kInt}, {"FRAC", kFrac}, {"ROUND", kRound}, {"OR", kOr},
                {"AND", kAnd}, {"NOT", kNot},   {"STR", kStr},     {"MOD", kMod}};
  // The whole word must match, so INTEREST stays a name although it begins with INT.
  for (const auto& w : kWords) {
    if (upper == w.word) return w.op;
  }
  return 0;
}

constexpr size_t npos = std::string::npos;

// Whether a GBK character (a lead byte and its trail byte) starts at i. Its
// trail byte may be "[", "]" or a letter, which must not count as such.
bool GbkPairAt(const std::string& s, size_t i) {
  if (i + 1 >= s.size()) return false;
  const auto lead = static_cast<unsigned char>(s[i]);
  const auto trail = static_cast<unsigned char>(s[i + 1]);
  return lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
}

// From the quote at i to after the matching one ('' stands for a quote);
// npos when it is not closed.
size_t SkipQuoted(const std::string& s, size_t i) {
  // For 'a''b' the pair at 2 and 3 is stepped over and the result is 6. No GBK test is needed:
  // trail bytes start at 0x40, above the quote's code.
  for (++i; i < s.size(); ++i) {
    if (s[i] != '\'') continue;
    if (i + 1 < s.size() && s[i + 1] == '\'') {
      ++i;
      continue;
    }
    return i + 1;
  }
  return npos;
}

// From the bracket at i to after the matching one, counting nested brackets
// outside quoted runs; npos when it is not closed.
size_t SkipBracket(const std::string& s, size_t i) {
  // Either kind of quote shields brackets, and the other kind inside such a run is plain text,
  // since only the opening character ends it.
  int depth = 0;
  char quote = 0;
  for (; i < s.size(); ++i) {
    if (GbkPairAt(s, i)) {
      ++i;
      continue;
    }
    const char c = s[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']' && --depth == 0) {
      return i + 1;
    }
  }
  return npos;
}

// From the parenthesis at i to after the matching one, outside single-quoted
// texts; npos when it is not closed.
size_t SkipParens(const std::string& s, size_t i) {
  // A doubled '' flips `quoted` twice and so needs no case of its own. Parentheses lie below the
  // GBK trail bytes, so pairs are not tested here either.
  int depth = 0;
  bool quoted = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && c == ')' && --depth == 0) {
      return i + 1;
    }
  }
  return npos;
}

// The end of the name or number at i: up to a blank, a control character, a
// parenthesis, an operator or '[', except inside double-quoted runs. A
// leading '%' keeps the character after it. GBK characters belong to the
// word whatever their trail byte.
size_t ReadWord(const std::string& s, size_t i) {
  // The character after '%' is taken unseen, so "%(" does not end at the parenthesis. The step is
  // 3 bytes when a GBK pair follows, and min keeps i within the text when '%' is its last byte.
  if (i < s.size() && s[i] == '%') i = std::min(s.size(), i + (GbkPairAt(s, i + 1) ? 3 : 2));
  bool quoted = false;
  for (; i < s.size(); ++i) {
    if (GbkPairAt(s, i)) {
      ++i;
      continue;
    }
    const char c = s[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    // The cast keeps bytes from 0x80 up from counting as negative and thus as blanks. This test
    // also catches a zero byte before strchr, which would find it as the terminator. A comma does
    // not stop the word, so 1,5 is read in one piece.
    if (static_cast<unsigned char>(c) <= ' ' || c == '(' || c == ')' || c == '[' || std::strchr("*+-/<=>", c))
      break;
  }
  return i;
}

// The text of a quoted literal: outer quotes removed, '' halved.
std::string Unquote(const std::string& s, size_t begin, size_t end) {
  std::string out;
  // The bound leaves out the closing quote. In 'a''b' the quote at 2 is kept and the one at 3
  // skipped, which gives a'b.
  for (size_t i = begin + 1; i + 1 < end; ++i) {
    out += s[i];
    if (s[i] == '\'') ++i;
  }
  return out;
}

[[noreturn]] void Unbalanced() {
  throw Exception("unbalanced parentheses");
}

// Truth is the number 1 or 0, which lets Run compute AND as a product and OR as a sum; two true
// sides of an OR therefore give 2.
Variant Truth(bool b) {
  return Variant(b ? 1 : 0);
}

// The number itself, or the whole number it lies within 1e-10 of.
double Snapped(double x) {
  const double r = std::round(x);
  return std::fabs(x - r) < 1e-10 ? r : x;
}

// A number snapped to a whole one when within 1e-10 of it, else truncated.
Variant IntPart(const Variant& v) {
  const Variant n = qx::vcl::ToNumber(v);
  // Whole numbers return untouched, since a detour through double would lose digits above 2^53.
  if (n.Type() == VarType::Int) return n;
  const double whole = std::trunc(Snapped(n.FloatValue()));
  // Both literals round to 2^63 in size, and 2^63 itself does not fit an int64_t, hence the strict
  // upper bound. A value outside, or NaN, fails the test and stays a float, because casting it
  // would be undefined.
  if (whole >= -9.2233720368547758e18 && whole < 9.2233720368547758e18) {
    return Variant(static_cast<int64_t>(whole));
  }
  return Variant(whole);
}

// The fractional part of the snapped number: exactly 0 next to a whole one.
Variant FracPart(const Variant& v) {
  const Variant n = qx::vcl::ToNumber(v);
  if (n.Type() == VarType::Int) return Variant(0);
  const double s = Snapped(n.FloatValue());
  // The sign is kept: 1.25 gives 0.25 and -1.25 gives -0.25.
  return Variant(s - std::trunc(s));
}

}  // namespace

// ---------------------------------------------------------------------------
// Compiled code

enum class OpKind { PushConst, PushVar, PushName, CallFn, GetArray, Binary, Unary, Fail };
// Functions computed by CallFunction itself. Their names are matched first, so OnFunction is not
// asked for them.
enum class Builtin { None, Copy, If, StrToDate, StrToTime };

Builtin BuiltinOf(const std::string& upper) {
  if (upper == "COPY") return Builtin::Copy;
  if (upper == "IF") return Builtin::If;
  if (upper == "STRTODATE") return Builtin::StrToDate;
  if (upper == "STRTOTIME") return Builtin::StrToTime;
  return Builtin::None;
}

// Instr holds this by pointer, so CalcArg can fill `compiled` although Run sees the program as
// const. Running one compiled code thus changes it, and two threads must not do so at once.
// `compiled` has one slot per entry of `args`.
struct TRMParser::Call {
  std::string name;  // upper case; GETARRAY's array name as written
  Builtin builtin = Builtin::None;
  std::vector<std::string> args;                         // argument texts
  std::vector<std::unique_ptr<TCompiledCode>> compiled;  // per argument, made on first use
  // Noted by Compile and raised by CallFunction, when the call is really made.
  bool tooMany = false;
};

// `kind` decides which of the fields below count. The pointer makes an instruction movable but not
// copyable.
struct TRMParser::Instr {
  explicit Instr(OpKind k, char o = 0) : kind(k), op(o) {}
  OpKind kind;
  char op;
  Variant value;               // PushConst
  std::string text;            // a variable's name, or Fail's message
  std::unique_ptr<Call> call;  // CallFn, GetArray
};

struct TRMParser::TCompiledCode::Program {
  std::string code;
  std::vector<Instr> instrs;
};

TRMParser::TCompiledCode::TCompiledCode() : m_pProgram(new Program) {}
TRMParser::TCompiledCode::~TCompiledCode() = default;
TRMParser::TCompiledCode::TCompiledCode(TCompiledCode&&) noexcept = default;
TRMParser::TCompiledCode& TRMParser::TCompiledCode::operator=(TCompiledCode&&) noexcept = default;
// The postfix text exactly as Compile got it; the text overload of Evaluate accepts it again.
const std::string& TRMParser::TCompiledCode::Code() const {
  return m_pProgram->code;
}

// Counts nesting of evaluations on the parser.
class TRMParser::DepthGuard {
 public:
  explicit DepthGuard(int& depth) : m_depth(depth) {
    // Calls in arguments and handlers that evaluate on the same parser all pass here. Each level
    // has a whole ValueStack in its frame, so the limit also bounds the use of the thread's stack.
    if (++m_depth > kMaxDepth) {
      // A constructor that throws gets no destructor call, so the count is taken back by hand.
      --m_depth;
      throw Exception("expression nested too deeply");
    }
  }
  ~DepthGuard() { --m_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& m_depth;
};

// ---------------------------------------------------------------------------
// Translation

std::string TRMParser::Translate(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 8);
  std::vector<char> ops;
  // Tells a sign from a binary operator. In 2--3 the first '-' follows an operand and subtracts;
  // the second does not and becomes kNeg.
  bool afterOperand = false;

  auto pushOperator = [&](char op) {
    // A prefix operator waits for its operand: it moves nothing.
    if (!IsPrefix(op)) {
      // Equal priority pops too, so operators group from the left: 8-3-2 is (8-3)-2 = 3, where a
      // strict '>' would give 8-(3-2) = 7.
      while (!ops.empty() && Priority(op) >= Priority(ops.back())) {
        out += ops.back();
        ops.pop_back();
      }
    }
    ops.push_back(op);
  };

  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) <= ' ') {
      ++i;
    } else if (c == ';') {
      // The rest of the text is not looked at, not even for unbalanced parentheses.
      break;
    } else if (c == '(') {
      ops.push_back('(');
      afterOperand = false;
      ++i;
    } else if (c == ')') {
      while (!ops.empty() && ops.back() != '(') {
        out += ops.back();
        ops.pop_back();
      }
      // Nothing left means no '(' was waiting for this one. The test must come before pop_back,
      // which needs an entry.
      if (ops.empty()) Unbalanced();
      ops.pop_back();
      // A closed group counts as an operand, so the '-' in (a)-b subtracts.
      afterOperand = true;
      ++i;
    } else if (std::strchr("*+-/<=>", c) != nullptr) {
      char op = c;
      const char next = i + 1 < s.size() ? s[i + 1] : 0;
      if (c == '<' && next == '>') {
        op = kNe;
      } else if (c == '>' && next == '=') {
        op = kGe;
      } else if (c == '<' && next == '=') {
        op = kLe;
      }
      // Must run before a sign becomes kNeg or kPlus: those differ from c as well and would skip a
      // second character.
      i += op == c ? 1 : 2;
      if (!afterOperand && op == '-') op = kNeg;
      if (!afterOperand && op == '+') op = kPlus;
      pushOperator(op);
      afterOperand = false;
    } else {
      size_t end;
      if (c == '\'') {
        end = SkipQuoted(s, i);
        if (end == npos) throw Exception("unterminated text");
      } else if (c == '[') {
        end = SkipBracket(s, i);
        if (end == npos) throw Exception("unbalanced brackets");
      } else {
        end = ReadWord(s, i);
        const std::string word = s.substr(i, end - i);
        // The word is not empty: each character at which ReadWord stops has its own branch above.
        // One that starts like a number is neither a keyword nor the name of a call.
        if (!StartsNumber(word[0])) {
          // Keywords are tested before a parenthesis is looked for, so INT(2.7) is the prefix
          // operator INT on a group, not a function call.
          if (const char op = Keyword(Upper(word))) {
            pushOperator(op);
            afterOperand = false;
            i = end;
            continue;
          }
          // The bracket or parenthesis must touch the name; after a blank it starts a word or
          // group of its own.
          if (end < s.size() && s[end] == '[') {
            end = SkipBracket(s, end);
            if (end == npos) throw Exception("unbalanced brackets");
          } else if (end < s.size() && s[end] == '(') {
            end = SkipParens(s, end);
            if (end == npos) Unbalanced();
          }
        }
      }
      out.append(s, i, end - i);
      // The blank ends the operand; without it 2 and 3 would read as 23. Operators are single
      // bytes and need none.
      out += ' ';
      afterOperand = true;
      i = end;
    }
  }
  while (!ops.empty()) {
    if (ops.back() == '(') Unbalanced();
    out += ops.back();
    ops.pop_back();
  }
  return out;
}

// ---------------------------------------------------------------------------
// Compilation of a postfix code

TRMParser::TCompiledCode TRMParser::Compile(const std::string& code) {
  TCompiledCode compiled;
  TCompiledCode::Program& program = *compiled.m_pProgram;
  program.code = code;
  auto& instrs = program.instrs;
  auto fail = [&](std::string message) {
    Instr in(OpKind::Fail);
    in.text = std::move(message);
    instrs.push_back(std::move(in));
  };

  size_t i = 0;
  while (i < code.size()) {
    const char c = code[i];
    if (c == ' ') {
      ++i;
    } else if (IsOperatorByte(c)) {
      // The operator test has to precede the skipping of control characters below, because many
      // operator bytes are control characters themselves.
      Instr in(IsPrefix(c) ? OpKind::Unary : OpKind::Binary);
      in.op = c;
      instrs.push_back(std::move(in));
      ++i;
    } else if (static_cast<unsigned char>(c) < ' ') {
      ++i;
    } else if (c == '[') {
      const size_t end = SkipBracket(code, i);
      if (end == npos) {
        fail("unbalanced brackets");
        break;
      }
      Instr in(OpKind::PushVar);
      // Takes both brackets off and keeps the case: [Price] asks OnGetValue for Price, while a
      // bare Price asks for PRICE.
      in.text = code.substr(i + 1, end - i - 2);
      instrs.push_back(std::move(in));
      i = end;
    } else if (c == '\'') {
      const size_t end = SkipQuoted(code, i);
      if (end == npos) {
        fail("unterminated text");
        break;
      }
      Instr in(OpKind::PushConst);
      in.value = Variant(Unquote(code, i, end));
      instrs.push_back(std::move(in));
      i = end;
    } else {
      const size_t end = ReadWord(code, i);
      // Only a parenthesis can end the word at once here. Translate writes none outside calls, so
      // this concerns code given to Evaluate directly.
      if (end == i) {
        fail(std::string("unexpected '") + c + "'");
        break;
      }
      const std::string word = code.substr(i, end - i);
      i = end;
      if (StartsNumber(word[0])) {
        Instr in(OpKind::PushConst);
        if (!qx::vcl::ParseNumber(word, &in.value)) {
          fail("'" + word + "' is not a valid floating point value");
          break;
        }
        instrs.push_back(std::move(in));
        continue;
      }
      const std::string upper = Upper(word);
      // Tested before brackets and parentheses, so neither word can name an array or a function.
      if (upper == "TRUE" || upper == "FALSE") {
        Instr in(OpKind::PushConst);
        in.value = Variant(upper == "TRUE" ? 1 : 0);
        instrs.push_back(std::move(in));
      } else if (i < code.size() && code[i] == '[') {
        const size_t close = SkipBracket(code, i);
        if (close == npos) {
          fail("unbalanced brackets");
          break;
        }
        Instr in(OpKind::GetArray);
        in.call = std::make_unique<Call>();
        in.call->name = word;
        // The index stays infix text, as call arguments do: for A[i+1] this is "i+1", translated
        // when first evaluated.
        in.call->args.push_back(code.substr(i + 1, close - i - 2));
        in.call->compiled.resize(1);
        instrs.push_back(std::move(in));
        i = close;
      } else if (i < code.size() && code[i] == '(') {
        const size_t close = SkipParens(code, i);
        if (close == npos) {
          fail("unbalanced parentheses");
          break;
        }
        Instr in(OpKind::CallFn);
        in.call = std::make_unique<Call>();
        in.call->name = upper;
        in.call->builtin = BuiltinOf(upper);
        // Split at the commas of this call's own level, outside quoted texts.
        int depth = 0;
        bool quoted = false;
        size_t from = i + 1;
        // Stops before the closing parenthesis, since `close` lies just after it. IF(a,G(b,c),d)
        // splits into a, G(b,c) and d, because the inner comma is at depth 1.
        for (size_t k = i + 1; k + 1 < close; ++k) {
          const char ch = code[k];
          if (ch == '\'') {
            quoted = !quoted;
          } else if (!quoted && ch == '(') {
            ++depth;
          } else if (!quoted && ch == ')') {
            --depth;
          } else if (!quoted && depth == 0 && ch == ',') {
            in.call->args.push_back(code.substr(from, k - from));
            from = k + 1;
          }
        }
        // The last argument has no comma after it. For F() this adds one empty text, so a call has
        // at least one argument.
        in.call->args.push_back(code.substr(from, close - 1 - from));
        if (in.call->args.size() > static_cast<size_t>(kMaxArgs)) in.call->tooMany = true;
        in.call->compiled.resize(in.call->args.size());
        instrs.push_back(std::move(in));
        i = close;
      } else {
        Instr in(OpKind::PushName);
        in.text = upper;
        instrs.push_back(std::move(in));
      }
    }
  }
  return compiled;
}

// ---------------------------------------------------------------------------
// Evaluation

Variant TRMParser::Calc(const std::string& expression) {
  DepthGuard guard(m_nDepth);
  TCompiledCode code = Compile(Translate(expression));
  return Run(*code.m_pProgram);
}

Variant TRMParser::Evaluate(const std::string& code) {
  DepthGuard guard(m_nDepth);
  TCompiledCode compiled = Compile(code);
  return Run(*compiled.m_pProgram);
}

Variant TRMParser::Evaluate(const TCompiledCode& code) {
  DepthGuard guard(m_nDepth);
  return Run(*code.m_pProgram);
}

Variant TRMParser::CalcArg(Call& call, int index) {
  // A missing argument is computed as an empty expression, which gives 0: IF(c,x) is 0 when c is
  // false.
  if (index >= static_cast<int>(call.args.size())) return Calc(std::string());
  std::unique_ptr<TCompiledCode>& compiled = call.compiled[static_cast<size_t>(index)];
  // Kept for later runs of the same code. When Translate throws, the slot stays empty and the next
  // call meets the same error.
  if (!compiled)
    compiled = std::make_unique<TCompiledCode>(Compile(Translate(call.args[static_cast<size_t>(index)])));
  return Evaluate(*compiled);
}

Variant TRMParser::CallFunction(Call& call) {
  if (call.tooMany) throw Exception(call.name + ": more than " + std::to_string(kMaxArgs) + " arguments");
  switch (call.builtin) {
    case Builtin::Copy: {
      const std::string text = CalcArg(call, 0).AsString();
      const int64_t start = qx::vcl::TextToInt(CalcArg(call, 1).AsString());
      const int64_t count = qx::vcl::TextToInt(CalcArg(call, 2).AsString());
      const auto length = static_cast<int64_t>(text.size());
      // Positions count bytes from 1, and a start of 0 or less means the first. COPY('abcdef',3,2)
      // has from = 2 and gives cd.
      const int64_t from = start <= 0 ? 0 : start - 1;
      // Keeps substr from being called with a start beyond the text, for which it throws.
      if (from >= length || count <= 0) return Variant(std::string());
      // Comparing with what is left avoids from + count, which could overflow for a huge count.
      return Variant(
          text.substr(static_cast<size_t>(from), static_cast<size_t>(std::min(count, length - from))));
    }
    case Builtin::If:
      // Only the chosen branch is evaluated, or even translated, so IF(b=0,0,a/b) does not divide
      // when b is 0.
      return CalcArg(call, CalcArg(call, 0).AsBool() ? 1 : 2);
    case Builtin::StrToDate:
      return qx::vcl::TextToDate(CalcArg(call, 0).AsString());
    case Builtin::StrToTime:
      return qx::vcl::TextToTime(CalcArg(call, 0).AsString());
    case Builtin::None:
      break;
  }
  Variant value;
  if (!OnFunction) return value;
  TArgs args;
  // The handler gets all kMaxArgs slots, evaluated in order beforehand. Missing and empty
  // arguments arrive as empty texts, not as the 0 that CalcArg would give.
  for (int k = 0; k < kMaxArgs; ++k) {
    const bool given = k < static_cast<int>(call.args.size()) && !call.args[static_cast<size_t>(k)].empty();
    args[static_cast<size_t>(k)] = given ? CalcArg(call, k) : Variant(std::string());
  }
  OnFunction(call.name, args, value);
  return value;
}

namespace {

// The value stack of one evaluation: at most kMaxStack values, made only
// when pushed.
class ValueStack {
 public:
  ValueStack() = default;
  // Destroys just the values still present, also when an exception leaves Run halfway.
  ~ValueStack() {
    for (int i = 0; i < m_nCount; ++i) At(i).~Variant();
  }
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;

  int Count() const { return m_nCount; }
  // The storage is raw bytes, so launder is needed to reach the object built there. i must be
  // below Count().
  Variant& At(int i) { return *std::launder(reinterpret_cast<Variant*>(m_storage[i])); }
  void Push(Variant&& v) {
    if (m_nCount == TRMParser::kMaxStack) {
      throw Exception("more than " + std::to_string(TRMParser::kMaxStack) + " values on the stack");
    }
    new (m_storage[m_nCount]) Variant(std::move(v));
    // Raised after construction, so the destructor does not touch a slot whose value was not made.
    ++m_nCount;
  }
  void Pop() { At(--m_nCount).~Variant(); }

 private:
  alignas(Variant) unsigned char m_storage[TRMParser::kMaxStack][sizeof(Variant)];
  int m_nCount = 0;
};

}  // namespace

Variant TRMParser::Run(const TCompiledCode::Program& program) {
  ValueStack stack;
  auto push = [&stack](Variant&& v) { stack.Push(std::move(v)); };

  for (const Instr& in : program.instrs) {
    switch (in.kind) {
      case OpKind::PushConst:
        // Pushes a copy, because operators overwrite stack values in place and the program may run
        // again.
        push(Variant(in.value));
        break;
      case OpKind::PushVar:
      case OpKind::PushName: {
        Variant v;
        // Without a handler, or when it sets nothing, the empty value is still pushed, so that
        // operators find their operands.
        if (OnGetValue) OnGetValue(in.text, v);
        push(std::move(v));
        break;
      }
      case OpKind::CallFn:
        push(CallFunction(*in.call));
        break;
      case OpKind::GetArray: {
        Variant v;
        if (OnFunction) {
          TArgs args;
          // OnFunction receives the array's name and the index in the first two slots and empty
          // texts in the others. Without a handler the index is not evaluated.
          for (auto& a : args) a = Variant(std::string());
          args[0] = Variant(in.call->name);
          args[1] = CalcArg(*in.call, 0);
          OnFunction("GETARRAY", args, v);
        }
        push(std::move(v));
        break;
      }
      case OpKind::Unary: {
        // A plus sign leaves the value as it is, without converting a text to a number.
        if (in.op == kPlus) break;
        if (stack.Count() < 1) throw Exception("operator without operand");
        Variant& v = stack.At(stack.Count() - 1);
        switch (in.op) {
          case kNeg:
            v = qx::vcl::VarNeg(v);
            break;
          case kNot:
            v = Truth(qx::vcl::VarCompare(v, Variant(0)) == 0);
            break;
          case kInt:
            v = IntPart(v);
            break;
          case kFrac:
            v = FracPart(v);
            break;
          case kRound: {
            // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5
            // gives 4.
            const double r = std::nearbyint(v.AsFloat());
            // Written as a negation so that NaN, which fails both comparisons, also throws. The
            // result must fit 32 bits, unlike that of INT.
            if (!(r >= -2147483648.0 && r <= 2147483647.0)) throw EOverflowError("Integer overflow");
            v = Variant(static_cast<int64_t>(r));
            break;
          }
          case kStr:
            v = Variant(v.AsString());
            break;
          default:
            break;
        }
        break;
      }
      case OpKind::Binary: {
        if (stack.Count() < 2) throw Exception("operator without operands");
        // The left operand lies below the right one: for "8 3 -" a is 8 and b is 3. The result
        // replaces a.
        Variant& a = stack.At(stack.Count() - 2);
        const Variant& b = stack.At(stack.Count() - 1);
        switch (in.op) {
          case '+':
          case kOr:
            a = qx::vcl::VarAdd(a, b);
            break;
          case '-':
            a = qx::vcl::VarSub(a, b);
            break;
          case '*':
          case kAnd:
            a = qx::vcl::VarMul(a, b);
            break;
          case '/':
            a = qx::vcl::VarDiv(a, b);
            break;
          case kMod:
            a = qx::vcl::VarMod(a, b);
            break;
          case '<':
            a = Truth(qx::vcl::VarCompare(a, b) < 0);
            break;
          case '>':
            a = Truth(qx::vcl::VarCompare(a, b) > 0);
            break;
          case '=':
            a = Truth(qx::vcl::VarCompare(a, b) == 0);
            break;
          case kGe:
            a = Truth(qx::vcl::VarCompare(a, b) >= 0);
            break;
          case kLe:
            a = Truth(qx::vcl::VarCompare(a, b) <= 0);
            break;
          case kNe:
            a = Truth(qx::vcl::VarCompare(a, b) != 0);
            break;
          default:
            break;
        }
        // Has to wait until the operator is done, because b refers to the value removed here.
        stack.Pop();
        break;
      }
      case OpKind::Fail:
        throw EConvertError(in.text);
    }
  }
  // The bottom value is the result and further ones are ignored, so "1 2" gives 1. A program that
  // pushed nothing, such as an empty expression, gives 0.
  return stack.Count() == 0 ? Variant(0) : std::move(stack.At(0));
}
