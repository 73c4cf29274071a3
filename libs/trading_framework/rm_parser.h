#pragma once
// The expression parser of request-parameter configurations: infix text is
// translated to a postfix code, which runs on a stack of at most eleven
// variant values (vcl/variant.h has the value rules).
//
// Operators, tightest first: INT FRAC ROUND STR (prefix); * / MOD AND NOT;
// + - and unary + -; comparisons < <= = <> >= >. AND is *, OR is +, so they
// bind as tightly as * (write "([A]>0) AND ([B]>0)"). Keywords and built-in
// functions (COPY, IF, STRTODATE, STRTOTIME) are recognised in any case.
// "," and "." are both decimal separators in numbers. A ";" ends the
// expression. [Name] is a variable passed to OnGetValue as written; another
// name goes to it in upper case; TRUE and FALSE are 1 and 0. Other
// functions, and name[index] (as GETARRAY(name, index)), go to OnFunction.
// Without the callback a name or function is empty.
//
// Errors raise qx::vcl::Exception (EConvertError for values that do not
// convert): unbalanced parentheses, brackets or quotes, a twelfth argument,
// a twelfth stacked value, an operator without its operands, and
// expressions nested more than 32 deep (functions within functions, or
// callbacks that call the parser again).
//
// A parser, and a compiled code, is used by one thread at a time.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libs/trading_framework/vcl/variant.h"

class TRMParser {
 public:
  static constexpr int kMaxStack = 11;
  static constexpr int kMaxArgs = 11;
  static constexpr int kMaxDepth = 32;

  using Variant = qx::vcl::Variant;
  using TArgs = std::array<Variant, kMaxArgs>;
  using TGetValueEvent = std::function<void(const std::string& name, Variant& value)>;
  // Args: the evaluated arguments, "" for those not given.
  using TFunctionEvent = std::function<void(const std::string& name, const TArgs& args, Variant& value)>;

  // A postfix code made ready to run, for evaluating the same expression many
  // times.
  class TCompiledCode {
   public:
    TCompiledCode();
    ~TCompiledCode();
    TCompiledCode(TCompiledCode&&) noexcept;
    TCompiledCode& operator=(TCompiledCode&&) noexcept;
    const std::string& Code() const;

   private:
    friend class TRMParser;
    struct Program;
    std::unique_ptr<Program> m_pProgram;
  };

  TGetValueEvent OnGetValue;
  TFunctionEvent OnFunction;

  // Translate, then Evaluate.
  Variant Calc(const std::string& expression);
  std::string Translate(const std::string& expression);
  Variant Evaluate(const std::string& code);

  TCompiledCode Compile(const std::string& code);
  Variant Evaluate(const TCompiledCode& code);

 private:
  struct Instr;
  struct Call;
  class DepthGuard;
  Variant Run(const TCompiledCode::Program& program);
  Variant CallFunction(Call& call);
  Variant CalcArg(Call& call, int index);

  int m_nDepth = 0;
};
