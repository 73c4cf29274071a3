// The stack machine: runs the linked instructions. Operand a is the
// destination and left value, b the right value. An instruction whose
// operands do not fit changes nothing and the run goes on.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "libs/common/export_guard.h"
#include "modules/script/vexo_builtins.h"
#include "modules/script/vexo_opcodes.h"
#include "modules/script/vexo_script.h"

namespace {

using namespace qx;  // the opcodes

using qx::NumberOf;
using qx::SetDouble;
using qx::SetInt;
using qx::TruncToInt;

// Integer arithmetic wraps around in 32 bits, as the processor's does.
inline int AddI(int a, int b) {
  return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int SubI(int a, int b) {
  return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int MulI(int a, int b) {
  return static_cast<int>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int NegI(int a) {
  return static_cast<int>(0u - static_cast<uint32_t>(a));
}

// An integer's value; a symbol of no type counts as 0.
inline int IntOf(const symtab2* s) {
  return s->type == TYPE_INT ? s->value.nVal : 0;
}

// A function symbol holds a native function in its value: no instruction
// writes to one.
inline bool Writable(const symtab2* s) {
  return s && s->kind != SYM_FUNC;
}

// The value a test reads: the integer, the truncated double, the length.
int TruthValue(const symtab2* s) {
  switch (s->type) {
    case TYPE_INT:
      return s->value.nVal;
    case TYPE_DOUBLE:
      return TruncToInt(s->value.dVal);
    case TYPE_STRING:
      return s->value.pStr ? s->value.pStr->length() : 0;
    default:
      return 0;
  }
}

// A jump's offset: an integer, or a double truncated; 0 for anything else.
inline int OffsetOf(const symtab2* s) {
  return s->type == TYPE_INT ? s->value.nVal : s->type == TYPE_DOUBLE ? TruncToInt(s->value.dVal) : 0;
}

inline bool ResultType(const symtab2* a, const symtab2* b, int& type) {
  return CVexoScript::IsTypeCompatible(a->type, b->type, &type) != 0;
}

}  // namespace

struct VexoMachine {
  __attribute__((noinline)) static void Add(symtab2* a, symtab2* b) {
    int t;
    if (!Writable(a) || !b || !ResultType(a, b, t)) return;
    switch (t) {
      case TYPE_INT:
        SetInt(a, AddI(IntOf(a), IntOf(b)));
        break;
      case TYPE_DOUBLE:
        SetDouble(a, NumberOf(a) + NumberOf(b));
        break;
      case TYPE_STRING:
        if (a->type != TYPE_STRING) {
          a->type = TYPE_STRING;
          a->value.pStr = nullptr;
        }
        if (!a->value.pStr) a->value.pStr = new stringx;
        if (b->value.pStr) *a->value.pStr += *b->value.pStr;
        break;
      default:
        break;
    }
  }

  // ISub and IMul: integers or doubles.
  __attribute__((noinline)) static void Arith(int op, symtab2* a, symtab2* b) {
    int t;
    if (!Writable(a) || !b || !ResultType(a, b, t)) return;
    if (t == TYPE_INT)
      SetInt(a, op == ISub ? SubI(IntOf(a), IntOf(b)) : MulI(IntOf(a), IntOf(b)));
    else if (t == TYPE_DOUBLE)
      SetDouble(a, op == ISub ? NumberOf(a) - NumberOf(b) : NumberOf(a) * NumberOf(b));
  }

  static void Div(symtab2* a, symtab2* b) {
    int t;
    if (!Writable(a) || !b || !ResultType(a, b, t)) return;
    if (t == TYPE_INT) {
      if (IntOf(b) == 0)
        SetInt(a, 0);
      else
        SetDouble(a, static_cast<double>(IntOf(a)) / IntOf(b));
    } else if (t == TYPE_DOUBLE) {
      double d = NumberOf(b);
      SetDouble(a, d == 0.0 ? 0.0 : NumberOf(a) / d);
    }
  }

  static void Mod(symtab2* a, symtab2* b) {
    int t;
    if (!Writable(a) || !b || !ResultType(a, b, t)) return;
    if (t == TYPE_INT) {
      int d = IntOf(b);
      // x % -1 is 0; computing it would trap for INT_MIN.
      SetInt(a, d == 0 || d == -1 ? 0 : IntOf(a) % d);
    } else if (t == TYPE_DOUBLE) {
      SetDouble(a, fmod(NumberOf(a), NumberOf(b)));
    }
  }

  static void Pow(symtab2* a, symtab2* b) {
    int t;
    if (!Writable(a) || !b || !ResultType(a, b, t)) return;
    if (t == TYPE_INT || t == TYPE_DOUBLE) SetDouble(a, pow(NumberOf(a), NumberOf(b)));
  }

  static void Umi(symtab2* a) {
    if (!Writable(a)) return;
    if (a->type == TYPE_INT)
      a->value.nVal = NegI(a->value.nVal);
    else if (a->type == TYPE_DOUBLE)
      a->value.dVal = -a->value.dVal;
  }

  // Integer division: the quotient truncated toward zero.
  static void De(symtab2* a, symtab2* b) {
    int t;
    if (!Writable(a) || !b || !ResultType(a, b, t)) return;
    if (t == TYPE_INT) {
      int d = IntOf(b);
      SetInt(a, d == 0 ? 0 : d == -1 ? NegI(IntOf(a)) : IntOf(a) / d);
    } else if (t == TYPE_DOUBLE) {
      double d = NumberOf(b);
      SetInt(a, d == 0.0 ? 0 : TruncToInt(NumberOf(a) / d));
    }
  }

  // Comparisons: a takes the integer result, which also becomes the flag.
  __attribute__((noinline)) static void Compare(CVexoScript& e, int op, symtab2* a, symtab2* b) {
    int t;
    if (!Writable(a) || !b || !ResultType(a, b, t)) return;
    int c;  // <0, 0, >0
    bool equal;
    switch (t) {
      case TYPE_NONE:
      case TYPE_INT: {
        int x = IntOf(a), y = IntOf(b);
        c = x < y ? -1 : x > y ? 1 : 0;
        equal = x == y;
        break;
      }
      case TYPE_DOUBLE: {
        double x = NumberOf(a), y = NumberOf(b);
        c = x < y ? -1 : x > y ? 1 : 0;
        // IEq takes two doubles as equal within 1e-6, a double and an integer
        // only when exactly equal; INe always compares exactly.
        bool tolerant = op == IEq && a->type == TYPE_DOUBLE && b->type == TYPE_DOUBLE;
        equal = tolerant ? fabs(x - y) <= 1e-6 : x == y;
        break;
      }
      case TYPE_STRING: {
        const stringx* x = a->type == TYPE_STRING && a->value.pStr ? a->value.pStr : &e.m_EmptyText;
        const stringx* y = b->value.pStr ? b->value.pStr : &e.m_EmptyText;
        int r = strcmp(x->c_str(), y->c_str());
        c = r < 0 ? -1 : r > 0 ? 1 : 0;
        equal = c == 0;
        break;
      }
      default:
        return;
    }
    int r = 0;
    switch (op) {
      case ILt:
        r = c < 0;
        break;
      case IGt:
        r = c > 0;
        break;
      case ILe:
        r = c <= 0;
        break;
      case IGe:
        r = c >= 0;
        break;
      case INe:
        r = !equal;
        break;
      case IEq:
        r = equal;
        break;
      default:
        break;
    }
    SetInt(a, r);
    e.m_nFlag = r;
  }

  static void Logic(int op, symtab2* a, symtab2* b) {
    if (!Writable(a) || !b) return;
    bool x = TruthValue(a) != 0, y = TruthValue(b) != 0;
    SetInt(a, op == IAnd ? (x && y) : (x || y));
  }

  static void Not(symtab2* a) {
    if (!Writable(a)) return;
    if (a->type == TYPE_INT)
      a->value.nVal = !a->value.nVal;
    else if (a->type == TYPE_DOUBLE)
      SetInt(a, a->value.dVal == 0.0 ? 1 : 0);
  }

  // Calls a bound native function. The result is made in a scratch symbol and
  // then moved into b, so b keeps its name and kind, an argument that is also
  // the result is read intact, and a constant is never overwritten.
  static void Call(CVexoScript& e, symtab2* a, symtab2* b) {
    if (!a || a->kind != SYM_FUNC || !a->value.pFunc) return;
    symtab2 result;
    memset(&result, 0, sizeof result);
    result.kind = SYM_TEMP;
    a->value.pFunc(e.m_pArgs, e.m_nArgCount, &result);
    if (b && b->kind != SYM_CONST && b->kind != SYM_FUNC) {
      qx::ReleaseString(b);
      b->type = result.type;
      b->value = result.value;
    } else {
      qx::ReleaseString(&result);
    }
  }

  // The outcome index of a comparison of two integers: 0 for x < y, 1 for
  // x == y, 2 for x > y (see kCompareJumpShift).
  static unsigned OutcomeIndex(int x, int y) { return static_cast<unsigned>(x >= y) + (x > y); }

  // Threaded dispatch: every handler jumps straight to the next one. The
  // linked code ends with an entry of opcode 0 that ends the run, so falling
  // off the end, a jump to the end and IReturn need no test of their own.
  //
  // The step limit is counted per straight stretch of code: entering one at
  // its first instruction pays for all of it (tagLinkedCode::run), so that
  // the instructions in it need no test. When the limit falls inside the
  // stretch, its instructions run one at a time under a second handler table
  // until the limit is reached; none of them jumps, as a jump ends a stretch.
  static int Execute(CVexoScript& e) {
    // Indexed by opcode.
    static void* const kHandlers[] = {
        &&end,                                                                    // the end of the code
        &&mov,     &&add,     &&sub,        &&mul,           &&div,    &&mod,     // IMov .. IMod
        &&pow,     &&umi,     &&de,         &&call,          &&push,   &&popf,    // IPow .. IPopf
        &&lt,      &&cmp,     &&cmp,        &&cmp,           &&cmp,    &&cmp,     // ILt .. IEq
        &&logic,   &&logic,   &&lnot,                                             // IAnd, IOr, INot
        &&jump,    &&jump,    &&jump,                                             // IJfl, IJnfl, IJmp
        &&snull,   &&notnull, &&ret,        &&nop,           &&nop,    &&nop,     // ISnull .. IContinue
        &&missing,                                                                // IMissingOperand
        &&cmpJump, &&movCmp,  &&movCmpJump, &&addMovCmpJump,                      // the combined ones
        &&addAdd,  &&addSub,  &&addMul,     &&subAdd,        &&subSub, &&subMul,  // the arithmetic pairs
        &&mulAdd,  &&mulSub,  &&mulMul,
    };
    static_assert(sizeof kHandlers / sizeof kHandlers[0] == kOpcodeCount);
    const CVexoScript::tagLinkedCode* const code = e.m_pCode;
    const int count = e.m_nCodeCount;
    unsigned long long budget = e.m_nStepLimit;  // instructions that may still run
    void* const* handlers = kHandlers;
    void* stepwise[kOpcodeCount];  // filled when the limit comes near
    const CVexoScript::tagLinkedCode* ins = code;
    symtab2* a;
    symtab2* b;
    unsigned k;         // the outcome index of a combined instruction's comparison
    unsigned outcomes;  // and its outcome bits

#define QX_DISPATCH()            \
  do {                           \
    a = ins->a;                  \
    b = ins->b;                  \
    goto* handlers[ins->opcode]; \
  } while (0)
#define QX_NEXT()  \
  do {             \
    ++ins;         \
    QX_DISPATCH(); \
  } while (0)
// Enters the straight stretch that starts at ins.
#define QX_ENTER()                     \
  do {                                 \
    if (ins->run > budget) goto limit; \
    budget -= ins->run;                \
    QX_DISPATCH();                     \
  } while (0)

    QX_ENTER();
  // The common integer cases first, each with its own dispatch; the rest
  // in the out-of-line helpers. Both operands are there (IMissingOperand
  // runs these instructions otherwise).
  mov:
    if (a->type == TYPE_INT && b->type == TYPE_INT && a->kind != SYM_CONST) [[likely]] {
      a->value.nVal = b->value.nVal;
      QX_NEXT();
    }
    CVexoScript::VarCopy(a, b);
    QX_NEXT();
  add:
    if (a->type == TYPE_INT && b->type == TYPE_INT) [[likely]] {
      a->value.nVal = AddI(a->value.nVal, b->value.nVal);
      QX_NEXT();
    }
    Add(a, b);
    QX_NEXT();
  sub:
    if (a->type == TYPE_INT && b->type == TYPE_INT) [[likely]] {
      a->value.nVal = SubI(a->value.nVal, b->value.nVal);
      QX_NEXT();
    }
    Arith(ISub, a, b);
    QX_NEXT();
  mul:
    if (a->type == TYPE_INT && b->type == TYPE_INT) [[likely]] {
      a->value.nVal = MulI(a->value.nVal, b->value.nVal);
      QX_NEXT();
    }
    Arith(IMul, a, b);
    QX_NEXT();
  missing:
    switch (ins->fileOpcode) {
      case IMov:
        CVexoScript::VarCopy(a, b);
        break;
      case IAdd:
        Add(a, b);
        break;
      case ILt:
        Compare(e, ILt, a, b);
        break;
      default:
        Arith(ins->fileOpcode, a, b);
        break;
    }
    QX_NEXT();
  div:
    Div(a, b);
    QX_NEXT();
  mod:
    Mod(a, b);
    QX_NEXT();
  pow:
    Pow(a, b);
    QX_NEXT();
  umi:
    Umi(a);
    QX_NEXT();
  de:
    De(a, b);
    QX_NEXT();
  call:
    Call(e, a, b);
    QX_NEXT();
  push:
    if (a && e.m_nArgCount < CVexoScript::MAX_ARGS) e.m_pArgs[e.m_nArgCount++] = a;
    QX_NEXT();
  popf:
    e.m_nArgCount = 0;
    QX_NEXT();
  lt:
    if (a->type == TYPE_INT && b->type == TYPE_INT) [[likely]] {
      e.m_nFlag = a->value.nVal = a->value.nVal < b->value.nVal;
      QX_NEXT();
    }
    Compare(e, ILt, a, b);
    QX_NEXT();
  cmp:
    Compare(e, ins->fileOpcode, a, b);
    QX_NEXT();
  logic:
    Logic(ins->fileOpcode, a, b);
    QX_NEXT();
  lnot:
    Not(a);
    QX_NEXT();
  jump:
    if (!a || (ins->fileOpcode == IJfl && !e.m_nFlag) || (ins->fileOpcode == IJnfl && e.m_nFlag)) {
      ++ins;
      QX_ENTER();
    }
  jumpBy : {  // a: the offset, relative to ins
    // The target worked out when linking, when the offset is still the same:
    // the next instruction is then one load away, not a computation.
    if (ins->target && a->type == TYPE_INT && a->value.nVal == ins->jumpOffset) [[likely]] {
      if (ins->targetRun > budget) {
        ins = ins->target;
        goto limit;
      }
      budget -= ins->targetRun;
      ins = ins->target;
      QX_DISPATCH();
    }
    const long long target = static_cast<long long>(ins - code) + OffsetOf(a);
    // The end of the code is a valid target.
    if (target < 0 || target > count) {
      e.m_nPC = static_cast<int>(ins - code);
      return 0;
    }
    ins = code + target;
    QX_ENTER();
  }
  snull:
    if (a) e.m_nFlag = TruthValue(a) == 0;
    QX_NEXT();
  notnull:
    if (a) e.m_nFlag = TruthValue(a);
    QX_NEXT();
  ret:
    ins = code + count - 1;
    QX_NEXT();
  nop:  // INop, IBreak, IContinue
    QX_NEXT();

  // The combined instructions: a is t, b is y (cmpJump) or x (the others).
  // Any operand that is not an integer runs the first instruction alone.
  cmpJump:
    if (a->type == TYPE_INT && b->type == TYPE_INT && a->kind != SYM_FUNC) [[likely]] {
      k = OutcomeIndex(a->value.nVal, b->value.nVal);
      outcomes = ins->compare;
      e.m_nFlag = a->value.nVal = outcomes >> k & 1;
      ++ins;  // the jump
      goto compared;
    }
    goto* kHandlers[ins->single];
  movCmp:
    if (b->type == TYPE_INT && ins[1].b->type == TYPE_INT && a->kind != SYM_CONST && a->kind != SYM_FUNC)
        [[likely]] {
      k = OutcomeIndex(b->value.nVal, ins[1].b->value.nVal);
      const int r = ins->compare >> k & 1;
      SetInt(a, r);
      e.m_nFlag = r;
      ins += 2;
      QX_DISPATCH();
    }
    goto* kHandlers[ins->single];
  movCmpJump:
    if (b->type == TYPE_INT && ins[1].b->type == TYPE_INT && a->kind != SYM_CONST && a->kind != SYM_FUNC)
        [[likely]] {
      k = OutcomeIndex(b->value.nVal, ins[1].b->value.nVal);
      goto movCompared;
    }
    goto* kHandlers[ins->single];
  addMovCmpJump:  // then "mov t x; cmp t y; jfl/jnfl j" at ins + 1
    if (a->type == TYPE_INT && b->type == TYPE_INT) [[likely]] {
      const int x = a->value.nVal = AddI(a->value.nVal, b->value.nVal);
      ++ins;
      a = ins->a;
      if (ins[1].b->type == TYPE_INT && a->kind != SYM_CONST && a->kind != SYM_FUNC) [[likely]] {
        k = OutcomeIndex(x, ins[1].b->value.nVal);
        goto movCompared;
      }
      b = ins->b;
    }
    goto* kHandlers[ins->single];
  movCompared : {  // ins: "mov t x", a: t, k: the outcome of "cmp t y"
    outcomes = ins->compare;
    const int r = outcomes >> k & 1;
    SetInt(a, r);
    e.m_nFlag = r;
    ins += 2;  // the jump
  }
  compared:  // ins: the jump; k and outcomes: the comparison's
    a = ins->a;
    if (outcomes >> (kCompareJumpShift + k) & 1) goto jumpBy;
    ++ins;
    QX_ENTER();

    // The arithmetic pairs: a is x, b is p, ins[1].b is q.
#define QX_ARITH_PAIR(label, first, second)                                                  \
  label:                                                                                     \
  if (a->type == TYPE_INT && b->type == TYPE_INT && ins[1].b->type == TYPE_INT) [[likely]] { \
    a->value.nVal = second(first(a->value.nVal, b->value.nVal), ins[1].b->value.nVal);       \
    ins += 2;                                                                                \
    QX_DISPATCH();                                                                           \
  }                                                                                          \
  goto* kHandlers[ins->single];
    QX_ARITH_PAIR(addAdd, AddI, AddI)
    QX_ARITH_PAIR(addSub, AddI, SubI)
    QX_ARITH_PAIR(addMul, AddI, MulI)
    QX_ARITH_PAIR(subAdd, SubI, AddI)
    QX_ARITH_PAIR(subSub, SubI, SubI)
    QX_ARITH_PAIR(subMul, SubI, MulI)
    QX_ARITH_PAIR(mulAdd, MulI, AddI)
    QX_ARITH_PAIR(mulSub, MulI, SubI)
    QX_ARITH_PAIR(mulMul, MulI, MulI)
#undef QX_ARITH_PAIR

  limit : {
    // The limit falls inside the stretch that starts at ins: from here on
    // every instruction goes through `step`, alone and counted.
    std::fill(std::begin(stepwise), std::end(stepwise), &&step);
    handlers = stepwise;
    QX_DISPATCH();
  }
  step:
    if (budget == 0 && ins->fileOpcode != IEnd) {
      e.m_nPC = static_cast<int>(ins - code);
      return 0;
    }
    --budget;
    goto* kHandlers[ins->single];
  end:
    e.m_nPC = count;
    return 1;
#undef QX_ENTER
#undef QX_NEXT
#undef QX_DISPATCH
  }
};

int CVexoScript::Run() {
  // A bound function that throws, or memory that runs out, ends the run as a
  // failed one.
  return qx::GuardExport("CVexoScript::Run", 0, [&] {
    if (!m_pCode && !PreCompile()) return 0;
    m_nFlag = 0;
    m_nPC = 0;
    return VexoMachine::Execute(*this);
  });
}
