// The stack machine: the type rules of each opcode, comparisons and the
// flag, jumps, calls and the argument stack, host functions, DumpVars.

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "libs/test_support/build_paths.h"
#include "modules/script/tests/script_test_support.h"

namespace qx::vexo_test {
namespace {

// The type a literal of the assembler has.
const char* TypeOf(const std::string& literal) {
  // Has to come before the search for a point or exponent, since the e in none would make it a
  // float.
  if (literal == "none") return "none";
  // Quoted text is settled before the search below for the same reason: "a.e" is a string whatever
  // letters it holds. What remains without a point or an exponent, such as -7, is an integer.
  if (literal[0] == '"') return "str";
  return literal.find_first_of(".eE") != std::string::npos ? "float" : "int";
}

// Runs `OP a right` after `mov a left` and describes a.
std::string Apply(const std::string& op, const std::string& left, const std::string& right) {
  // For add, 2 and 0.5 the source becomes var a int, mov a 2, add a 0.5, and the result reads d
  // 2.5. With none on the left the mov is left out, so that a still has no type when the opcode
  // reaches it.
  std::string source = std::string("var a ") + TypeOf(left) + "\n";
  if (left != "none") source += "mov a " + left + "\n";
  // Opcodes with one operand are given _ as the right side, which the assembler takes as a missing
  // operand.
  source += op + " a " + right + "\n";
  return RunAndDescribe(source, "a");
}

// The result is in the form Describe gives: i, d or s for the type, then the value. A case
// therefore checks the type an opcode leaves behind as well as the number.
struct Binary {
  const char* op;
  const char* left;
  const char* right;
  const char* result;
};

// A string combined with a number, or with an opcode that has no meaning for strings, leaves the
// left value as it was and does not end the run. A left side without a type takes the type of the
// right and counts as zero or empty text, so sub with 4 gives -4.
TEST(VexoMachine, ArithmeticTypeMatrix) {
  // Integer add, sub and mul wrap at 32 bits: 65536 times 65536 is 2^32 and leaves 0. div gives a
  // double even for 6 by 3, except that an integer divided by integer 0 stays the integer 0. de
  // gives an integer even from doubles and cuts toward zero, so -7 by 2 is -3. The pair
  // -2147483648 and -1 is listed for mod and de because plain C++ division overflows on it.
  const Binary cases[] = {
      {"add", "2", "3", "i 5"},
      {"add", "2", "0.5", "d 2.5"},
      {"add", "2.5", "2", "d 4.5"},
      {"add", "1.25", "1.25", "d 2.5"},
      {"add", "\"ab\"", "\"cd\"", "s abcd"},
      {"add", "\"ab\"", "1", "s ab"},
      {"add", "1", "\"ab\"", "i 1"},
      {"add", "none", "3", "i 3"},
      {"add", "none", "\"x\"", "s x"},
      {"add", "2147483647", "1", "i -2147483648"},
      {"sub", "5", "7", "i -2"},
      {"sub", "5", "0.5", "d 4.5"},
      {"sub", "0.5", "1", "d -0.5"},
      {"sub", "\"ab\"", "\"a\"", "s ab"},
      {"sub", "none", "4", "i -4"},
      {"mul", "6", "7", "i 42"},
      {"mul", "1.5", "2", "d 3"},
      {"mul", "\"a\"", "2", "s a"},
      {"mul", "65536", "65536", "i 0"},
      {"div", "7", "2", "d 3.5"},
      {"div", "6", "3", "d 2"},
      {"div", "7", "0", "i 0"},
      {"div", "1.5", "0", "d 0"},
      {"div", "7.0", "2", "d 3.5"},
      {"div", "7", "0.0", "d 0"},
      {"div", "\"a\"", "\"b\"", "s a"},
      {"mod", "7", "3", "i 1"},
      {"mod", "-7", "3", "i -1"},
      {"mod", "7", "0", "i 0"},
      {"mod", "-2147483648", "-1", "i 0"},
      {"mod", "7.5", "2", "d 1.5"},
      {"pow", "2", "10", "d 1024"},
      {"pow", "2.0", "0.5", "d 1.414213562"},
      {"pow", "\"a\"", "2", "s a"},
      {"de", "7", "2", "i 3"},
      {"de", "-7", "2", "i -3"},
      {"de", "7.5", "2.0", "i 3"},
      {"de", "7", "0", "i 0"},
      {"de", "7.5", "0.0", "i 0"},
      {"de", "-2147483648", "-1", "i -2147483648"},
      {"de", "\"a\"", "1", "s a"},
      {"mov", "\"ab\"", "5", "i 5"},
      {"mov", "5", "\"xy\"", "s xy"},
      {"mov", "5", "2.5", "d 2.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " " + c.op + " " + c.right);
    EXPECT_EQ(Apply(c.op, c.left, c.right), c.result);
  }
}

TEST(VexoMachine, UnaryAndLogicalOpcodes) {
  // umi and not leave a string alone, while and and or accept one, count it as true unless it is
  // empty, and replace it with an integer. Negating -2147483648 wraps back to the same value.
  const Binary cases[] = {
      {"umi", "5", "_", "i -5"},
      {"umi", "2.5", "_", "d -2.5"},
      {"umi", "\"ab\"", "_", "s ab"},
      {"umi", "-2147483648", "_", "i -2147483648"},
      {"not", "0", "_", "i 1"},
      {"not", "5", "_", "i 0"},
      {"not", "0.0", "_", "i 1"},
      {"not", "2.5", "_", "i 0"},
      {"not", "\"ab\"", "_", "s ab"},
      {"and", "1", "0", "i 0"},
      {"and", "2", "\"x\"", "i 1"},
      {"and", "0.5", "1", "i 0"},  // a double is true when its integer part is
      {"and", "\"ab\"", "1.5", "i 1"},
      {"or", "\"\"", "0", "i 0"},
      {"or", "\"a\"", "0", "i 1"},
      {"or", "0", "0.9", "i 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " " + c.op + " " + c.right);
    EXPECT_EQ(Apply(c.op, c.left, c.right), c.result);
  }
}

struct Comparison {
  const char* setup;  // assembler lines that leave the left value in a
  const char* line;   // the comparison
  const char* result;
  int flag;
};

// A comparison overwrites its left operand with 0 or 1, so a script that still needs the value has
// to compare a copy.
TEST(VexoMachine, ComparisonsStoreAnIntegerAndSetTheFlag) {
  // 0.1 plus 0.2 differs from 0.3 by about 6e-17, so both eq and ne answer 1 for it. 3.0000001 is
  // 1e-7 away from 3, which eq accepts against the double 3.0 but not against the integer 3. The
  // byte 0xB0 is 176 and sorts after a, which is 97; as a signed char it would be -80 and sort
  // before it.
  const Comparison cases[] = {
      {"var a int\nmov a 3", "lt a 5", "i 1", 1},
      {"var a int\nmov a 5", "lt a 3", "i 0", 0},
      {"var a int\nmov a 3", "le a 3", "i 1", 1},
      {"var a int\nmov a 3", "ge a 4", "i 0", 0},
      {"var a int\nmov a 4", "gt a 3.5", "i 1", 1},
      {"var a int\nmov a 4", "ne a 4", "i 0", 0},
      {"var a str\nmov a \"abc\"", "lt a \"abd\"", "i 1", 1},
      {"var a str\nmov a \"abd\"", "gt a \"abc\"", "i 1", 1},
      {"var a str\nmov a \"abc\"", "eq a \"abc\"", "i 1", 1},
      {"var a str\nmov a \"\\xB0\"", "gt a \"a\"", "i 1", 1},  // bytes compare unsigned
      {"var a none", "lt a \"a\"", "i 1", 1},                  // no string: the empty text
      {"var a str\nmov a \"x\"", "lt a 1", "s x", 0},          // incompatible: nothing
      // IEq takes two doubles within 1e-6 as equal; INe compares exactly.
      {"var a float\nmov a 0.1\nadd a 0.2", "eq a 0.3", "i 1", 1},
      {"var a float\nmov a 0.1\nadd a 0.2", "ne a 0.3", "i 1", 1},
      {"var a float\nmov a 3.0000001", "eq a 3.0", "i 1", 1},
      {"var a float\nmov a 3.0000001", "eq a 3", "i 0", 0},  // double with integer: exact
      {"var a float\nmov a 3.0", "eq a 3", "i 1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setup) + " / " + c.line);
    // The flag cannot be read directly, so the script copies it into f: jnfl jumps over the mov
    // when the flag is 0, and f then keeps its starting 0.
    std::string source =
        std::string("var f int\n") + c.setup + "\n" + c.line + "\njnfl @skip\nmov f 1\nskip:\n";
    TempFolder dir;
    CVexoScript e;
    ASSERT_TRUE(LoadSource(e, dir, source));
    ASSERT_EQ(e.Run(), 1);
    EXPECT_EQ(Describe(Var(e, "a")), c.result);
    EXPECT_EQ(Var(e, "f")->value.nVal, c.flag) << "flag";
  }
}

TEST(VexoMachine, TestsSetTheFlagAndLogicDoesNot) {
  // Both tests look at the integer part of a double, so 0.5 counts as null and 0.9 does not count
  // as set. In the first case with z, the and itself yields 1 while f stays 0, which shows that
  // the flag is not taken from the result.
  struct Case {
    const char* lines;
    int flag;
  } cases[] = {
      {"snull 0", 1},
      {"snull 0.5", 1},
      {"snull \"\"", 1},
      {"snull \"a\"", 0},
      {"notnull 7", 1},
      {"notnull 0.9", 0},
      {"notnull \"abc\"", 1},
      {"var z int\nmov z 1\nand z 1", 0},  // the flag stays 0 from the start of the run
      {"var z int\nlt z 1\nor z 0", 1},    // ... and keeps the comparison's value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    std::string source = std::string("var f int\n") + c.lines + "\njnfl @skip\nmov f 1\nskip:\n";
    TempFolder dir;
    CVexoScript e;
    ASSERT_TRUE(LoadSource(e, dir, source));
    ASSERT_EQ(e.Run(), 1);
    EXPECT_EQ(Var(e, "f")->value.nVal, c.flag);
  }
}

TEST(VexoMachine, LoopWithJumpsSumsOneToTen) {
  TempFolder dir;
  CVexoScript e;
  // The comparison works on the temporary %0 because gt would replace i itself with 0 or 1. The
  // loop is left when i reaches 11, after the numbers 1 to 10 have been added.
  ASSERT_TRUE(LoadSource(e, dir, R"(
      var i int
      var sum int
      mov i 1
    loop:
      mov %0 i
      gt %0 10
      jfl @done
      add sum i
      add i 1
      jmp @loop
    done:
      jmp 1          ; offset 1: simply the next instruction
      mov %1 sum
      return
      mov sum -1     ; after return: never run
  )"));
  ASSERT_EQ(e.Run(), 1);
  EXPECT_EQ(Var(e, "sum")->value.nVal, 55);
  EXPECT_EQ(Var(e, "i")->value.nVal, 11);
  // A second run starts again from the first instruction.
  ASSERT_EQ(e.Run(), 1);
  // Run does not reset variables. The script sets i back to 1 itself but never clears sum, so the
  // second 55 is added to the first.
  EXPECT_EQ(Var(e, "sum")->value.nVal, 110);
}

TEST(VexoMachine, JumpsOutsideTheCodeStopTheRun) {
  struct Case {
    const char* jump;
    int result;
    int ran;  // value of n afterwards
  } cases[] = {
      {"jmp -2", 0, 1},         {"jmp 100", 0, 1},   {"jmp -2147483648", 0, 1},
      {"jmp 2147483647", 0, 1}, {"jmp 3", 1, 1},      // exactly the end of the code: a normal end
      {"jmp 2", 1, 2},          {"jmp \"s\"", 0, 1},  // no integer offset: 0, repeats itself until the limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jump);
    // Offsets count from the jump itself, which is instruction 1 of 4. Offset 2 reaches the last
    // add and gives n = 2, offset 3 gives 4, just past the end, and offset -2 gives -1. The offset
    // 2147483647 would overflow a 32-bit sum with the position.
    std::string source = std::string("var n int\nadd n 1\n") + c.jump + "\nadd n 10\nadd n 1\n";
    TempFolder dir;
    CVexoScript e;
    // Keeps the case that repeats itself short. The limit is set before the load here and after it
    // in the next test; it holds for the run either way.
    e.SetStepLimit(1000);
    ASSERT_TRUE(LoadSource(e, dir, source));
    EXPECT_EQ(e.Run(), c.result);
    EXPECT_EQ(Var(e, "n")->value.nVal, c.ran);
  }
}

TEST(VexoMachine, StepLimitEndsEndlessLoops) {
  TempFolder dir;
  CVexoScript e;
  EXPECT_EQ(e.GetStepLimit(), CVexoScript::DEFAULT_STEP_LIMIT);
  ASSERT_TRUE(LoadSource(e, dir, "var n int\ntop:\nadd n 1\njmp @top\n"));
  e.SetStepLimit(1000);
  EXPECT_EQ(e.Run(), 0);
  // One round is an add and a jump, so 1000 steps make 500 rounds. The variables can still be read
  // after a run that the limit ended.
  EXPECT_EQ(Var(e, "n")->value.nVal, 500) << "exactly 1000 instructions ran";

  CVexoScript self;
  self.SetStepLimit(10);
  ASSERT_TRUE(LoadSource(self, dir, "var n int\nadd n 1\nhere:\njmp @here\n"));
  EXPECT_EQ(self.Run(), 0);  // offset 0 repeats the jump itself
  EXPECT_EQ(Var(self, "n")->value.nVal, 1);

  CVexoScript exact;
  // The limit equals the number of instructions, so a check that failed the run on reaching the
  // count, without seeing that the code had ended too, would return 0 here.
  exact.SetStepLimit(3);
  ASSERT_TRUE(LoadSource(exact, dir, "var n int\nadd n 1\nadd n 1\nadd n 1\n"));
  EXPECT_EQ(exact.Run(), 1) << "a run of exactly the limit ends normally";
}

TEST(VexoMachine, EveryOpcodeToleratesMissingOperands) {
  // Operands of kind 0 (and of unknown kinds) link to nothing.
  ImageBuilder b;
  b.AddVar("done", 1);
  int one = b.AddConstInt(1);
  // Covers the whole range of opcodes the loader accepts, as 0 and 31 are refused.
  for (uint16_t op = 1; op <= 30; ++op) {
    if (op == 27) continue;  // return would end the run here
    // Jumps are included here: without an operand they must go on to the next instruction, or the
    // run would not reach its end.
    b.Add(op, {}, {});
    if (op < 22 || op > 24) b.Add(op, {kVar, 0}, {});  // a jump by its value 0 would repeat itself
    b.Add(op, {}, {kVar, 0});
    b.Add(op, {5, 1}, {6, 2});
  }
  // Stores 1 over whatever the opcodes before it left in the variable, so the check at the end
  // does not depend on their results.
  b.Add(1, {kVar, 0}, {kConst, one});
  TempFolder dir;
  CVexoScript e;
  ASSERT_EQ(LoadBytes(e, dir, b.Bytes()), 1);
  EXPECT_EQ(e.Run(), 1);
  EXPECT_EQ(Var(e, "done")->value.nVal, 1);
}

// Host functions for the call tests.
int g_lastCount = -1;
// Reads none of the arguments and passes the count back only as the call's result, which lets a
// script keep the counts of several calls in different variables.
int CountArgs(symtab2** args, int count, symtab2* result) {
  g_lastCount = count;
  result->type = TYPE_INT;
  result->value.nVal = count;
  return 1;
}

// join(p1, p2, p3) = p1 + "|" + p2 + "|" + p3: shows the parameter order.
int Join(symtab2** args, int count, symtab2* result) {
  if (count != 3) return 0;
  std::string text;
  for (int k = 1; k <= 3; ++k) {
    // Arguments lie in the order they were pushed and the first parameter is pushed last. With
    // three of them, p1 is args[2] and p3 is args[0].
    const symtab2* p = args[count - k];
    if (p->type != TYPE_STRING || !p->value.pStr) return 0;
    if (k > 1) text += '|';
    text += p->value.pStr->c_str();
  }
  result->type = TYPE_STRING;
  // The new string is handed over through the result and not deleted here. The argument strings
  // are only read.
  result->value.pStr = new stringx(text.c_str());
  return 1;
}

// Ignores its arguments and gives a number that len cannot return for "abc", so the result tells
// which of the two functions ran.
int FortyTwo(symtab2**, int, symtab2* result) {
  result->type = TYPE_INT;
  result->value.nVal = 42;
  return 1;
}

// The first parameter (the last pushed entry) as an integer.
int FirstParam(symtab2** args, int count, symtab2* result) {
  if (count < 1) return 0;
  *result = *args[count - 1];
  // The assignment copies the whole symbol, the name pointer included, so the name is cleared to
  // keep the result from sharing the argument's. A string would be shared through pStr in the same
  // way, which is why this function is for integers.
  result->name = nullptr;
  return 1;
}

TEST(VexoMachine, CallsPassArgumentsLastToFirst) {
  TempFolder dir;
  CVexoScript e;
  // subst and log are built in and read their parameters in the same order: subst takes "abcdef",
  // start 2 counted from zero and length 3, giving cde, and log takes 8 and then the base 2,
  // giving 3. Each popf is needed, since the next call would otherwise also see the earlier
  // arguments.
  ASSERT_TRUE(LoadSource(e, dir, R"(
      var r str
      var part str
      var lg float
      func join
      func subst
      func log
      push "third"
      push "second"
      push "first"
      call join r
      popf
      push 3
      push 2
      push "abcdef"
      call subst part
      popf
      push 2
      push 8
      call log lg
      popf
  )"));
  // Binding comes after the load, because AddFunc accepts only names that the loaded script
  // declares as functions.
  EXPECT_EQ(e.AddFunc("join", Join), 1);
  EXPECT_EQ(e.AddFunc("unused", Join), 0) << "a name the script does not use";
  ASSERT_EQ(e.Run(), 1);
  EXPECT_EQ(Describe(Var(e, "r")), "s first|second|third");
  EXPECT_EQ(Describe(Var(e, "part")), "s cde");
  EXPECT_EQ(Describe(Var(e, "lg")), "d 3");
}

TEST(VexoMachine, ArgumentCountGrowsUntilPopf) {
  TempFolder dir;
  CVexoScript e;
  // A call leaves its arguments on the stack. The first call sees 1, the second sees 1 and 2, and
  // after popf the third sees only 3.
  ASSERT_TRUE(LoadSource(e, dir, R"(
      var a int
      var b int
      var c int
      func count
      push 1
      call count a
      push 2
      call count b
      popf
      push 3
      call count c
  )"));
  ASSERT_EQ(e.AddFunc("count", CountArgs), 1);
  ASSERT_EQ(e.Run(), 1);
  EXPECT_EQ(Var(e, "a")->value.nVal, 1);
  EXPECT_EQ(Var(e, "b")->value.nVal, 2);
  EXPECT_EQ(Var(e, "c")->value.nVal, 1);
}

TEST(VexoMachine, ThirtyFirstPushIsRefused) {
  std::string source = "var n int\nvar first int\nfunc count\nfunc firstparam\n";
  // One push more than the stack holds. The extra push is dropped and the run goes on, so Run
  // still returns 1.
  for (int i = 1; i <= 31; ++i) source += "push " + std::to_string(i) + "\n";
  // No popf stands between the calls, so both look at the same 30 entries. The second shows that
  // push 31 did not replace the last one.
  source += "call count n\ncall firstparam first\n";
  TempFolder dir;
  CVexoScript e;
  ASSERT_TRUE(LoadSource(e, dir, source));
  ASSERT_EQ(e.AddFunc("count", CountArgs), 1);
  ASSERT_EQ(e.AddFunc("firstparam", FirstParam), 1);
  ASSERT_EQ(e.Run(), 1);
  EXPECT_EQ(Var(e, "n")->value.nVal, 30);
  EXPECT_EQ(Var(e, "first")->value.nVal, 30) << "the 30th push is the last entry";
}

TEST(VexoMachine, BuiltinsAreBoundAtLinkAndMayBeOverriddenAfterTheFirstRun) {
  TempFolder dir;
  CVexoScript e;
  ASSERT_TRUE(LoadSource(e, dir, "var n int\nfunc len\npush \"abc\"\ncall len n\npopf\n"));
  CVexoScript empty;
  EXPECT_EQ(empty.AddFunc("len", FortyTwo), 0) << "an engine without a script binds nothing";
  e.AddFunc("len", FortyTwo);  // before the first run: linking binds the built-in over it
  ASSERT_EQ(e.Run(), 1);
  EXPECT_EQ(Var(e, "n")->value.nVal, 3);
  // Linking is not repeated by the second run, so this binding stays in force.
  e.AddFunc("len", FortyTwo);
  ASSERT_EQ(e.Run(), 1);
  EXPECT_EQ(Var(e, "n")->value.nVal, 42);
}

TEST(VexoMachine, CallResultKeepsTheSymbolAndArgumentsStayIntact) {
  TempFolder dir;
  CVexoScript e;
  // In the trim call, s is both argument and result, so its old text has to last until the
  // function has read it. The text "const" is used again after the call that names it as its
  // result, so that an overwritten constant would show up in k.
  ASSERT_TRUE(LoadSource(e, dir, R"(
      var s str
      var n int
      var k str
      var u int
      func trim
      func len
      func nothing
      mov s "  padded  "
      push " "
      push s
      call trim s        ; the result is also the argument
      popf
      push s
      call len "const"   ; a constant as the result is not written
      call len _         ; nor a missing one
      popf
      mov k "const"
      mov u 5
      call nothing u     ; unbound: nothing happens
      push 5
      call len n         ; a rejected argument: n is released to no type
      popf
  )"));
  // Neither an unbound function nor a rejected argument ends the run.
  ASSERT_EQ(e.Run(), 1);
  EXPECT_EQ(Describe(Var(e, "s")), "s padded");
  // Var looks symbols up by name, so storing a result over the name would make this lookup fail.
  symtab2* s = Var(e, "s");
  ASSERT_NE(s, nullptr) << "the result variable keeps its name";
  EXPECT_EQ(s->kind, SYM_VAR);
  EXPECT_EQ(Describe(Var(e, "k")), "s const");
  EXPECT_EQ(Describe(Var(e, "u")), "i 5");
  // Describe gives the bare name for a symbol without a type. The unbound call left u at 5, while
  // the call that ran and rejected its argument cleared n.
  EXPECT_EQ(Describe(Var(e, "n")), "n");
}

TEST(VexoMachine, FunctionSymbolsCannotBeOverwritten) {
  TempFolder dir;
  CVexoScript e;
  // Each opcode here has the function symbol as its target and must leave it alone. The call at
  // the end works only if the symbol is still bound to len, which then counts the four bytes of
  // abcd.
  ASSERT_TRUE(LoadSource(e, dir, R"(
      var n int
      func len
      add len 1
      mov len 5
      umi len
      lt len 1
      and len 1
      add len "x"
      push "abcd"
      call len n
  )"));
  ASSERT_EQ(e.Run(), 1);
  EXPECT_EQ(Var(e, "n")->value.nVal, 4);
}

TEST(VexoMachine, DumpVarsWritesTheExactText) {
  TempFolder dir;
  CVexoScript e;
  // Covers each type once, with n left without a value and s holding bytes above 0x7F.
  ASSERT_TRUE(LoadSource(e, dir, R"(
      var i int
      var d float
      var s str
      var n none
      mov i 42
      mov d 2.5
      mov s "\xD6\xD0\xCE\xC4abc"
  )"));
  ASSERT_EQ(e.Run(), 1);
  testing::internal::CaptureStdout();
  e.DumpVars();
  std::string out = testing::internal::GetCapturedStdout();
  // Compared as a whole, so a change in order, spacing or the bytes written for the non-ASCII text
  // fails the test.
  EXPECT_EQ(out, ReadFile(std::string(QX_TEST_DATA_DIR) + "/dumpvars.expected"));
}

TEST(VexoMachine, VarCopyAndTypeCompatibility) {
  int t = -1;
  EXPECT_EQ(CVexoScript::IsTypeCompatible(TYPE_INT, TYPE_INT, &t), 1);
  EXPECT_EQ(t, TYPE_INT);
  // The order of the two types matters: a target without a type accepts a string, but a string
  // does not accept a value without a type, as the last check shows. For a compatible pair, t
  // receives the type of the result, here that of the right side.
  EXPECT_EQ(CVexoScript::IsTypeCompatible(TYPE_NONE, TYPE_STRING, &t), 1);
  EXPECT_EQ(t, TYPE_STRING);
  EXPECT_EQ(CVexoScript::IsTypeCompatible(TYPE_INT, TYPE_DOUBLE, &t), 1);
  EXPECT_EQ(t, TYPE_DOUBLE);
  EXPECT_EQ(CVexoScript::IsTypeCompatible(TYPE_STRING, TYPE_INT, &t), 0);
  EXPECT_EQ(CVexoScript::IsTypeCompatible(TYPE_STRING, TYPE_NONE, &t), 0);

  // Zeroed, so that each symbol starts without a type and with a null string pointer before
  // VarCopy and FreeVar look at it.
  symtab2 constant{}, var{}, src{};
  constant.kind = SYM_CONST;
  var.kind = SYM_VAR;
  src.type = TYPE_STRING;
  src.value.pStr = new stringx("copied");
  EXPECT_EQ(CVexoScript::VarCopy(&constant, &src), 0);
  EXPECT_EQ(constant.type, TYPE_NONE);
  EXPECT_EQ(CVexoScript::VarCopy(&var, &src), 1);
  ASSERT_EQ(var.type, TYPE_STRING);
  // Each symbol is released by its own FreeVar below. With a shared pointer the string would be
  // deleted twice.
  EXPECT_NE(var.value.pStr, src.value.pStr) << "a copy of its own";
  EXPECT_STREQ(var.value.pStr->c_str(), "copied");
  CVexoScript::FreeVar(&src);
  EXPECT_EQ(src.type, TYPE_NONE);
  EXPECT_EQ(src.value.pStr, nullptr);
  CVexoScript::FreeVar(&var);
}

}  // namespace
}  // namespace qx::vexo_test
