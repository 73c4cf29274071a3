/*
 * Turns a compiled script file into code whose operands point straight at symbol entries, and
 * manages the names, strings and instruction arrays behind it. LoadScript empties the engine, lets
 * VexoLoader fill the symbol tables and the raw instructions, and empties it again when that fails
 * midway. PreCompile needs a loaded script: it replaces the raw array with the linked one, works
 * out the jumps, combines common sequences and binds the built-ins. The linked code holds
 * addresses inside the four tables, so the tables and the code are dropped together.
 */
#include "modules/script/vexo_script.h"

#include <sys/stat.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "libs/common/export_guard.h"
#include "libs/platform/path.h"
#include "modules/script/vexo_builtins.h"
#include "modules/script/vexo_opcodes.h"

namespace {

const char kMagic[16] = {'V', 'E', 'X', 'O', 'S', 'C', 'R', 'I', 'P', 'T', ' ', '1', '.', '0', ' ', ' '};
const char kTableMark[8] = {'S', 'Y', 'M', 'T', 'A', 'B', 'E', 'D'};
constexpr int kInstructionSize = 26;
constexpr int kMaxOpcode = qx::kLastFileOpcode;

// Each byte is widened to unsigned before its shift, because shifting a byte of 0x80 or more by 24
// would overflow a signed int. The bytes 18 FC FF FF give 0xFFFFFC18, which is -1000.
int32_t Int32FromBytes(const unsigned char* b) {
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                              (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
}

}  // namespace

// Reads the file through checked reads: every length is compared with what
// the file has left before anything is allocated for it.
struct VexoLoader {
  FILE* m_pFile;
  uint64_t m_nRemaining;  // bytes of the file not read yet

  bool Read(void* dst, uint64_t n) {
    // Checked before the subtraction below, so the unsigned remainder cannot wrap around. A failed
    // read leaves the remainder as it was, and the load is given up.
    if (n > m_nRemaining) return false;
    if (n > 0 && fread(dst, 1, n, m_pFile) != n) return false;
    m_nRemaining -= n;
    return true;
  }
  bool U16(uint16_t& v) {
    unsigned char b[2];
    if (!Read(b, 2)) return false;
    v = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
  }
  bool U32(uint32_t& v) {
    unsigned char b[4];
    if (!Read(b, 4)) return false;
    v = static_cast<uint32_t>(Int32FromBytes(b));
    return true;
  }
  // A name of n bytes, NUL-terminated, allocated with malloc.
  bool Name(uint32_t n, char*& out) {
    // The caller owns the buffer only on success; on failure the pointer is null and nothing is
    // left to free.
    out = nullptr;
    if (n > m_nRemaining) return false;
    char* name = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (!name) return false;
    if (!Read(name, n)) {
      free(name);
      return false;
    }
    name[n] = '\0';
    out = name;
    return true;
  }

  bool Load(CVexoScript& e) {
    char magic[16];
    if (!Read(magic, sizeof magic) || memcmp(magic, kMagic, sizeof magic) != 0) return false;
    uint32_t counts[3];
    for (uint32_t& c : counts)
      if (!U32(c) || c > CVexoScript::MAX_SYMBOLS) return false;

    for (uint32_t i = 0; i < counts[0]; ++i) {
      uint32_t n;
      uint16_t type;
      char* name;
      if (!U32(n) || !U16(type) || !Name(n, name)) return false;
      // The name goes into the table as soon as it is read. If a later record fails, FreeStacks
      // finds it there and frees it.
      symtab2& s = e.m_Vars[i];
      s.name = name;
      s.kind = SYM_VAR;
      s.type = static_cast<eDataType>(type);
      // A string variable starts with its own empty string. Should this allocation throw, the
      // entry still holds the null pointer of the zeroed table, which FreeVar can delete.
      if (s.type == TYPE_STRING) s.value.pStr = new stringx;
      e.m_nVarCount = static_cast<int>(i) + 1;
    }

    for (uint32_t i = 0; i < counts[1]; ++i) {
      uint32_t n;
      uint16_t type;
      if (!U32(n) || !U16(type)) return false;
      symtab2& s = e.m_Consts[i];
      s.kind = SYM_CONST;
      s.type = static_cast<eDataType>(type);
      e.m_nConstCount = static_cast<int>(i) + 1;
      // The type decides what follows in the file. The length n matters for text only; an integer
      // or a double has its fixed size whatever n says, and other types have no value bytes to
      // read.
      if (type == TYPE_INT) {
        unsigned char b[4];
        if (!Read(b, 4)) return false;
        s.value.nVal = CVexoScript::IntFromChar(b);
      } else if (type == TYPE_DOUBLE) {
        unsigned char b[8];
        if (!Read(b, 8)) return false;
        s.value.dVal = CVexoScript::DoubleFromChar(b);
      } else if (type == TYPE_STRING) {
        // The string constructor takes its length as an int, so a length that does not fit is
        // refused here along with one beyond the end of the file.
        if (n > m_nRemaining || n >= INT_MAX) return false;
        std::string text(n, '\0');
        if (!Read(text.data(), n)) return false;
        s.value.pStr = new stringx(text.data(), static_cast<int>(n));
      }
    }

    for (uint32_t i = 0; i < counts[2]; ++i) {
      uint32_t n;
      uint16_t unused;
      char* name;
      if (!U32(n) || !U16(unused) || !Name(n, name)) return false;
      symtab2& s = e.m_Funcs[i];
      s.name = name;
      s.kind = SYM_FUNC;
      s.type = TYPE_NONE;
      // The function stays unbound until AddFunc finds this name in the table.
      s.value.pFunc = nullptr;
      e.m_nFuncCount = static_cast<int>(i) + 1;
    }

    char mark[8];
    if (!Read(mark, sizeof mark) || memcmp(mark, kTableMark, sizeof mark) != 0) return false;

    uint32_t count;
    // The product is formed in 64 bits: 200,000,000 instructions of 26 bytes are 5,200,000,000
    // bytes, which would wrap in 32 bits and could pass the comparison.
    if (!U32(count) || count > INT_MAX || static_cast<uint64_t>(count) * kInstructionSize > m_nRemaining)
      return false;
    e.m_pRawCode = new CVexoScript::tagRawCode[count > 0 ? count : 1];
    for (uint32_t i = 0; i < count; ++i) {
      unsigned char b[kInstructionSize];
      if (!Read(b, sizeof b)) return false;
      CVexoScript::tagRawCode& c = e.m_pRawCode[i];
      c.opcode = static_cast<unsigned short>(b[0] | (b[1] << 8));
      // PreCompile narrows the opcode to one byte, so the range has to be checked on the full 16
      // bits: 257 would otherwise turn into 1. Opcode 0 is refused too, since it marks the end of
      // the linked code.
      if (c.opcode < 1 || c.opcode > kMaxOpcode) return false;
      for (int k = 0; k < 2; ++k) {
        // The operands start at bytes 2 and 14 of the record, and their indexes at bytes 6 and 18.
        const unsigned char* op = b + 2 + 12 * k;
        c.kind[k] = static_cast<unsigned short>(op[0] | (op[1] << 8));
        c.index[k] = CVexoScript::IntFromChar(op + 4);
        // The bound is the size of the table, not the count of symbols in the file, so an operand
        // may name an entry the file never defined; that entry is zeroed. For other kinds the
        // index is ignored, as PreCompile links them to null.
        bool tabled = c.kind[k] >= SYM_VAR && c.kind[k] <= SYM_FUNC;
        if (tabled && (c.index[k] < 0 || c.index[k] >= CVexoScript::MAX_SYMBOLS)) return false;
      }
    }
    // Set last, so the count stays 0 and IsValid fails for as long as the code is incomplete.
    e.m_nCodeCount = static_cast<int>(count);
    return true;
  }
};

CVexoScript::CVexoScript()
    : m_nFlag(0),
      m_pArgs{},
      m_nArgCount(0),
      m_Vars{},
      m_nVarCount(0),
      m_Consts{},
      m_nConstCount(0),
      m_Temps{},
      m_nTempCount(0),
      m_Funcs{},
      m_nFuncCount(0),
      m_nError(0),
      m_pRawCode(nullptr),
      m_nCodeCount(0),
      m_pCode(nullptr),
      m_EmptyText(""),
      m_nPC(0),
      m_nStepLimit(DEFAULT_STEP_LIMIT) {
  InitStacks();
}

CVexoScript::~CVexoScript() {
  FreeStacks();
  FreePreCompileData();
}

// Zeroes the tables without releasing anything. Once symbols own names or strings, go through
// FreeStacks, which frees them first.
void CVexoScript::InitStacks() {
  memset(m_pArgs, 0, sizeof m_pArgs);
  m_nArgCount = 0;
  // Inside the loop the table is a plain pointer, so the size in bytes has to be spelled out;
  // sizeof table would be the size of the pointer.
  for (symtab2* table : {m_Vars, m_Consts, m_Temps, m_Funcs}) memset(table, 0, sizeof(symtab2) * MAX_SYMBOLS);
  m_nVarCount = m_nConstCount = m_nTempCount = m_nFuncCount = 0;
}

void CVexoScript::FreeStacks() {
  // Every entry, not only those up to each count: the code may write to any
  // symbol its operands can reach (temporaries have no count at all).
  for (symtab2* table : {m_Vars, m_Consts, m_Temps, m_Funcs})
    for (int i = 0; i < MAX_SYMBOLS; ++i) FreeVar(&table[i]);
  InitStacks();
}

void CVexoScript::FreePreCompileData() {
  delete[] m_pRawCode;
  m_pRawCode = nullptr;
  delete[] m_pCode;
  m_pCode = nullptr;
  m_nCodeCount = 0;
}

// The guarded block gives 1 for a loaded file, 0 for one that could not be opened or is not a
// regular file, and -1 for a load that broke off. Only -1 sets the error flag.
int CVexoScript::LoadScript(const char* path) {
  FreeStacks();
  FreePreCompileData();
  ClearErr();
  m_nFlag = 0;
  m_nPC = 0;
  if (!path) return 0;
  // -1: the file was opened and did not load (also when memory ran out).
  const int loaded = qx::GuardExport("CVexoScript::LoadScript", -1, [&] {
    std::string native;
    if (qx::ToNativePath(path, native) != ERROR_SUCCESS) return 0;
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(native.c_str(), "rb"), &fclose);
    if (!file) return 0;
    struct stat st;
    // The size taken here is the budget for all later reads, so it must come from a regular file;
    // a pipe or a device has no such size.
    if (fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    VexoLoader loader{file.get(), static_cast<uint64_t>(st.st_size)};
    return loader.Load(*this) ? 1 : -1;
  });
  // A load that broke off may have filled part of the tables and allocated the raw code, so both
  // are emptied again.
  if (loaded < 0) {
    FreeStacks();
    FreePreCompileData();
    m_nError = 1;
    return 0;
  }
  return loaded;
}

int CVexoScript::IsValid() {
  return m_nError == 0 && m_nCodeCount > 0 ? 1 : 0;
}

// Links once per load: while linked code exists the call returns 1 at once, and LoadScript deletes
// that code so that the next script is linked afresh.
int CVexoScript::PreCompile() {
  if (m_pCode) return 1;
  if (m_nCodeCount <= 0 || !m_pRawCode) return 0;
  // One entry more than the code: opcode 0 marks the end for the machine.
  m_pCode = new tagLinkedCode[static_cast<size_t>(m_nCodeCount) + 1];
  m_pCode[m_nCodeCount] = {qx::IEnd, qx::IEnd, qx::IEnd, 0, 0, 0, 0, nullptr, nullptr, nullptr};
  for (int i = 0; i < m_nCodeCount; ++i) {
    const tagRawCode& raw = m_pRawCode[i];
    tagLinkedCode& code = m_pCode[i];
    // The loader accepts opcodes 1 to 30 only.
    code.opcode = code.single = code.fileOpcode = static_cast<unsigned char>(raw.opcode);
    code.compare = 0;
    code.jumpOffset = 0;
    code.targetRun = 0;
    code.target = nullptr;
    symtab2** operands[2] = {&code.a, &code.b};
    for (int k = 0; k < 2; ++k) {
      int index = raw.index[k];
      switch (raw.kind[k]) {
        case SYM_VAR:
          *operands[k] = &m_Vars[index];
          break;
        case SYM_CONST:
          *operands[k] = &m_Consts[index];
          break;
        case SYM_TEMP:
          *operands[k] = &m_Temps[index];
          break;
        case SYM_FUNC:
          *operands[k] = &m_Funcs[index];
          break;
        default:
          *operands[k] = nullptr;
          break;
      }
    }
  }
  delete[] m_pRawCode;
  m_pRawCode = nullptr;
  unsigned int run = 0;
  // Goes backwards because a run length builds on that of the next instruction. For mov, add, jfl,
  // mov the lengths come out as 3, 2, 1, 1.
  for (int i = m_nCodeCount - 1; i >= 0; --i) {
    tagLinkedCode& code = m_pCode[i];
    run = qx::EndsStraightCode(code.fileOpcode) ? 1 : run + 1;
    code.run = run;
    const bool jump =
        code.fileOpcode == qx::IJfl || code.fileOpcode == qx::IJnfl || code.fileOpcode == qx::IJmp;
    if (jump && code.a && code.a->type == TYPE_INT) {
      // Offsets count from the jump itself: -4 at index 7 leads to index 3. The sum is 64 bits
      // wide, so an extreme offset cannot overflow. A target equal to the code count is the end
      // entry and counts as valid; one outside keeps the null target.
      const long long target = static_cast<long long>(i) + code.a->value.nVal;
      if (target >= 0 && target <= m_nCodeCount) {
        code.jumpOffset = code.a->value.nVal;
        code.target = &m_pCode[target];
      }
    }
  }
  // Needs its own pass: in the loop above, a backward jump is visited before the instruction it
  // leads to has its run length.
  for (int i = 0; i < m_nCodeCount; ++i) {
    if (m_pCode[i].target) m_pCode[i].targetRun = m_pCode[i].target->run;
  }
  CombineInstructions();
  // A built-in replaces a function of the same name bound before linking; one bound after linking
  // stays.
  for (int i = 0; i < qx::kVexoBuiltinCount; ++i)
    AddFunc(qx::kVexoBuiltins[i].name, qx::kVexoBuiltins[i].func);
  return 1;
}

// Marks the instructions whose integer shortcut needs operands they lack,
// and puts combined instructions (modules/script/vexo_opcodes.h) at the start of the
// sequences the compiler writes for tests:
//   mov t x; cmp t y; jfl/jnfl j      (a comparison overwrites its left
//   mov t x; cmp t y                   operand, so the value is copied first)
//   cmp t y; jfl/jnfl j
//   add x k; mov t x; cmp t y; jfl/jnfl j   (the step and test of a loop)
//   op1 x p; op2 x q                         (op1, op2: add, sub or mul)
void CVexoScript::CombineInstructions() {
  tagLinkedCode* const code = m_pCode;
  const int count = m_nCodeCount;
  // "cmp t y" at k, with both operands.
  auto comparesInto = [&](int k, const symtab2* t) {
    return k < count && qx::IsComparison(code[k].fileOpcode) && code[k].a == t && code[k].b;
  };
  auto jumpsOnFlag = [&](int k) {
    return k < count && qx::IsConditionalJump(code[k].fileOpcode) && code[k].a;
  };
  // Packs the stored results into bits 0 to 2 and the jump decisions into bits 3 to 5. For lt the
  // stored bits are 001; followed by jfl the result is 001001, followed by jnfl it is 110001, as
  // that jump is taken when x is equal or greater. A negative jump index leaves the upper bits 0.
  auto outcomes = [&](int cmp, int jump) {
    const unsigned stored = qx::CompareOutcomes(code[cmp].fileOpcode);
    if (jump < 0) return stored;
    const unsigned taken = code[jump].fileOpcode == qx::IJfl ? stored : ~stored & 7u;
    return stored | taken << qx::kCompareJumpShift;
  };
  for (int i = 0; i < count; ++i) {
    tagLinkedCode& c = code[i];
    // An instruction lacking an operand cannot start a sequence. Its fileOpcode stays unchanged.
    if (!c.a || !c.b) {
      const unsigned op = c.fileOpcode;
      if (op == qx::IMov || op == qx::IAdd || op == qx::ISub || op == qx::IMul || op == qx::ILt)
        c.opcode = c.single = qx::IMissingOperand;
      continue;
    }
    if (c.fileOpcode == qx::IMov && comparesInto(i + 1, c.a) && code[i + 1].b != c.a) {
      // y is not t, which the copy would have changed.
      const bool jump = jumpsOnFlag(i + 2);
      // The comparison after this mov is visited next and may become ICmpJump itself, so a jump
      // that lands on it still runs a combined instruction.
      c.opcode = jump ? qx::IMovCmpJump : qx::IMovCmp;
      c.compare = static_cast<unsigned char>(outcomes(i + 1, jump ? i + 2 : -1));
    } else if (qx::IsComparison(c.fileOpcode) && jumpsOnFlag(i + 1)) {
      c.opcode = qx::ICmpJump;
      c.compare = static_cast<unsigned char>(outcomes(i, i + 1));
    }
  }
  // "add x k" before "mov t x; cmp t y; jfl/jnfl j"; arithmetic on the same x twice.
  for (int i = 0; i + 1 < count; ++i) {
    tagLinkedCode& c = code[i];
    const tagLinkedCode& next = code[i + 1];
    // The mov must copy the same x that the add changes. The comparison outcomes stay in the mov's
    // entry; this entry's compare remains 0.
    if (c.opcode == qx::IAdd && next.opcode == qx::IMovCmpJump && next.b == c.a) {
      c.opcode = qx::IAddMovCmpJump;
    } else if (c.opcode == c.fileOpcode && next.opcode == next.fileOpcode && next.a == c.a && next.b != c.a) {
      if (const unsigned pair = qx::ArithPairOpcode(c.opcode, next.opcode))
        c.opcode = static_cast<unsigned char>(pair);
    }
  }
}

// Bindings live in the function table, which LoadScript clears, so a host has to bind its
// functions again after each load.
int CVexoScript::AddFunc(const char* name, VEXOFUNC func) {
  if (!IsValid() || !name) return 0;
  int bound = 0;
  for (int i = 0; i < m_nFuncCount; ++i) {
    if (m_Funcs[i].name && strcmp(m_Funcs[i].name, name) == 0) {
      m_Funcs[i].value.pFunc = func;
      bound = 1;
    }
  }
  return bound;
}

void CVexoScript::DumpVars() {
  for (int i = 0; i < m_nVarCount; ++i) {
    const symtab2& v = m_Vars[i];
    printf("变量名: %s\n", v.name ? v.name : "");
    fputs("数据类型: ", stdout);
    switch (v.type) {
      case TYPE_INT:
        fputs("整型\n", stdout);
        printf("值: %d\n", v.value.nVal);
        break;
      case TYPE_DOUBLE:
        fputs("浮点型\n", stdout);
        printf("值: %lf\n", v.value.dVal);
        break;
      case TYPE_STRING:
        fputs("字符串型\n", stdout);
        printf("值: %s\n", v.value.pStr ? v.value.pStr->c_str() : "");
        break;
      default:
        break;
    }
    fputs("\n", stdout);
  }
  fflush(stdout);
}

// The type is tested before it is cleared, since the value is a union: deleting it for a number
// would take the number for a pointer. On a zeroed entry this does nothing harmful.
void CVexoScript::FreeVar(symtab2* sym) {
  if (!sym) return;
  free(sym->name);
  sym->name = nullptr;
  if (sym->type == TYPE_STRING) delete sym->value.pStr;
  sym->kind = 0;
  sym->type = TYPE_NONE;
  memset(&sym->value, 0, sizeof sym->value);
}

int CVexoScript::VarCopy(symtab2* dst, symtab2* src) {
  if (!dst || !src || dst->kind == SYM_CONST || dst->kind == SYM_FUNC) return 0;
  if (dst == src) return 1;
  if (src->type == TYPE_STRING) {
    // The old value is a number or another pointer, so it is cleared before the test below could
    // take its bits for a string.
    if (dst->type != TYPE_STRING) {
      dst->type = TYPE_STRING;
      dst->value.pStr = nullptr;
    }
    if (!dst->value.pStr) {
      dst->value.pStr =
          qx::GuardExport("CVexoScript::VarCopy", static_cast<stringx*>(nullptr), [] { return new stringx; });
      if (!dst->value.pStr) return 0;  // a string symbol without a string reads as ""
    }
    if (src->value.pStr)
      *dst->value.pStr = *src->value.pStr;
    else
      *dst->value.pStr = "";
    return 1;
  }
  // The union is overwritten next, so a string that dst owns has to be released first or it would
  // leak.
  qx::ReleaseString(dst);
  dst->type = src->type;
  dst->value = src->value;
  return 1;
}

// The order of the operands matters: none on the left of a string gives string, while a string on
// the left of none is incompatible. On 0 the result is not written.
int CVexoScript::IsTypeCompatible(int left, int right, int* result) {
  int type;
  if (left == right || left == TYPE_NONE)
    type = right;
  else if (left == TYPE_STRING || right == TYPE_STRING)
    return 0;
  else
    type = TYPE_DOUBLE;
  if (result) *result = type;
  return 1;
}

int CVexoScript::IntFromChar(const unsigned char* p) {
  if (!p) return 0;
  return Int32FromBytes(p);
}

double CVexoScript::DoubleFromChar(const unsigned char* p) {
  if (!p) return 0.0;
  uint64_t bits = 0;
  // Starts at the highest byte, as the file stores the lowest first. Six zero bytes followed by F8
  // 3F give 0x3FF8000000000000, which is 1.5.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  return std::bit_cast<double>(bits);
}
