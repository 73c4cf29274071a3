// The stack machine: runs the linked instructions. Operand a is the
// destination and left value, b the right value. An instruction whose
// operands do not fit changes nothing and the run goes on.

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/export_guard.h"
#include "script/vexo_builtins.h"
#include "script/vexo_script.h"

namespace {

enum Opcode {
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
};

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
  static void Add(symtab2* a, symtab2* b) {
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
  static void Arith(int op, symtab2* a, symtab2* b) {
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
  static void Compare(CVexoScript& e, int op, symtab2* a, symtab2* b) {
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

  // Threaded dispatch: every handler jumps straight to the next one. The
  // linked code ends with an entry of opcode 0 that ends the run, so falling
  // off the end, a jump to the end and IReturn need no test of their own.
  static int Execute(CVexoScript& e) {
    // Indexed by opcode.
    static void* const kHandlers[] = {
        &&end,                                                 // the end of the code
        &&mov,   &&add,     &&arith, &&arith, &&div,  &&mod,   // IMov .. IMod
        &&pow,   &&umi,     &&de,    &&call,  &&push, &&popf,  // IPow .. IPopf
        &&lt,    &&cmp,     &&cmp,   &&cmp,   &&cmp,  &&cmp,   // ILt .. IEq
        &&logic, &&logic,   &&lnot,                            // IAnd, IOr, INot
        &&jump,  &&jump,    &&jump,                            // IJfl, IJnfl, IJmp
        &&snull, &&notnull, &&ret,   &&nop,   &&nop,  &&nop,   // ISnull .. IContinue
    };
    static_assert(sizeof kHandlers / sizeof kHandlers[0] == IContinue + 1);
    const CVexoScript::tagLinkedCode* const code = e.m_pCode;
    const int count = e.m_nCodeCount;
    const unsigned long long limit = e.m_nStepLimit;
    unsigned long long steps = 0;
    const CVexoScript::tagLinkedCode* ins = code;
    symtab2* a;
    symtab2* b;

#define QX_DISPATCH()                                     \
  do {                                                    \
    if (steps == limit && ins->opcode != 0) goto limited; \
    ++steps;                                              \
    a = ins->a;                                           \
    b = ins->b;                                           \
    goto* kHandlers[ins->opcode];                         \
  } while (0)
#define QX_NEXT()  \
  do {             \
    ++ins;         \
    QX_DISPATCH(); \
  } while (0)

    QX_DISPATCH();
  mov:
    if (a && b && a->type == TYPE_INT && b->type == TYPE_INT && a->kind != SYM_CONST)
      a->value.nVal = b->value.nVal;
    else
      CVexoScript::VarCopy(a, b);
    QX_NEXT();
  add:
    if (a && b && a->type == TYPE_INT && b->type == TYPE_INT)
      a->value.nVal = AddI(a->value.nVal, b->value.nVal);
    else
      Add(a, b);
    QX_NEXT();
  arith:
    Arith(ins->opcode, a, b);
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
    if (a && b && a->type == TYPE_INT && b->type == TYPE_INT)
      e.m_nFlag = a->value.nVal = a->value.nVal < b->value.nVal;
    else
      Compare(e, ILt, a, b);
    QX_NEXT();
  cmp:
    Compare(e, ins->opcode, a, b);
    QX_NEXT();
  logic:
    Logic(ins->opcode, a, b);
    QX_NEXT();
  lnot:
    Not(a);
    QX_NEXT();
  jump : {
    int op = ins->opcode;
    if (!a || (op == IJfl && !e.m_nFlag) || (op == IJnfl && e.m_nFlag)) QX_NEXT();
    // Relative to the jump itself; the end of the code is a valid target.
    long long target = static_cast<long long>(ins - code) + OffsetOf(a);
    if (target < 0 || target > count) {
      e.m_nPC = static_cast<int>(ins - code);
      return 0;
    }
    ins = code + target;
    QX_DISPATCH();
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
  limited:
    e.m_nPC = static_cast<int>(ins - code);
    return 0;
  end:
    e.m_nPC = count;
    return 1;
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
