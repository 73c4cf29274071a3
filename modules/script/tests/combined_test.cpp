// The machine runs common sequences of instructions as one (a comparison
// with the copy before it and the jump after it, a loop's step and test, two
// arithmetic instructions on the same variable) and keeps jump targets
// worked out when linking. None of that may change what a script does: the
// same programs with a nop between every two instructions, which leaves
// nothing to combine, must end in the same state; the step limit must stop
// at the same instruction; a jump whose offset changes must follow it.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "modules/script/tests/script_test_support.h"

namespace qx::vexo_test {
namespace {

// prefix followed by the number.
std::string Numbered(const char* prefix, int n) {
  std::string s = prefix;
  s += std::to_string(n);
  return s;
}

// Exposes what a run leaves besides the variables.
struct Probe : CVexoScript {
  int Flag() const { return m_nFlag; }
  int Pc() const { return m_nPC; }
  const symtab2* Temp(int i) const { return &m_Temps[i]; }
};

// What a run leaves, as text: its result, the flag, the variables and the
// temporaries. (The constants are not compared: jump offsets are constants
// too and differ between the two forms of a program; programs copy the
// constants they write to into variables.)
std::string State(Probe& e, int result, int temps) {
  std::string s = Numbered("run ", result) + Numbered(", flag ", e.Flag()) + "\n";
  for (int i = 0; i < e.GetVarCount(); ++i)
    s += std::string(e.GetVarList()[i].name) + " " + Describe(&e.GetVarList()[i]) + "\n";
  for (int i = 0; i < temps; ++i) s += Numbered("%", i) + " " + Describe(e.Temp(i)) + "\n";
  return s;
}

// The program with "nop" after each instruction (labels stay on theirs).
std::string Separated(const std::string& source) {
  std::string out;
  size_t pos = 0;
  while (pos < source.size()) {
    size_t end = source.find('\n', pos);
    if (end == std::string::npos) end = source.size();
    const std::string line = source.substr(pos, end - pos);
    out += line + "\n";
    const size_t first = line.find_first_not_of(' ');
    const bool instruction = first != std::string::npos && line.compare(first, 4, "var ") != 0 &&
                             line.compare(first, 5, "func ") != 0 && line.back() != ':';
    if (instruction) out += "nop\n";
    pos = end + 1;
  }
  return out;
}

constexpr int kTemps = 4;

// Random programs built from the sequences the machine combines, with
// operands of every type, shared operands, constants as destinations and
// forward jumps to labels anywhere (also inside a sequence).
class ProgramMaker {
 public:
  explicit ProgramMaker(unsigned seed) : m_rng(seed) {}

  std::string Make() {
    m_lines.clear();
    m_labels = 0;
    std::string head;
    const char* types[] = {"int", "int", "int", "float", "str", "none"};
    for (int i = 0; i < 5; ++i) head += Numbered("var v", i) + " " + types[Pick(6)] + "\n";
    for (int i = 0; i < 4; ++i) head += Numbered("var c", i) + " none\n";
    // Values of several types in the variables and temporaries first.
    for (int i = 0; i < 5; ++i) Line(Numbered("mov v", i) + " " + Value());
    for (int i = 0; i < kTemps; ++i) Line(Numbered("mov %", i) + " " + Value());
    const int pieces = 6 + Pick(10);
    for (int i = 0; i < pieces; ++i) Piece();
    // Labels not placed yet go at the end.
    std::string body;
    for (const std::string& line : m_lines) body += line + "\n";
    for (int l = 0; l < m_labels; ++l) {
      if (body.find(Numbered("L", l) + ":\n") == std::string::npos) body += Numbered("L", l) + ":\n";
    }
    // The constants that may have been written to.
    for (int c = 0; c < 4; ++c) body += Numbered("mov c", c) + " " + kWritableConstants[c] + "\n";
    return head + body;
  }

 private:
  int Pick(int n) { return static_cast<int>(m_rng() % static_cast<unsigned>(n)); }
  void Line(const std::string& line) {
    m_lines.push_back(line);
    // Now and then a label waiting for its place lands here.
    if (m_pending < m_labels && Pick(3) == 0) m_lines.push_back(Numbered("L", m_pending++) + ":");
  }
  std::string Value() {
    const char* values[] = {"0", "1", "2", "3", "-1", "7", "2.5", "0.0", "3.0", "\"ab\"", "\"\""};
    return values[Pick(11)];
  }
  std::string Var() { return Numbered("v", Pick(5)); }
  std::string Temp() { return Numbered("%", Pick(kTemps)); }
  std::string Operand() {
    switch (Pick(4)) {
      case 0:
        return Value();
      case 1:
        return Temp();
      default:
        return Var();
    }
  }
  // A destination: mostly variables and temporaries, now and then a constant
  // (of values that no forward jump has as its offset).
  std::string Target() { return Pick(10) == 0 ? kWritableConstants[Pick(4)] : Pick(2) ? Var() : Temp(); }
  static constexpr const char* kWritableConstants[] = {"-1", "-7", "2.5", "\"ab\""};
  std::string Compare() {
    const char* ops[] = {"lt", "gt", "le", "ge", "ne", "eq"};
    return ops[Pick(6)];
  }
  std::string Arith() {
    const char* ops[] = {"add", "sub", "mul"};
    return ops[Pick(3)];
  }
  std::string Jump() {
    const std::string label = Numbered("@L", m_labels++);
    return std::string(Pick(2) ? "jfl " : "jnfl ") + label;
  }

  void Piece() {
    const std::string t = Pick(8) == 0 ? kWritableConstants[Pick(4)] : Pick(4) == 0 ? Var() : Temp();
    std::string x = Pick(4) == 0 ? t : Operand();
    const std::string y = Pick(6) == 0 ? x : Operand();
    switch (Pick(7)) {
      case 0:  // mov t x; cmp t y; jump
        Line("mov " + t + " " + x);
        Line(Compare() + " " + t + " " + y);
        Line(Jump());
        break;
      case 1:  // mov t x; cmp t y
        Line("mov " + t + " " + x);
        Line(Compare() + " " + t + " " + y);
        break;
      case 2:  // cmp t y; jump
        Line(Compare() + " " + Target() + " " + y);
        Line(Jump());
        break;
      case 3: {  // add x k; mov t x; cmp t y; jump
        x = Pick(5) == 0 ? kWritableConstants[Pick(4)] : Var();
        Line("add " + x + " " + Operand());
        Line("mov " + t + " " + x);
        Line(Compare() + " " + t + " " + y);
        Line(Jump());
        break;
      }
      case 4: {  // op1 x p; op2 x q
        const std::string target = Target();
        Line(Arith() + " " + target + " " + Operand());
        Line(Arith() + " " + target + " " + (Pick(5) == 0 ? target : Operand()));
        break;
      }
      case 5:
        Line(Arith() + " " + Target() + " " + Operand());
        break;
      default:
        if (Pick(3) == 0) {
          Line(Numbered("jmp @L", m_labels++));
        } else {
          Line("mov " + Target() + " " + Operand());
        }
        break;
    }
  }

  std::mt19937 m_rng;
  std::vector<std::string> m_lines;
  int m_labels = 0;
  int m_pending = 0;
};

TEST(VexoCombined, RandomProgramsEndAsWithNothingCombined) {
  TempFolder dir;
  ProgramMaker maker(20240611);
  for (int n = 0; n < 400; ++n) {
    const std::string source = maker.Make();
    SCOPED_TRACE(source);
    Probe combined;
    Probe separated;
    ASSERT_TRUE(LoadSource(combined, dir, source));
    ASSERT_TRUE(LoadSource(separated, dir, Separated(source)));
    const int a = combined.Run();
    const int b = separated.Run();
    ASSERT_EQ(State(combined, a, kTemps), State(separated, b, kTemps));
    // A second run starts from the values the first one left.
    const int c = combined.Run();
    const int d = separated.Run();
    ASSERT_EQ(State(combined, c, kTemps), State(separated, d, kTemps));
  }
}

// Each sequence once with the types that take the long way (doubles,
// strings, no type, a constant or a function as the destination) and the
// operands that may not be shared.
TEST(VexoCombined, SequencesWithOperandsThatAreNotIntegers) {
  const char* const cases[] = {
      "mov %0 v0\nlt %0 2.5\njfl @end\nmov v1 1", "mov %0 v2\neq %0 \"ab\"\njnfl @end\nmov v1 1",
      "mov %0 v3\nge %0 1\njfl @end\nmov v1 1",                // v3 has no type
      "mov 5 v0\nlt 5 9\njfl @end\nmov v1 1\nend:\nmov v3 5",  // a constant is not copied into, but compared
                                                               // into
      "mov 6 v0\nge 6 5\nmov v3 6",  // the same without the jump (6 >= 5, where 4 >= 5 would not be)
      "mov len v0\nlt len 9\njfl @end\nmov v1 1",  // a function symbol takes nothing
      "lt len 9\njfl @end\nmov v1 1",              //
      "mov %0 v0\nlt %0 %0\njfl @end\nmov v1 1",   // y is t: compared after the copy
      "mov v0 v0\ngt v0 1\njnfl @end\nmov v1 1",   // x is t
      "add v0 2.5\nmov %0 v0\nlt %0 9\njfl @end\nmov v1 1",
      "add v0 1\nmov %1 v0\nlt %1 v0\njfl @end\nmov v1 1",  // y is x
      "add v0 1\nmov v0 v0\nlt v0 9\njfl @end\nmov v1 1",   // t is x
      "add v2 \"c\"\nmov %0 v2\neq %0 \"abc\"\njfl @end\nmov v1 1",
      "mul v0 3\nsub v0 v0\n",  // q is x: read after the first
      "mul v0 v0\nadd v0 1\n",  // p is x
      "mul v0 2.5\nsub v0 1\n", "add v2 \"c\"\nadd v2 \"d\"\n",
      "sub 7 1\nsub 7 1\nmov v1 7",                               // into a constant
      "mov %0 \"text\"\nmov %0 v0\nlt %0 9\njfl @end\nmov v1 1",  // t held a string
  };
  const std::string head =
      "var v0 int\nvar v1 int\nvar v2 str\nvar v3 none\nfunc len\nmov v0 4\nmov v2 \"ab\"\n";
  TempFolder dir;
  for (const char* body : cases) {
    std::string source = head + body + "\n";
    if (source.find("end:") == std::string::npos) source += "end:\n";
    SCOPED_TRACE(source);
    Probe combined;
    Probe separated;
    ASSERT_TRUE(LoadSource(combined, dir, source));
    ASSERT_TRUE(LoadSource(separated, dir, Separated(source)));
    const int a = combined.Run();
    const int b = separated.Run();
    EXPECT_EQ(State(combined, a, 2), State(separated, b, 2));
  }
}

// The limit stops the run at exactly the instruction it falls on, also
// inside a combined sequence, and leaves that sequence half done.
TEST(VexoCombined, StepLimitStopsInsideASequence) {
  const char* source = R"(
      var n int
      var x int
    top:
      mul x 3      ; 0, with the next: one combined instruction
      sub x n      ; 1
      add n 1      ; 2, with the next three: one combined instruction
      mov %0 n     ; 3
      lt %0 1000   ; 4
      jfl @top     ; 5
  )";
  TempFolder dir;
  for (int limit = 0; limit <= 40; ++limit) {
    SCOPED_TRACE(limit);
    Probe e;
    ASSERT_TRUE(LoadSource(e, dir, source));
    e.SetStepLimit(static_cast<unsigned long long>(limit));
    EXPECT_EQ(e.Run(), 0);
    EXPECT_EQ(e.Pc(), limit % 6);
    // What each instruction leaves, replayed here.
    int n = 0, x = 0, t = 0, flag = 0;
    for (int step = 0; step < limit; ++step) {
      switch (step % 6) {
        case 0:
          x *= 3;
          break;
        case 1:
          x -= n;
          break;
        case 2:
          ++n;
          break;
        case 3:
          t = n;
          break;
        case 4:
          t = flag = t < 1000;
          break;
        default:
          break;
      }
    }
    EXPECT_EQ(Var(e, "n")->value.nVal, n);
    EXPECT_EQ(Var(e, "x")->value.nVal, x);
    EXPECT_EQ(Describe(e.Temp(0)), limit > 3 ? Numbered("i ", t) : "n");
    EXPECT_EQ(e.Flag(), flag);
  }
}

// A jump target worked out when linking holds only while the jump's operand
// keeps the offset it had then.
TEST(VexoCombined, JumpsFollowOffsetsThatChange) {
  TempFolder dir;
  {
    // The shared constant 2 is the jump's offset and grows by one each pass.
    Probe e;
    ASSERT_TRUE(LoadSource(e, dir, R"(
        var n int
        var r int
      top:
        add r 1       ; 0
        jmp 2         ; 1: to 3, then 4, then 5
        add n 100     ; 2
        add n 1       ; 3
        add 2 1       ; 4
        mov %0 r      ; 5
        lt %0 3       ; 6
        jfl @top      ; 7
    )"));
    ASSERT_EQ(e.Run(), 1);
    EXPECT_EQ(Var(e, "n")->value.nVal, 1);
    EXPECT_EQ(Var(e, "r")->value.nVal, 3);
  }
  {
    // A variable offset: 0 (the jump itself) when linked, -4 when run.
    Probe e;
    ASSERT_TRUE(LoadSource(e, dir, R"(
        var n int
        var k int
        var r int
        mov k -4      ; 0
        add n 1       ; 1
        add r 1       ; 2
        mov %0 r      ; 3
        lt %0 5       ; 4
        jfl k         ; 5: back to 1 while r < 5
    )"));
    ASSERT_EQ(e.Run(), 1);
    EXPECT_EQ(Var(e, "n")->value.nVal, 5);
    ASSERT_EQ(e.Run(), 1);
    EXPECT_EQ(Var(e, "n")->value.nVal, 6) << "r is 5 already: one pass";
  }
}

}  // namespace
}  // namespace qx::vexo_test
