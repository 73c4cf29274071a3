#pragma once
// The machine's opcodes: those of the compiled file (1 .. 30), one for
// instructions with missing operands, and combined ones that linking puts in
// place of the first instruction of a common sequence. A combined instruction does the work of the whole
// sequence when its operands are integers, and otherwise runs the first instruction as the file has it; the
// instructions after it stay in the code as they are, so a jump into the middle of the sequence finds them.

namespace qx {

enum VexoOpcode : unsigned char {
  IEnd = 0,  // the entry after the code: the run ends normally
  IMov = 1,
  IAdd,
  ISub,
  IMul,
  IDiv,
  IMod,
  IPow,
  IUmi,
  IDe,
  ICall,
  IPush,
  IPopf,
  ILt,
  IGt,
  ILe,
  IGe,
  INe,
  IEq,
  IAnd,
  IOr,
  INot,
  IJfl,
  IJnfl,
  IJmp,
  ISnull,
  INotnull,
  IReturn,
  INop,
  IBreak,
  IContinue,
  kLastFileOpcode = IContinue,

  // mov, add, sub, mul or lt with an operand missing: as the file has it,
  // without the integer shortcut (which needs both operands).
  IMissingOperand,
  // "cmp t y; jfl/jnfl j": compares t with y into t and the flag and jumps.
  ICmpJump,
  // "mov t x; cmp t y": compares x with y into t and the flag, without the copy.
  IMovCmp,
  // "mov t x; cmp t y; jfl/jnfl j": both of the above.
  IMovCmpJump,
  // "add x k; mov t x; cmp t y; jfl/jnfl j": a counting loop's step and test.
  IAddMovCmpJump,
  // "op1 x p; op2 x q", each of add, sub and mul (q not x): x is read and
  // written once. In the order add-add, add-sub, add-mul, sub-add, ...
  IArithPairs,
  kOpcodeCount = IArithPairs + 9,
};

// The combined opcode of two arithmetic instructions; 0 when they are not
// both add, sub or mul.
inline constexpr unsigned ArithPairOpcode(unsigned first, unsigned second) {
  auto rank = [](unsigned op) { return op == IAdd ? 0 : op == ISub ? 1 : op == IMul ? 2 : 3; };
  if (rank(first) > 2 || rank(second) > 2) return 0;
  return IArithPairs + 3 * rank(first) + rank(second);
}

// The outcome of a combined instruction's comparison, as bits: bit k (k = 0
// for x < y, 1 for x == y, 2 for x > y) is the integer the comparison stores,
// and bit 3 + k whether the jump is taken.
constexpr unsigned kCompareJumpShift = 3;

inline constexpr bool IsComparison(unsigned op) {
  return op >= ILt && op <= IEq;
}
inline constexpr bool IsConditionalJump(unsigned op) {
  return op == IJfl || op == IJnfl;
}
// Instructions after which the next one to run is not the next in the code.
inline constexpr bool EndsStraightCode(unsigned op) {
  return op == IJfl || op == IJnfl || op == IJmp || op == IReturn;
}

// The stored integers of a comparison of integers, as outcome bits.
inline constexpr unsigned CompareOutcomes(unsigned op) {
  switch (op) {
    case ILt:
      return 0b001;
    case ILe:
      return 0b011;
    case IGt:
      return 0b100;
    case IGe:
      return 0b110;
    case INe:
      return 0b101;
    case IEq:
      return 0b010;
    default:
      return 0;
  }
}

}  // namespace qx
