// The expression parser: the Part's cases, every operator, the decided
// value rules, the precedence quirk of AND/OR, and hostile texts.

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/trading_framework/rm_parser.h"

namespace {

using qx::vcl::Variant;
using qx::vcl::VarType;

struct Expect {
  const char* expression;
  Variant value;
};

// A parser over a few variables; records every name and function asked.
class RMParserTest : public ::testing::Test {
 protected:
  RMParserTest() {
    // Qty and QTY differ only in case, with different values, to show which spelling the parser
    // asks for. The last names contain GBK characters whose second byte is a bracket or "~".
    m_vars = {{"Qty", Variant(5)},       {"QTY", Variant(7)},         {"A", Variant(5)},
              {"B", Variant(-1)},        {"Code", Variant("600000")}, {"Price", Variant("12.5")},
              {"名称", Variant("浦发")}, {"Null", Variant::Null()},   {"Empty", Variant()},
              {"Bs", Variant("1")},      {"\xB2]", Variant(4)},       {"\xBA[", Variant(6)},
              {"\xCE~A", Variant(1)}};
    // Each request is recorded before the lookup, and a name that is not in the map leaves the
    // value as it was handed in. That is how the tests see an unknown variable.
    m_parser.OnGetValue = [this](const std::string& name, Variant& value) {
      m_asked.push_back(name);
      auto it = m_vars.find(name);
      if (it != m_vars.end()) value = it->second;
    };
    // BOOM throws, so a test can show that an expression was not evaluated. SUM counts an empty
    // text argument as 0 and JOIN skips it, while the "|" makes visible where one argument ends.
    // GETARRAY receives the array's name and the index.
    m_parser.OnFunction = [this](const std::string& name, const TRMParser::TArgs& args, Variant& value) {
      m_asked.push_back(name + "()");
      if (name == "BOOM") throw qx::vcl::Exception("evaluated");
      if (name == "SUM") {
        value = Variant(0);
        for (const Variant& a : args)
          value = qx::vcl::VarAdd(value, a.IsText() && a.TextValue().empty() ? 0 : a);
      } else if (name == "JOIN") {
        std::string text;
        for (const Variant& a : args) {
          if (!(a.IsText() && a.TextValue().empty())) text += (text.empty() ? "" : "|") + a.AsString();
        }
        value = Variant(text);
      } else if (name == "GETARRAY") {
        value = Variant(args[0].AsString() + "#" + args[1].AsString());
      }
    };
  }
  Variant Calc(const std::string& expression) { return m_parser.Calc(expression); }
  // Each expression of the table gives its value.
  void CheckTable(const std::vector<Expect>& table) {
    // Failures and exceptions are recorded per expression, so one bad row does not hide the rows
    // after it.
    for (const Expect& e : table) {
      Variant got;
      try {
        got = m_parser.Calc(e.expression);
      } catch (const std::exception& ex) {
        ADD_FAILURE() << e.expression << " raised " << ex.what();
        continue;
      }
      EXPECT_EQ(got, e.value) << e.expression << " gave " << got.AsString() << " (type "
                              << static_cast<int>(got.Type()) << ")";
    }
  }

  TRMParser m_parser;
  std::map<std::string, Variant> m_vars;
  std::vector<std::string> m_asked;
};

TEST_F(RMParserTest, CasesOfThePart) {
  // OR adds its operands, so 1 OR 1 is 2. Dividing by zero gives 0, a comma between digits is a
  // decimal point, and COPY counts from 1, so position 2 and length 3 of abcdef give bcd. INT
  // first snaps a number that is almost whole, hence 3 for 2.9999999999999.
  CheckTable({
      {"2+3*4", Variant(14)},
      {"(2+3)*4", Variant(20)},
      {"IF([Qty]>0,'B','S')", Variant("B")},
      {"COPY('abcdef',2,3)", Variant("bcd")},
      {"INT(2.9999999999999)", Variant(3)},
      {"INT(2.7)", Variant(2)},
      {"FRAC(-1.25)", Variant(-0.25)},
      {"1 AND 0", Variant(0)},
      {"1 OR 1", Variant(2)},
      {"10/0", Variant(0.0)},
      {"1,5+1", Variant(2.5)},
  });
}

// FRAC snaps as INT does: next to a whole number the fraction is exactly 0,
// not a tiny remainder whose sign or text would show.
TEST_F(RMParserTest, FracOfANumberNextToAWholeOneIsExactlyZero) {
  struct Case {
    const char* expression;
    double fraction;
  };
  for (const Case& c : std::vector<Case>{{"FRAC(2.9999999999999)", 0.0},
                                         {"FRAC(5.00000000000001)", 0.0},
                                         {"FRAC(-2.9999999999999)", 0.0},
                                         {"FRAC(-1.25)", -0.25},
                                         {"FRAC(2.5)", 0.5}}) {
    const Variant got = Calc(c.expression);
    // The fatal check comes first because FloatValue is meant for a value of this type.
    ASSERT_EQ(got.Type(), VarType::Float) << c.expression;
    EXPECT_EQ(got.FloatValue(), c.fraction) << c.expression << " gave " << got.AsString();
    // Negative zero compares equal to 0.0, so the sign is tested separately. Otherwise the row for
    // -2.9999999999999 could pass with a result of minus zero.
    EXPECT_FALSE(std::signbit(got.FloatValue()) && c.fraction == 0.0) << c.expression;
  }
  EXPECT_EQ(Calc("FRAC(2.9999999999999)<0"), Variant(0));
  EXPECT_EQ(Calc("STR(FRAC(5.00000000000001))"), Variant("0"));
}

// Names with GBK characters whose second byte is "]", "[" or a letter: the
// character belongs to the name, in brackets and bare.
TEST_F(RMParserTest, GbkNamesWhoseTrailBytesAreBracketsOrLetters) {
  // In the first row the first "]" is the second byte of the name and only the next one closes the
  // bracket, so the value is 4*2. In the second row the "[" does not start an index, and the
  // result is 6+1.
  CheckTable({
      {"[\xB2]]*2", Variant(8)},
      {"\xBA[+1", Variant(7)},
      {"\xBA[*[\xB2]]", Variant(24)},
      {"IF([\xB2]]>3,'\xBA[','n')", Variant("\xBA[")},
      {"\xCE~a+1", Variant(2)},  // upper-cased around the character: \xCE~A
  });
  // The names are listed in the order of evaluation over all five rows. The quoted text in the
  // fourth row is not asked for, as it is no variable.
  EXPECT_EQ(m_asked, (std::vector<std::string>{"\xB2]", "\xBA[", "\xBA[", "\xB2]", "\xB2]", "\xCE~A"}));
}

TEST_F(RMParserTest, IfEvaluatesOnlyTheChosenBranch) {
  // BOOM stands in the branch that is not chosen, so a call to it would end in an exception and
  // not in a value.
  EXPECT_EQ(Calc("IF([Qty]>0,'B',BOOM())"), Variant("B"));
  EXPECT_EQ(Calc("IF([Qty]<0,BOOM(),'S')"), Variant("S"));
  EXPECT_EQ(Calc("IF(0,'B')"), Variant(0));  // the missing branch is an empty expression
  EXPECT_THROW(Calc("IF(1,BOOM(),'S')"), qx::vcl::Exception);
  // A text condition must be convertible: 'TRUE' is accepted, 'maybe' is an error and does not
  // count as false.
  EXPECT_THROW(Calc("IF('maybe',1,2)"), qx::vcl::EConvertError);
  EXPECT_EQ(Calc("if('TRUE','y','n')"), Variant("y"));
}

TEST_F(RMParserTest, EveryOperator) {
  // ROUND sends a half to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. INT cuts toward
  // zero. MOD cuts its operands to integers first, so 7.9 MOD 3 is 7 MOD 3, and the result takes
  // the sign of the left operand.
  CheckTable({
      {"5>=5", Variant(1)},       {"4>=5", Variant(0)},         {"5<=4", Variant(0)},
      {"4<=4", Variant(1)},       {"5<>4", Variant(1)},         {"5<>5", Variant(0)},
      {"3<4", Variant(1)},        {"3=3", Variant(1)},          {"3>4", Variant(0)},
      {"7 MOD 3", Variant(1)},    {"-7 mod 3", Variant(-1)},    {"7.9 MOD 3", Variant(1)},
      {"NOT 0", Variant(1)},      {"not 5", Variant(0)},        {"-3", Variant(-3)},
      {"+3", Variant(3)},         {"10/4", Variant(2.5)},       {"7-10", Variant(-3)},
      {"2*3.5", Variant(7.0)},    {"Str(2.5)", Variant("2.5")}, {"STR(1/3)", Variant("0.333333333333333")},
      {"ROUND(2.5)", Variant(2)}, {"round(-2.5)", Variant(-2)}, {"ROUND(3.5)", Variant(4)},
      {"ROUND 2.4", Variant(2)},  {"Frac(7)", Variant(0)},      {"INT(-2.7)", Variant(-2)},
      {"TRUE+true", Variant(2)},  {"FALSE", Variant(0)},
  });
}

TEST_F(RMParserTest, PrefixOperatorsAfterBinaryOnes) {
  // A prefix operator applies to the operand right after it before any binary operator does. So
  // 1+INT 2.5*2 is 1+2*2, or 5, where INT of the whole product would have given 6.
  CheckTable({
      {"2*-3", Variant(-6)},
      {"1 - -1", Variant(2)},
      {"2*NOT 0", Variant(2)},
      {"-2*3", Variant(-6)},
      {"-(2+3)", Variant(-5)},
      {"2--2", Variant(4)},
      {"1+INT 2.5*2", Variant(5)},
      {"10/-4", Variant(-2.5)},
  });
  // In the translated code the minus sign of a number has its own character, 0x09, which keeps it
  // apart from subtraction. It follows the 3 it applies to and comes before the multiplication.
  EXPECT_EQ(m_parser.Translate("2*-3"), "2 3 \x09*");
}

TEST_F(RMParserTest, AndOrBindAsTightlyAsMultiplication) {
  // [A]>0 AND [B]>0 reads as [A] > (0 AND [B]) > 0: true for A=5, B=-1.
  EXPECT_EQ(m_parser.Translate("[A]>0 AND [B]>0"), "[A] 0 [B] \x05>0 >");
  // With the values filled in, 0 AND -1 is 0, then 5>0 is 1, then 1>0 is 1. With parentheses, as
  // in the next line, it is 1 AND 0, which is 0.
  EXPECT_EQ(Calc("[A]>0 AND [B]>0"), Variant(1));
  EXPECT_EQ(Calc("([A]>0) AND ([B]>0)"), Variant(0));
  EXPECT_EQ(Calc("([A]>0) OR ([B]>0)"), Variant(1));
  EXPECT_EQ(m_parser.Translate("2+3*4"), "2 3 4 *+");
}

TEST_F(RMParserTest, NamesAndVariables) {
  // A name in brackets is asked for exactly as written, while a bare one is turned to upper case
  // first, so qty finds the value of QTY.
  EXPECT_EQ(Calc("[Qty]"), Variant(5));
  EXPECT_EQ(Calc("qty"), Variant(7));
  EXPECT_EQ(Calc("[名称]+'银行'"), Variant("浦发银行"));
  // An index becomes a call of GETARRAY with the name, its case kept, and the computed index 2.
  // The name itself is not asked for as a variable.
  EXPECT_EQ(Calc("Prices[1+1]"), Variant("Prices#2"));
  EXPECT_EQ(m_asked, (std::vector<std::string>{"Qty", "QTY", "名称", "GETARRAY()"}));
  EXPECT_EQ(Calc("[Missing]"), Variant());
  EXPECT_EQ(Calc("UNKNOWN(1,2)"), Variant());  // OnFunction leaves it empty
  TRMParser bare;
  // Without callbacks variables and functions yield empty values. Two empty values add up to 0,
  // and an empty value added to a text leaves the text.
  EXPECT_EQ(bare.Calc("x + [y]"), Variant(0));
  EXPECT_EQ(bare.Calc("F(1) + 'a'"), Variant("a"));
  EXPECT_EQ(bare.Calc("a[1]"), Variant());
}

TEST_F(RMParserTest, ValueRules) {
  // Two texts are joined or compared as texts, so '10'='10.0' is false, but next to a number a
  // text is converted, so '10'=10 is true. Empty values act as 0 or as empty text to suit the
  // other side. COPY counts bytes, so two bytes are one Chinese character, and a start of 0 is
  // taken as 1. Integers that no longer fit become floats.
  CheckTable({
      {"'a'+'b'", Variant("ab")},
      {"[Code]+'.SH'", Variant("600000.SH")},
      {"'5'+1", Variant(6)},
      {"[Price]*2", Variant(25.0)},
      {"'1,5'*2", Variant(3.0)},
      {"[Empty]+'x'", Variant("x")},
      {"[Empty]+1", Variant(1)},
      {"' 7 '-1", Variant(6)},
      {"''*3", Variant(0)},
      {"'abc'<'abd'", Variant(1)},
      {"'b'>'abc'", Variant(1)},
      {"'10'=10", Variant(1)},
      {"'10'='10.0'", Variant(0)},
      {"[Empty]=''", Variant(1)},
      {"[Empty]=0", Variant(1)},
      {"[Null]=[Empty]", Variant(1)},
      {"STR([Null])", Variant("")},
      {"STR(1E20)", Variant("1E20")},
      {"STR(0.00001)", Variant("1E-5")},
      {"99999999999999999999", Variant(1e20)},
      {"9223372036854775807+1", Variant(9223372036854775808.0)},
      {"COPY('浦发银行',1,2)", Variant("浦")},
      {"COPY('abc',0,2)", Variant("ab")},
      {"COPY('abc',3,10)", Variant("c")},
      {"COPY('abc',4,1)", Variant("")},
      {"COPY('abc',1,-1)", Variant("")},
      {"COPY(12345,'2',2)", Variant("23")},
      {"'it''s'", Variant("it's")},
  });
  // Where a number is needed, a text that does not convert raises an error instead of counting as
  // 0. COPY accepts the text '2' as a position but not 1.5.
  EXPECT_THROW(Calc("'a'+1"), qx::vcl::EConvertError);
  EXPECT_THROW(Calc("'a'<1"), qx::vcl::EConvertError);
  EXPECT_THROW(Calc("COPY('abc','x',1)"), qx::vcl::EConvertError);
  EXPECT_THROW(Calc("COPY('abc',1.5,1)"), qx::vcl::EConvertError);
  EXPECT_THROW(Calc("1.2.3"), qx::vcl::EConvertError);
}

TEST_F(RMParserTest, DatesAndTimes) {
  // A date is the number of days since 1899-12-30 and a time is a fraction of a day, so 09:30:00
  // is 34200000 of 86400000 milliseconds. This is why dates and times can be added, and why one
  // day more than 2024/2/29 is March 1.
  EXPECT_EQ(Calc("STRTODATE('2024-01-05')"), Variant::Date(45296));
  EXPECT_EQ(Calc("STRTODATE('1899-12-30')"), Variant::Date(0));
  EXPECT_EQ(Calc("StrToDate('20240105')"), Variant::Date(45296));
  EXPECT_EQ(Calc("STR(STRTODATE('2024/2/29')+1)"), Variant("2024-03-01"));
  EXPECT_EQ(Calc("STRTOTIME('09:30:00')"), Variant::Date(34200000 / 86400000.0));
  EXPECT_EQ(Calc("STRTOTIME('93000')"), Calc("STRTOTIME('9:30')"));
  // STR leaves out the part that is zero: a time alone prints without a date, and a date alone
  // without a time.
  EXPECT_EQ(Calc("STR(STRTOTIME('14:57:03'))"), Variant("14:57:03"));
  EXPECT_EQ(Calc("STR(STRTODATE('2024-01-05')+STRTOTIME('09:30'))"), Variant("2024-01-05 09:30:00"));
  EXPECT_EQ(Calc("STRTODATE('2024-01-06')-STRTODATE('2024-01-05')"), Variant(1.0));
  EXPECT_EQ(Calc("STRTODATE('2024-01-06')>STRTODATE('2024-01-05')"), Variant(1));
  // These fail on the calendar, such as February 29 in a common year, on the range, such as hour
  // 24 or minute 60, or on the form, such as a missing day or four digits after the seconds.
  for (const char* bad : {"STRTODATE('2023-02-29')", "STRTODATE('2024-13-01')", "STRTODATE('2024-01')",
                          "STRTODATE('0000-01-01')", "STRTODATE('abc')", "STRTOTIME('24:00')",
                          "STRTOTIME('9:60')", "STRTOTIME('9:30:00.1234')", "STRTOTIME('')"}) {
    EXPECT_THROW(Calc(bad), qx::vcl::EConvertError) << bad;
  }
}

TEST_F(RMParserTest, ArgumentAndStackLimits) {
  EXPECT_EQ(Calc("SUM(1,2,3,4,5,6,7,8,9,10,11)"), Variant(66));
  // An argument left out between two commas still takes its place and adds 0 here.
  EXPECT_EQ(Calc("SUM(1,,3)"), Variant(4));
  EXPECT_THROW(Calc("SUM(1,2,3,4,5,6,7,8,9,10,11,12)"), qx::vcl::Exception);
  // Commas within quotes or nested parentheses do not separate arguments. So (1,2) arrives as the
  // single number 1.2, and the three arguments of COPY stay together.
  EXPECT_EQ(Calc("JOIN('a,b',(1,2),COPY('x,y',1,3))"), Variant("a,b|1.2|x,y"));
  // Eleven values stacked is the most.
  const std::string eleven = "1+(1+(1+(1+(1+(1+(1+(1+(1+(1+1)))))))))";
  // The parentheses hold back every addition until all eleven values are stacked. A flat sum of
  // the same numbers would need only two places.
  EXPECT_EQ(Calc(eleven), Variant(11));
  EXPECT_THROW(Calc("1+(" + eleven + ")"), qx::vcl::Exception);
  EXPECT_THROW(Calc("1 2 3 4 5 6 7 8 9 10 11 12"), qx::vcl::Exception);
  EXPECT_EQ(Calc("1 2"), Variant(1));  // the bottom value is the result
}

TEST_F(RMParserTest, DivisionAndOverflow) {
  // The lowest 64-bit integer MOD -1 is a case of its own, because the plain C++ operation
  // overflows although the remainder is 0. The digits 9223372036854775808 do not fit an integer,
  // so they are read as a float before the minus applies.
  CheckTable({
      {"7 MOD 0", Variant(0)},
      {"(-9223372036854775807-1) MOD -1", Variant(0)},
      {"-9223372036854775808", Variant(-9223372036854775807.0 - 1)},
      {"0/0", Variant(0.0)},
      {"9223372036854775807*2", Variant(18446744073709551614.0)},
      {"-(-9223372036854775807-1)", Variant(9223372036854775808.0)},
  });
  // A result or number beyond the range of a double is an error, not infinity. ROUND is narrower
  // and accepts only what fits 32 bits, so 2147483647.4 passes below.
  for (const char* bad : {"1E300*1E300", "1E308+1E308", "1E300/1E-300", "ROUND(1E10)", "ROUND(-2147483649)",
                          "1E400", "1E309", "1E99999999999999999999 MOD 2"}) {
    EXPECT_THROW(Calc(bad), qx::vcl::Exception) << bad;
  }
  EXPECT_EQ(Calc("ROUND(2147483647.4)"), Variant(2147483647));
  // 300 digits still fit a double, but the 401 digits in the next line do not.
  EXPECT_EQ(Calc(std::string(300, '9') + "<>0"), Variant(1)) << "a long number is a float";
  EXPECT_THROW(Calc("1" + std::string(400, '0') + "E0"), qx::vcl::Exception);
}

TEST_F(RMParserTest, EndsSeparatorsAndEmptyTexts) {
  EXPECT_EQ(Calc(""), Variant(0));
  EXPECT_EQ(Calc("   "), Variant(0));
  EXPECT_EQ(Calc("  1 +\r\n 2\t"), Variant(3));
  // A semicolon after a blank ends the expression and the rest is not looked at. Directly after a
  // digit it is taken as part of the number, which then fails to convert.
  EXPECT_EQ(Calc("1+2 ; garbage((("), Variant(3));
  EXPECT_THROW(Calc("1+2;3"), qx::vcl::EConvertError);  // ";" inside a number
  // A leading plus adds nothing to the code, so a lone one is an empty expression. A lone minus is
  // an operator without an operand and fails in the next test.
  EXPECT_EQ(Calc("+"), Variant(0));
}

TEST_F(RMParserTest, HostileTexts) {
  for (const std::string& bad : std::vector<std::string>{
           "(1+2", "1+2)", ")", "COPY('a',1", "[abc", "'abc", "a[1", "*", "1+", "-", "NOT", "1 2 +*",
           std::string(10000, '('), std::string(10000, ')'), "IF(" + std::string(5000, '(')}) {
    EXPECT_THROW(Calc(bad), qx::vcl::Exception) << bad.substr(0, 40);
  }
  // Plain parentheses stack no values, so their depth does not count against the limits.
  EXPECT_EQ(Calc(std::string(10000, '(') + "42" + std::string(10000, ')')), Variant(42));

  // Functions nested far deeper than the limit end with an error.
  std::string nested;
  // Each level is evaluated within the branch of the one around it, so this needs real nesting
  // during evaluation. It has to end in an exception, while the 20 levels below still work.
  for (int i = 0; i < 10000; ++i) nested += "IF(1,";
  nested += "1";
  for (int i = 0; i < 10000; ++i) nested += ",0)";
  EXPECT_THROW(Calc(nested), qx::vcl::Exception);
  std::string shallow = "1";
  for (int i = 0; i < 20; ++i) shallow = "IF(1," + shallow + ",0)";
  EXPECT_EQ(Calc(shallow), Variant(1));

  // Codes that did not come from Translate.
  for (const std::string& code : std::vector<std::string>{"(", "1 )", "\x05", "\x09", "'x", "[x", "f(1", "a[",
                                                          "1 2 3 4 5 6 7 8 9 10 11 12", "1.2.3"}) {
    // Evaluate takes the translated form directly, so it must check for itself unclosed texts,
    // names and calls, operators without operands and too many values.
    EXPECT_THROW(m_parser.Evaluate(code), qx::vcl::Exception) << code;
  }

  // A callback that asks the parser again, without end.
  m_parser.OnGetValue = [this](const std::string&, Variant& value) { value = m_parser.Calc("[again]"); };
  // Each of these expressions is only one name deep, so the limit has to hold across the nested
  // Calc calls on the same parser.
  EXPECT_THROW(Calc("[again]"), qx::vcl::Exception);
}

TEST_F(RMParserTest, CompiledOnceEvaluatedWithChangingValues) {
  TRMParser::TCompiledCode code =
      m_parser.Compile(m_parser.Translate("IF([Bs]='1','B','S')+COPY([Code],1,2)"));
  // A function call stays one operand with its arguments in their original form, and only the
  // outer plus moves behind its operands. That lets IF leave a branch unevaluated.
  EXPECT_EQ(code.Code(), "IF([Bs]='1','B','S') COPY([Code],1,2) +");
  const struct {
    const char* bs;
    const char* code;
    const char* result;
  } rows[] = {{"1", "600000", "B60"}, {"2", "000001", "S00"}, {"1", "300750", "B30"}};
  for (const auto& row : rows) {
    // The callback reads the map during each evaluation. The compiled code holds the names and not
    // their values, so it needs no new Compile when these change: for the first row 'B' and '60'
    // give B60.
    m_vars["Bs"] = Variant(row.bs);
    m_vars["Code"] = Variant(row.code);
    EXPECT_EQ(m_parser.Evaluate(code), Variant(row.result));
  }
  EXPECT_EQ(m_parser.Evaluate(m_parser.Translate("2+3*4")), Variant(14));
}

}  // namespace
