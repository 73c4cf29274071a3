#pragma once
// CVexoScript: loads a compiled script file (symbol tables and three-address
// instructions), links the instructions to their symbols and runs them on a
// stack machine with the built-in functions.
//
// File layout (little-endian, no padding):
//   "VEXOSCRIPT 1.0  " (16 bytes), variable count V, constant count C,
//   function count F (4 bytes each, unsigned, at most 300 each);
//   V variables: name length n (4), type (2), n bytes of name;
//   C constants: length n (4), type (2), then a 4-byte int (type 1), an
//     8-byte double (type 2), n bytes of text (type 3) or nothing (other types);
//   F functions: name length n (4), 2 unused bytes, n bytes of name;
//   "SYMTABED", instruction count N (4), N instructions of 26 bytes:
//     opcode (2), first operand (12), second operand (12); an operand is
//     kind (2: 0 none, 1 variable, 2 constant, 3 temporary, 4 function),
//     2 unused bytes, index into the kind's table (4, signed), 4 unused bytes.

#include "libs/platform/types.h"
#include "modules/script/stringx.h"

enum eDataType : int { TYPE_NONE = 0, TYPE_INT = 1, TYPE_DOUBLE = 2, TYPE_STRING = 3 };

// Symbol kinds, as the operands of the file name them.
enum { SYM_NONE = 0, SYM_VAR = 1, SYM_CONST = 2, SYM_TEMP = 3, SYM_FUNC = 4 };

struct symtab2;

// A native function: a built-in or one that a host binds with AddFunc. The
// arguments stand in the order they were pushed; the compiled code pushes a
// call's arguments from the last to the first, so for f(p1, ..., pn) p1 is
// arguments[count - 1]. Returns nonzero on success.
typedef int (*VEXOFUNC)(symtab2** arguments, int count, symtab2* result);

struct symtab2 {
  char* name;  // NUL-terminated copy (malloc); NULL for constants and temporaries
  int kind;
  eDataType type;
  union {
    int nVal;
    double dVal;
    stringx* pStr;   // owned by the symbol; may be NULL for a string
    VEXOFUNC pFunc;  // a function's bound native function
  } value;
};

class QX_API CVexoScript {
 public:
  enum { MAX_SYMBOLS = 300, MAX_ARGS = 30 };

  // Instructions one Run executes at most before it stops (100 million). No
  // script of the kind this engine runs comes near it; it ends a damaged file
  // that loops for ever after a fraction of a second.
  static constexpr unsigned long long DEFAULT_STEP_LIMIT = 100000000ull;

  CVexoScript();
  virtual ~CVexoScript();
  CVexoScript(const CVexoScript&) = delete;
  CVexoScript& operator=(const CVexoScript&) = delete;

  // Loads a compiled file, replacing what the engine held. 1 on success; 0 on
  // failure (also when memory runs out), which leaves the engine empty (and
  // sets the error unless the file could not be opened).
  virtual int LoadScript(const char* path);
  virtual int IsValid();
  // Runs the code from its first instruction. 1 when the run ended normally;
  // 0 when there is no code, a jump left the code, the step limit was hit, a
  // bound function threw or memory ran out (the exception ends the run here).
  virtual int Run();
  // Writes every variable to standard output.
  virtual void DumpVars();
  // Binds a native function to every function of the script with that name
  // (only while the engine is valid). Returns 1 when the script uses the name.
  virtual int AddFunc(const char* name, VEXOFUNC func);

  symtab2* GetVarList() { return m_Vars; }
  int GetVarCount() { return m_nVarCount; }

  void SetStepLimit(unsigned long long steps) { m_nStepLimit = steps; }
  unsigned long long GetStepLimit() const { return m_nStepLimit; }

  // Frees the symbol's name and string; kind, type and value become 0.
  static void FreeVar(symtab2* sym);
  // dst takes src's type and a copy of its value; 0 when dst is a constant or
  // a function (or missing), or when memory runs out.
  static int VarCopy(symtab2* dst, symtab2* src);
  // Equal types or a left type of none: the right type; a string with
  // anything else: incompatible (0); an integer with a double: double.
  static int IsTypeCompatible(int left, int right, int* result);

 protected:
  struct tagRawCode {
    unsigned short opcode;
    unsigned short kind[2];
    int index[2];
  };
  // An instruction as the machine runs it (see modules/script/vexo_opcodes.h).
  struct tagLinkedCode {
    unsigned char opcode;      // what the machine runs
    unsigned char single;      // what runs this instruction alone: opcode, unless combined
    unsigned char fileOpcode;  // the file's opcode
    unsigned char compare;     // a combined instruction's comparison outcomes
    // Instructions from this one up to and including the next one that may
    // jump (or the last one): all of them run once this one does, so the
    // step limit is counted once for them.
    unsigned int run;
    // A jump's target worked out when linking (NULL: none) for the offset
    // its operand held then, with that target's run; it is taken while the
    // operand still holds that offset.
    int jumpOffset;
    unsigned int targetRun;
    const tagLinkedCode* target;
    symtab2* a;
    symtab2* b;
  };

  void ClearErr() { m_nError = 0; }
  int PreCompile();
  void CombineInstructions();
  void InitStacks();
  void FreeStacks();
  void FreePreCompileData();
  static int IntFromChar(const unsigned char* p);
  static double DoubleFromChar(const unsigned char* p);

  int m_nFlag;
  symtab2* m_pArgs[MAX_ARGS];
  int m_nArgCount;
  symtab2 m_Vars[MAX_SYMBOLS];
  int m_nVarCount;
  symtab2 m_Consts[MAX_SYMBOLS];
  int m_nConstCount;
  symtab2 m_Temps[MAX_SYMBOLS];
  int m_nTempCount;
  symtab2 m_Funcs[MAX_SYMBOLS];
  int m_nFuncCount;
  int m_nError;
  tagRawCode* m_pRawCode;
  int m_nCodeCount;
  tagLinkedCode* m_pCode;
  stringx m_EmptyText;
  int m_nPC;
  unsigned long long m_nStepLimit;

 private:
  friend struct VexoMachine;
  friend struct VexoLoader;
};
