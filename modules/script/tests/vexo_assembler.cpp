/*
 * Builds the bytes of compiled script files, either from a small text form or record by record.
 * Assemble hands the source to an Assembler, which splits it into words, collects variables,
 * functions and labels in a first pass and encodes instructions in a second. Both passes fill one
 * ImageBuilder, whose Bytes method finally writes out the tables and code. Names must all be known
 * before encoding starts, which is what lets a jump refer to a label further down. The remaining
 * functions convert numbers and hex text to bytes and move whole files.
 */
#include "modules/script/tests/vexo_assembler.h"

#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace qx::vexo_test {

std::string U16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string U32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Shifting the bit pattern keeps the byte order independent of the host. For example, 2.5 is
// 0x4004000000000000 and is written as six zero bytes, then 04 and 40.
std::string F64(double v) {
  uint64_t bits = std::bit_cast<uint64_t>(v);
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>((bits >> (8 * i)) & 0xFF);
  return s;
}

// The returned position counts from 0 and is what an operand stores as its index. Names are not
// checked for duplicates here.
int ImageBuilder::AddVar(const std::string& name, uint16_t type) {
  vars.push_back({name, type, {}, {}});
  return static_cast<int>(vars.size()) - 1;
}

int ImageBuilder::AddConst(uint16_t type, const std::string& value) {
  // An int or a double carries the size of its value in the length field.
  std::optional<uint32_t> length;
  if (type == 1 || type == 2) length = static_cast<uint32_t>(value.size());
  consts.push_back({{}, type, value, length});
  return static_cast<int>(consts.size()) - 1;
}

int ImageBuilder::AddConstInt(int32_t v) {
  return AddConst(1, U32(static_cast<uint32_t>(v)));
}
int ImageBuilder::AddConstDouble(double v) {
  return AddConst(2, F64(v));
}
int ImageBuilder::AddConstString(const std::string& text) {
  return AddConst(3, text);
}

int ImageBuilder::AddFunc(const std::string& name) {
  funcs.push_back({name, 0, {}, {}});
  return static_cast<int>(funcs.size()) - 1;
}

void ImageBuilder::Add(uint16_t opcode, Operand a, Operand b) {
  code.push_back({opcode, a, b});
}

// Writes the magic, three counts, the three symbol tables, the mark, the code count and the
// instructions, in that order. A symbol is a 4-byte length, a 2-byte type and its bytes; an
// instruction takes 2 bytes plus 12 for each operand, 26 in all. An override replaces only the
// written count or length, while the records themselves are still written completely.
std::string ImageBuilder::Bytes() const {
  std::string out = magic;
  out += U32(varCount.value_or(static_cast<uint32_t>(vars.size())));
  out += U32(constCount.value_or(static_cast<uint32_t>(consts.size())));
  out += U32(funcCount.value_or(static_cast<uint32_t>(funcs.size())));
  for (const auto& v : vars)
    out += U32(v.length.value_or(static_cast<uint32_t>(v.name.size()))) + U16(v.type) + v.name;
  for (const auto& c : consts)
    out += U32(c.length.value_or(static_cast<uint32_t>(c.value.size()))) + U16(c.type) + c.value;
  for (const auto& f : funcs)
    out += U32(f.length.value_or(static_cast<uint32_t>(f.name.size()))) + U16(f.type) + f.name;
  out += mark;
  out += U32(codeCount.value_or(static_cast<uint32_t>(code.size())));
  for (const auto& i : code) {
    out += U16(i.opcode);
    for (const Operand* o : {&i.a, &i.b})
      out += U16(o->kind) + U16(o->pad1) + U32(static_cast<uint32_t>(o->index)) + U32(o->pad2);
  }
  return out;
}

namespace {

// The position in this table plus one is the opcode number, from mov as 1 to continue as 30.
// Inserting or reordering entries would change the encoding of those behind them.
const char* const kOpcodes[] = {"mov",   "add",     "sub",    "mul",  "div",   "mod",     "pow",  "umi",
                                "de",    "call",    "push",   "popf", "lt",    "gt",      "le",   "ge",
                                "ne",    "eq",      "and",    "or",   "not",   "jfl",     "jnfl", "jmp",
                                "snull", "notnull", "return", "nop",  "break", "continue"};

// Keeps the source line number, counted from 1, because blank and comment lines are dropped before
// the passes and errors must still name the right line.
struct Line {
  int number;
  std::vector<std::string> words;
};

// Splits a line into words; a quoted string is one word (kept with its quotes).
bool Split(const std::string& text, std::vector<std::string>& words, std::string& error) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // A semicolon starts a comment only here, between words, or where it ends an unquoted word;
    // inside quotes it is text.
    if (c == ';') break;
    if (isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    std::string word;
    if (c == '"') {
      word += c;
      ++i;
      bool closed = false;
      while (i < text.size()) {
        word += text[i];
        // Takes the character after a backslash along unseen, so \" does not close the string. The
        // escapes stay as written until Unquote decodes them.
        if (text[i] == '\\' && i + 1 < text.size()) {
          word += text[++i];
        } else if (text[i] == '"') {
          closed = true;
          ++i;
          break;
        }
        ++i;
      }
      if (!closed) {
        error = "unterminated string";
        return false;
      }
    } else {
      while (i < text.size() && !isspace(static_cast<unsigned char>(text[i])) && text[i] != ';')
        word += text[i++];
    }
    words.push_back(word);
  }
  return true;
}

// Expects a word that still has both its quotes, as Split delivers it, and appends the decoded
// text to out.
bool Unquote(const std::string& word, std::string& out) {
  std::string inner = word.substr(1, word.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '\\') {
      out += inner[i];
      continue;
    }
    if (++i == inner.size()) return false;
    switch (inner[i]) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'x':
        // At this point i is on the x, and both hex digits must still lie inside the text. \x41
        // then adds the single byte 'A' and skips two characters.
        if (i + 2 >= inner.size()) return false;
        out += static_cast<char>(std::stoi(inner.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default:
        out += inner[i];
        break;
    }
  }
  return true;
}

// Only the start of the word decides: an optional sign, then a digit or a dot. A name such as
// "else" is thus not a number despite its e, while "1e3" is one and counts as a double.
bool IsNumber(const std::string& w, bool& isFloat) {
  if (w.empty()) return false;
  size_t i = (w[0] == '-' || w[0] == '+') ? 1 : 0;
  if (i >= w.size() || !(isdigit(static_cast<unsigned char>(w[i])) || w[i] == '.')) return false;
  isFloat = w.find_first_of(".eE") != std::string::npos;
  return true;
}

class Assembler {
 public:
  std::optional<std::string> Run(std::string_view source, std::string& error) {
    std::vector<Line> lines;
    std::istringstream in{std::string(source)};
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
      ++number;
      Line line{number, {}};
      if (!Split(text, line.words, error)) return Fail(number, error);
      if (!line.words.empty()) lines.push_back(std::move(line));
    }
    // Pass 1: declarations and labels.
    int index = 0;
    // The index counts instructions, not lines, so a label gets the number of the instruction that
    // follows it. A label at the very end gets the total number of instructions.
    for (const Line& l : lines) {
      const auto& w = l.words;
      if (w[0] == "var") {
        uint16_t type;
        if (w.size() != 3 || !Type(w[2], type)) return Fail(l.number, "var NAME TYPE");
        // A repeated name adds another record, and the map keeps the newest index. Since this pass
        // ends before operands are read, all uses refer to the last declaration.
        m_vars[w[1]] = m_image.AddVar(w[1], type);
      } else if (w[0] == "func") {
        if (w.size() != 2) return Fail(l.number, "func NAME");
        m_funcs[w[1]] = m_image.AddFunc(w[1]);
      } else if (w[0].back() == ':' && w.size() == 1) {
        m_labels[w[0].substr(0, w[0].size() - 1)] = index;
      } else {
        ++index;
      }
    }
    // Pass 2: instructions.
    index = 0;
    for (const Line& l : lines) {
      const auto& w = l.words;
      // This test must match the first pass exactly, or the index would drift away from the label
      // positions and jumps would go to the wrong place.
      if (w[0] == "var" || w[0] == "func" || (w[0].back() == ':' && w.size() == 1)) continue;
      uint16_t op = 0;
      for (size_t k = 0; k < sizeof kOpcodes / sizeof kOpcodes[0]; ++k)
        if (w[0] == kOpcodes[k]) op = static_cast<uint16_t>(k + 1);
      // Zero can mean "not found" because the table's numbers start at 1.
      if (!op) return Fail(l.number, "unknown opcode " + w[0]);
      if (w.size() > 3) return Fail(l.number, "too many operands");
      // Operands that are not given keep the default kind kNone, so a short instruction still
      // writes both records.
      Operand ops[2];
      for (size_t k = 1; k < w.size(); ++k)
        if (!ParseOperand(w[k], index, ops[k - 1], error)) return Fail(l.number, error);
      m_image.Add(op, ops[0], ops[1]);
      ++index;
    }
    return m_image.Bytes();
  }

 private:
  // Stores the message with its line number in the member, while Run's error parameter carries
  // only the bare reason from the helpers.
  std::optional<std::string> Fail(int line, const std::string& what) {
    m_error = "line " + std::to_string(line) + ": " + what;
    return std::nullopt;
  }

  static bool Type(const std::string& w, uint16_t& type) {
    static const std::map<std::string, uint16_t> names = {{"none", 0}, {"int", 1}, {"float", 2}, {"str", 3}};
    auto it = names.find(w);
    if (it != names.end()) {
      type = it->second;
      return true;
    }
    bool f;
    // The flag is read only after IsNumber returned true, which is the case in which it has been
    // set.
    if (!IsNumber(w, f) || f) return false;
    type = static_cast<uint16_t>(std::stoi(w));
    return true;
  }

  int Constant(uint16_t type, const std::string& bytes) {
    // The type is part of the key, so an int and a string with the same four bytes stay separate.
    // Doubles are compared by their bytes, which keeps 0.0 and -0.0 apart.
    auto key = std::make_pair(type, bytes);
    auto it = m_consts.find(key);
    if (it != m_consts.end()) return it->second;
    int i = m_image.AddConst(type, bytes);
    m_consts[key] = i;
    return i;
  }

  // The order of the tests decides what a word means: prefixes first, then numbers, then names. A
  // name declared as both variable and function is taken as the variable.
  bool ParseOperand(const std::string& w, int index, Operand& op, std::string& error) {
    bool isFloat = false;
    if (w == "_") {
      op = {};
    } else if (w[0] == '%') {
      op = {kTemp, std::stoi(w.substr(1))};
    } else if (w[0] == '@') {
      auto it = m_labels.find(w.substr(1));
      if (it == m_labels.end()) {
        error = "unknown label " + w;
        return false;
      }
      // The offset is the target minus the current instruction. From instruction 5 back to label 2
      // it is -3, stored as FD FF FF FF.
      op = {kConst, Constant(1, U32(static_cast<uint32_t>(it->second - index)))};
    } else if (w[0] == '"') {
      std::string text;
      if (!Unquote(w, text)) {
        error = "bad string " + w;
        return false;
      }
      op = {kConst, Constant(3, text)};
    } else if (IsNumber(w, isFloat)) {
      // Integers are read as 64 bits and cut to 32, so 4294967295 is accepted and gives the same
      // bytes as -1.
      if (isFloat)
        op = {kConst, Constant(2, F64(std::stod(w)))};
      else
        op = {kConst, Constant(1, U32(static_cast<uint32_t>(std::stoll(w))))};
    } else if (m_vars.count(w)) {
      op = {kVar, m_vars[w]};
    } else if (m_funcs.count(w)) {
      op = {kFunc, m_funcs[w]};
    } else {
      error = "unknown name " + w;
      return false;
    }
    return true;
  }

 public:
  std::string m_error;

 private:
  ImageBuilder m_image;
  std::map<std::string, int> m_vars, m_funcs, m_labels;
  std::map<std::pair<uint16_t, std::string>, int> m_consts;
};

}  // namespace

std::optional<std::string> Assemble(std::string_view source, std::string* error) {
  // Tables and image gather up during a run, so each source gets its own Assembler.
  Assembler a;
  std::string e;
  auto bytes = a.Run(source, e);
  if (!bytes && error) *error = a.m_error;
  return bytes;
}

std::optional<std::string> ParseHex(std::string_view text) {
  std::string out;
  // Holds the first digit of a pair, or -1 when none is waiting. Blanks do not reset it, so "4 1"
  // still gives the one byte 0x41.
  int nibble = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (isspace(static_cast<unsigned char>(c))) continue;
    if (!isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    int v = isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
    if (nibble < 0) {
      nibble = v;
    } else {
      out += static_cast<char>(nibble << 4 | v);
      nibble = -1;
    }
  }
  // A digit left over means an odd number of digits, which is rejected instead of being padded.
  if (nibble >= 0) return std::nullopt;
  return out;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that could not be opened leaves the stream in a failed state, so the write does nothing
  // and the result is false.
  return static_cast<bool>(f);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace qx::vexo_test
