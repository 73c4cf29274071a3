#pragma once
// Test support: writes compiled script files.
//
// ImageBuilder writes exactly the records it is given (for damaged files);
// Assemble() turns a small text form into a file:
//
//   ; comment
//   var NAME TYPE        TYPE: none, int, float, str or a number
//   func NAME
//   LABEL:
//   OP [A [B]]           OP: mov add sub mul div mod pow umi de call push popf
//                        lt gt le ge ne eq and or not jfl jnfl jmp snull
//                        notnull return nop break continue
//
// Operands: a variable or function name; 12 (int constant); 2.5 or 1e3
// (double constant); "text" (string constant, escapes \\ \" \n \t \xHH);
// %N (temporary N); @LABEL (int constant: the label's offset from this
// instruction, for jumps); _ (no operand). Equal constants are shared.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::vexo_test {

enum : uint16_t { kNone = 0, kVar = 1, kConst = 2, kTemp = 3, kFunc = 4 };

struct Operand {
  uint16_t kind = kNone;
  int32_t index = 0;
  uint16_t pad1 = 0;  // unused bytes, normally 0
  uint32_t pad2 = 0;
};

struct Instruction {
  uint16_t opcode = 0;
  Operand a, b;
};

class ImageBuilder {
 public:
  struct Symbol {
    std::string name;                // variables and functions
    uint16_t type = 0;               // the unused field for functions
    std::string value;               // constants: the value bytes as written
    std::optional<uint32_t> length;  // the length field when it should lie
  };

  int AddVar(const std::string& name, uint16_t type);
  int AddConst(uint16_t type, const std::string& value);  // value bytes as written
  int AddConstInt(int32_t v);
  int AddConstDouble(double v);
  int AddConstString(const std::string& text);
  int AddFunc(const std::string& name);
  void Add(uint16_t opcode, Operand a = {}, Operand b = {});

  std::string Bytes() const;

  std::string magic = std::string("VEXOSCRIPT 1.0  ", 16);
  std::string mark = "SYMTABED";
  std::vector<Symbol> vars, consts, funcs;
  std::vector<Instruction> code;
  std::optional<uint32_t> varCount, constCount, funcCount, codeCount;  // to make the counts lie
};

// Assembles the text form; on failure returns nullopt and sets *error.
std::optional<std::string> Assemble(std::string_view source, std::string* error = nullptr);

// Little-endian helpers for hand-made files.
std::string U16(uint16_t v);
std::string U32(uint32_t v);
std::string F64(double v);

// Parses annotated hex: pairs of hex digits; '#' starts a comment to the end
// of the line; blanks are ignored.
std::optional<std::string> ParseHex(std::string_view text);

bool WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

}  // namespace qx::vexo_test
