/*
 * Tests whether a whole GBK text matches a regular expression. Parser turns the pattern into a
 * tree of nodes plus a list of character sets, Compiler flattens the tree into a program of steps,
 * and Matcher runs that program over the text. The stages are linked by indexes into shared
 * vectors, so the sets made by the parser must live until the match ends. Matcher follows all
 * possible paths at once instead of backtracking, so its work per character is bounded by the
 * program's length. A pattern error or a limit that is passed ends in "no match".
 */
#include "libs/common/regex_match.h"

#include <bitset>
#include <cstdint>
#include <utility>
#include <vector>

#include "libs/platform/codepage.h"

namespace {

using ByteSet = std::bitset<256>;

// What one step accepts. The text is read by GBK characters: a lead byte with
// its trail byte is one character (code lead << 8 | trail), tested against
// `doubles`; any other byte is tested against `bytes`. So an ASCII class or
// escape never matches half of a GBK character.
struct CharSet {
  ByteSet bytes;
  bool allDoubles = false;  // every GBK character but those in `doubles`
  std::vector<std::pair<unsigned, unsigned>> doubles;

  // code must be below 256 unless isDouble is set. The last comparison reads the list as members
  // or as exceptions: with 0xB0A1 listed and allDoubles set, 0xB0A1 is refused and other GBK
  // characters are accepted.
  bool Has(unsigned code, bool isDouble) const {
    if (!isDouble) return bytes[code];
    bool listed = false;
    for (const auto& r : doubles) {
      if (code >= r.first && code <= r.second) {
        listed = true;
        break;
      }
    }
    return listed != allDoubles;
  }
  // Adds another set's members (both sets not yet inverted).
  void Add(const CharSet& other) {
    bytes |= other.bytes;
    // A member such as \D arrives with allDoubles set and an empty list. The union is then every
    // GBK character, and the list must be emptied because its entries would now count as
    // exceptions.
    if (other.allDoubles) {
      allDoubles = true;
      doubles.clear();
    } else if (!allDoubles) {
      doubles.insert(doubles.end(), other.doubles.begin(), other.doubles.end());
    }
  }
  // The list itself stays as it is; flipping allDoubles changes its meaning from members to
  // exceptions.
  void Invert() {
    bytes.flip();
    allDoubles = !allDoubles;
  }
};

// The bytes `pred` accepts; inverted, every other byte and every GBK character.
CharSet CharSetOf(bool (*pred)(unsigned char), bool invert) {
  CharSet set;
  for (int c = 0; c < 256; ++c) set.bytes[c] = pred(static_cast<unsigned char>(c));
  if (invert) set.Invert();
  return set;
}

// Repetitions are unrolled into copies, so a short pattern can ask for a huge program:
// (a{1000}){1000} would need a million steps and is refused here.
constexpr size_t kMaxProgram = 100000;  // automaton steps
// Bounds the recursion of the parser, which goes one round deeper for each open group.
constexpr int kMaxDepth = 200;          // nested groups
constexpr int kMaxCount = 100000;       // bound of a counted repetition

enum class Assertion : uint8_t { kBegin, kEnd, kWordBoundary, kNotWordBoundary };

// The parsed pattern.
struct Node {
  enum Kind : uint8_t { kEmpty, kSet, kConcat, kAlt, kRepeat, kAssert } kind = kEmpty;
  Assertion assertion = Assertion::kBegin;
  // Index into the list of sets, used by kSet nodes.
  int set = -1;
  int min = 0;
  int max = -1;  // -1: no bound
  // Indexes into the node vector, not pointers, because that vector may move its contents while it
  // grows.
  std::vector<int> children;
};

bool IsWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
// The range from '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
bool IsSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsUpper(unsigned char c) {
  return c >= 'A' && c <= 'Z';
}
bool IsLower(unsigned char c) {
  return c >= 'a' && c <= 'z';
}
bool IsAlpha(unsigned char c) {
  return IsUpper(c) || IsLower(c);
}
bool IsAlnum(unsigned char c) {
  return IsAlpha(c) || IsDigit(c);
}
bool IsBlank(unsigned char c) {
  return c == ' ' || c == '\t';
}
bool IsCntrl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}
bool IsGraph(unsigned char c) {
  return c > 0x20 && c < 0x7F;
}
bool IsPrint(unsigned char c) {
  return c >= 0x20 && c < 0x7F;
}
bool IsPunct(unsigned char c) {
  return IsGraph(c) && !IsAlnum(c);
}
bool IsXDigit(unsigned char c) {
  return HexValue(static_cast<char>(c)) >= 0;
}

// Parses the pattern into nodes. Any error (or an unsupported construct)
// leaves m_ok false.
class Parser {
 public:
  Parser(const std::string& pattern, std::vector<Node>& nodes, std::vector<CharSet>& sets)
      : m_pattern(pattern), m_nodes(nodes), m_sets(sets) {}

  // Returns the index of the root node, or -1 on an error. Disjunction stops at an unmatched ')',
  // which is why the position is checked against the end.
  int Parse() {
    int root = Disjunction();
    if (m_pos != m_pattern.size()) m_ok = false;  // a ')' without its '('
    return m_ok ? root : -1;
  }

 private:
  bool AtEnd() const { return m_pos >= m_pattern.size(); }
  // Past the end this gives '\0', which a pattern may also contain as a real byte, so callers add
  // AtEnd where the difference matters.
  char Peek(size_t ahead = 0) const {
    return m_pos + ahead < m_pattern.size() ? m_pattern[m_pos + ahead] : '\0';
  }

  int Add(Node node) {
    m_nodes.push_back(std::move(node));
    return static_cast<int>(m_nodes.size() - 1);
  }
  // Each use of a set gets its own entry and a kSet node that points to it; the returned index is
  // the node's, not the set's.
  int AddSet(CharSet set) {
    m_sets.push_back(std::move(set));
    Node node;
    node.kind = Node::kSet;
    node.set = static_cast<int>(m_sets.size() - 1);
    return Add(std::move(node));
  }
  int AddAssertion(Assertion a) {
    Node node;
    node.kind = Node::kAssert;
    node.assertion = a;
    // An assertion cannot be repeated.
    char next = Peek();
    if (next == '*' || next == '+' || next == '?' || next == '{') m_ok = false;
    return Add(std::move(node));
  }
  int Fail() {
    m_ok = false;
    return -1;
  }

  // A lone alternative is returned as it is, without a kAlt node. In "a|" the second alternative
  // is an empty node, so the pattern also matches the empty text.
  int Disjunction() {
    int first = Alternative();
    if (!m_ok || Peek() != '|' || AtEnd()) return first;
    Node alt;
    alt.kind = Node::kAlt;
    alt.children.push_back(first);
    while (m_ok && !AtEnd() && Peek() == '|') {
      ++m_pos;
      alt.children.push_back(Alternative());
    }
    return m_ok ? Add(std::move(alt)) : -1;
  }

  int Alternative() {
    Node seq;
    seq.kind = Node::kConcat;
    while (m_ok && !AtEnd() && Peek() != '|' && Peek() != ')') seq.children.push_back(Term());
    if (!m_ok) return -1;
    // Nothing between two bars or parentheses is a valid term that matches without reading a
    // character.
    if (seq.children.empty()) return Add(Node());
    if (seq.children.size() == 1) return seq.children[0];
    return Add(std::move(seq));
  }

  int Term() {
    const char c = Peek();
    if (c == '^') {
      ++m_pos;
      return AddAssertion(Assertion::kBegin);
    }
    if (c == '$') {
      ++m_pos;
      return AddAssertion(Assertion::kEnd);
    }
    // Handled before Atom, because an assertion reads no character and must not reach Quantified.
    // Within a class, \b is a backspace instead.
    if (c == '\\' && (Peek(1) == 'b' || Peek(1) == 'B')) {
      const bool boundary = Peek(1) == 'b';
      m_pos += 2;
      return AddAssertion(boundary ? Assertion::kWordBoundary : Assertion::kNotWordBoundary);
    }
    int atom = Atom();
    if (!m_ok) return -1;
    return Quantified(atom);
  }

  int Atom() {
    // The caller has checked that a character is left. A ']' or '}' outside its construct falls to
    // the default case and stands for itself.
    const char c = m_pattern[m_pos++];
    switch (c) {
      case '.': {
        CharSet set;
        set.bytes.set();
        set.bytes.reset('\n');
        set.bytes.reset('\r');
        set.allDoubles = true;
        return AddSet(std::move(set));
      }
      case '(':
        return Group();
      case '[':
        return CharacterClass();
      case '\\':
        return AtomEscape();
      case '*':
      case '+':
      case '?':
      case '{':
        return Fail();  // nothing to repeat, or a brace that is no repetition
      default:
        return AddSet(Literal(c));
    }
  }

  // The character that starts with `c` (just read): a GBK character takes
  // its trail byte too.
  CharSet Literal(char c) {
    CharSet set;
    // The trail byte of a GBK character can have the value of '[', '\\' or '|'. Taking it together
    // with the lead byte keeps it from being read as syntax.
    if (qx::GbkCharLength(m_pattern, m_pos - 1) == 2) {
      const unsigned code =
          static_cast<unsigned char>(c) << 8 | static_cast<unsigned char>(m_pattern[m_pos++]);
      set.doubles.emplace_back(code, code);
    } else {
      set.bytes.set(static_cast<unsigned char>(c));
    }
    return set;
  }

  // "(...)" and "(?:...)" give the same node, since no group text is recorded.
  int Group() {
    if (Peek() == '?') {
      if (Peek(1) != ':') return Fail();  // look-ahead (unsupported) or a syntax error
      m_pos += 2;
    }
    if (++m_depth > kMaxDepth) return Fail();
    int inner = Disjunction();
    --m_depth;
    // Disjunction also stops at the end of the pattern, so a missing ')' is found here.
    if (!m_ok || Peek() != ')' || AtEnd()) return Fail();
    ++m_pos;
    return inner;
  }

  // Reads a decimal count; false when there is none or it is too large.
  bool Count(int& value) {
    if (!IsDigit(static_cast<unsigned char>(Peek())) || AtEnd()) return false;
    long long v = 0;
    while (!AtEnd() && IsDigit(static_cast<unsigned char>(Peek()))) {
      v = v * 10 + (m_pattern[m_pos++] - '0');
      // Checked after each digit, so v cannot overflow however many digits follow.
      if (v > kMaxCount) return false;
    }
    value = static_cast<int>(v);
    return true;
  }

  // Wraps the atom in a kRepeat node with its bounds: * is 0 and -1, + is 1 and -1, ? is 0 and 1.
  // {3} sets both to 3, {3,} leaves max at -1 and {3,5} sets 3 and 5. Without a quantifier the
  // atom is returned unchanged.
  int Quantified(int atom) {
    if (AtEnd()) return atom;
    int min = 0;
    int max = -1;
    switch (Peek()) {
      case '*':
        ++m_pos;
        break;
      case '+':
        ++m_pos;
        min = 1;
        break;
      case '?':
        ++m_pos;
        max = 1;
        break;
      case '{': {
        ++m_pos;
        if (!Count(min)) return Fail();
        max = min;
        if (!AtEnd() && Peek() == ',') {
          ++m_pos;
          max = -1;
          if (!AtEnd() && Peek() != '}' && !Count(max)) return Fail();
        }
        if (AtEnd() || Peek() != '}') return Fail();
        ++m_pos;
        // Refuses reversed bounds such as {5,3}; max = -1 has no upper bound to compare.
        if (max >= 0 && max < min) return Fail();
        break;
      }
      default:
        return atom;
    }
    if (!AtEnd() && Peek() == '?') ++m_pos;  // lazy: the same texts match as a whole
    // A second quantifier, as in "a**", has nothing of its own to repeat.
    if (!AtEnd() && (Peek() == '*' || Peek() == '+' || Peek() == '?' || Peek() == '{')) return Fail();
    Node rep;
    rep.kind = Node::kRepeat;
    rep.min = min;
    rep.max = max;
    rep.children.push_back(atom);
    return Add(std::move(rep));
  }

  // A character escape shared by atoms and classes; false when `c` is none.
  bool CharacterEscape(char c, unsigned char& out) {
    // False has two meanings: with m_ok still true, c is no escape and the caller may take it
    // literally; with m_ok false, the escape is malformed. Callers must therefore look at m_ok as
    // well.
    switch (c) {
      case 'f':
        out = '\f';
        return true;
      case 'n':
        out = '\n';
        return true;
      case 'r':
        out = '\r';
        return true;
      case 't':
        out = '\t';
        return true;
      case 'v':
        out = '\v';
        return true;
      case '0':
        out = 0;
        return true;
      case 'c': {
        if (AtEnd() || !IsAlpha(static_cast<unsigned char>(Peek()))) return m_ok = false;
        // The remainder is the same for both letter cases: 'J' (74) and 'j' (106) both give 10,
        // the line feed.
        out = static_cast<unsigned char>(m_pattern[m_pos++] % 32);
        return true;
      }
      case 'x':
      case 'u': {
        const int digits = c == 'x' ? 2 : 4;
        int value = 0;
        for (int i = 0; i < digits; ++i) {
          int h = AtEnd() ? -1 : HexValue(Peek());
          if (h < 0) return m_ok = false;
          // Builds the value digit by digit: \x41 gives 4 * 16 + 1 = 65, the letter A.
          value = value * 16 + h;
          ++m_pos;
        }
        if (value > 0xFF) return m_ok = false;  // not a byte
        out = static_cast<unsigned char>(value);
        return true;
      }
      default:
        return false;
    }
  }

  // \d \D \s \S \w \W; false when `c` is none of them.
  // \D, \S and \W take every GBK character.
  static bool ClassEscape(char c, CharSet& set) {
    // The upper-case letter asks for the inverse of the set that its lower-case form names.
    switch (c) {
      case 'd':
      case 'D':
        set = CharSetOf(IsDigit, c == 'D');
        return true;
      case 's':
      case 'S':
        set = CharSetOf(IsSpace, c == 'S');
        return true;
      case 'w':
      case 'W':
        set = CharSetOf(IsWordByte, c == 'W');
        return true;
      default:
        return false;
    }
  }

  int AtomEscape() {
    if (AtEnd()) return Fail();
    const char c = m_pattern[m_pos++];
    CharSet set;
    // Class escapes come first, then back-references and GBK characters. What is left is a
    // character escape or, as in "\.", the character itself.
    if (ClassEscape(c, set)) return AddSet(std::move(set));
    if (c >= '1' && c <= '9') return Fail();  // back-reference (unsupported)
    if (qx::GbkCharLength(m_pattern, m_pos - 1) == 2) return AddSet(Literal(c));  // identity escape
    unsigned char byte = 0;
    if (!CharacterEscape(c, byte)) {
      // A malformed escape such as "\xZ" must not fall through and be taken as a plain 'x'.
      if (!m_ok) return -1;
      byte = static_cast<unsigned char>(c);  // identity escape
    }
    if (!m_ok) return -1;
    set.bytes.set(byte);
    return AddSet(std::move(set));
  }

  static bool PosixClass(const std::string& name, CharSet& set) {
    struct Entry {
      const char* name;
      bool (*pred)(unsigned char);
    };
    static const Entry kClasses[] = {
        {"alnum", IsAlnum}, {"alpha", IsAlpha}, {"blank", IsBlank}, {"cntrl", IsCntrl}, {"digit", IsDigit},
        {"d", IsDigit},     {"graph", IsGraph}, {"lower", IsLower}, {"print", IsPrint}, {"punct", IsPunct},
        {"space", IsSpace}, {"s", IsSpace},     {"upper", IsUpper}, {"w", IsWordByte},  {"xdigit", IsXDigit}};
    // Names are compared with their case, and an unknown name makes the caller reject the pattern.
    for (const Entry& e : kClasses) {
      if (name == e.name) {
        set = CharSetOf(e.pred, false);
        return true;
      }
    }
    return false;
  }

  // One member of a class: a character (returns true with `code`, and
  // `isDouble` for a GBK character) or a set (returns false with `set`).
  // Leaves m_ok false on an error.
  bool ClassAtom(unsigned& code, bool& isDouble, CharSet& set) {
    // Reads at least one character, so the caller must not be at the end. An error can come with
    // either return value, so m_ok has to be tested before the result is used.
    isDouble = false;
    const char c = m_pattern[m_pos++];
    unsigned char byte = 0;
    if (c == '\\') {
      if (AtEnd()) {
        m_ok = false;
        return true;
      }
      const char e = m_pattern[m_pos++];
      if (ClassEscape(e, set)) return false;
      if (qx::GbkCharLength(m_pattern, m_pos - 1) == 2) return DoubleMember(code, isDouble);
      // In a class this is the backspace character, while outside one Term reads it as a word
      // boundary.
      if (e == 'b') {
        code = '\b';
        return true;
      }
      if (e >= '1' && e <= '9') {
        m_ok = false;
        return true;
      }
      if (!CharacterEscape(e, byte) && m_ok) byte = static_cast<unsigned char>(e);
      code = byte;
      return true;
    }
    if (c == '[' && (Peek() == ':' || Peek() == '.' || Peek() == '=')) {
      const char kind = m_pattern[m_pos++];
      // For "[:alpha:]" the closing text is ":]". The name lies between m_pos and that text, and
      // end + 2 steps over both closing characters.
      const std::string close = std::string(1, kind) + "]";
      size_t end = m_pattern.find(close, m_pos);
      if (end == std::string::npos) {
        m_ok = false;
        return true;
      }
      std::string name = m_pattern.substr(m_pos, end - m_pos);
      m_pos = end + 2;
      if (kind == ':') {
        if (!PosixClass(name, set)) m_ok = false;
        return false;
      }
      if (name.size() != 1) m_ok = false;  // only single-byte collating elements
      code = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
      return true;
    }
    if (qx::GbkCharLength(m_pattern, m_pos - 1) == 2) return DoubleMember(code, isDouble);
    code = static_cast<unsigned char>(c);
    return true;
  }

  // The GBK character whose lead byte was just read, as a class member.
  bool DoubleMember(unsigned& code, bool& isDouble) {
    // Both callers have found a character length of 2 at m_pos - 1, so its trail byte is at m_pos.
    code =
        static_cast<unsigned char>(m_pattern[m_pos - 1]) << 8 | static_cast<unsigned char>(m_pattern[m_pos]);
    ++m_pos;
    isDouble = true;
    return true;
  }

  // A ']' right after the opening ends the class: "[]" is an empty set that matches no character,
  // and "[^]" matches any one character.
  int CharacterClass() {
    bool negate = false;
    if (!AtEnd() && Peek() == '^') {
      negate = true;
      ++m_pos;
    }
    CharSet set;
    while (true) {
      if (AtEnd()) return Fail();
      if (Peek() == ']') {
        ++m_pos;
        break;
      }
      unsigned lo = 0;
      bool loDouble = false;
      CharSet members;
      const bool single = ClassAtom(lo, loDouble, members);
      if (!m_ok) return -1;
      if (!single) {
        set.Add(members);
        // A set cannot start a range, so "[\w-z]" is an error. In "[\w-]" the '-' comes last and
        // is taken literally in the next round.
        if (!AtEnd() && Peek() == '-' && Peek(1) != ']' && m_pos + 1 < m_pattern.size()) return Fail();
        continue;
      }
      unsigned hi = lo;
      // A '-' directly before ']' is no range sign: "[a-]" holds 'a' and '-'.
      if (!AtEnd() && Peek() == '-' && m_pos + 1 < m_pattern.size() && Peek(1) != ']') {
        ++m_pos;
        bool hiDouble = false;
        CharSet unused;
        // Both ends single bytes, or both GBK characters.
        if (!ClassAtom(hi, hiDouble, unused) || !m_ok || hi < lo || hiDouble != loDouble) return Fail();
      }
      CharSet range;
      if (loDouble) {
        // A GBK range is kept as its two end codes and compared by number in Has.
        range.doubles.emplace_back(lo, hi);
      } else {
        for (unsigned b = lo; b <= hi; ++b) range.bytes.set(b);
      }
      set.Add(range);
    }
    // Inverted after the last member, because Add joins sets that are not inverted as a whole.
    if (negate) set.Invert();
    return AddSet(std::move(set));
  }

  const std::string& m_pattern;
  std::vector<Node>& m_nodes;
  std::vector<CharSet>& m_sets;
  size_t m_pos = 0;
  int m_depth = 0;
  // Once false it is not set back, so an error deep in the recursion reaches Parse.
  bool m_ok = true;
};

// The automaton: a program of steps run over the text in lock-step.
struct Inst {
  enum Op : uint8_t { kByte, kSplit, kJump, kAssert, kMatch } op;
  Assertion assertion;
  int32_t x;  // kByte: set index; kSplit, kJump: target
  int32_t y;  // kSplit: second target
};

class Compiler {
 public:
  Compiler(const std::vector<Node>& nodes, std::vector<Inst>& program) : m_nodes(nodes), m_prog(program) {}

  // kMatch is the last step, so a path that gets through the whole pattern arrives there.
  bool Compile(int root) {
    if (!Emit(root, 0)) return false;
    return Push({Inst::kMatch, Assertion::kBegin, 0, 0}) >= 0;
  }

 private:
  int Push(Inst inst) {
    // Returns -1 at the limit, which each caller passes on as a failed compile.
    if (m_prog.size() >= kMaxProgram) return -1;
    m_prog.push_back(inst);
    return static_cast<int>(m_prog.size() - 1);
  }
  int Here() const { return static_cast<int>(m_prog.size()); }

  bool Emit(int index, int depth) {
    // A group level adds at most a repetition, an alternation and a sequence to the tree, so four
    // levels per group leave room for the deepest pattern the parser accepts.
    if (depth > 4 * kMaxDepth + 8) return false;
    const Node& node = m_nodes[static_cast<size_t>(index)];
    switch (node.kind) {
      case Node::kEmpty:
        return true;
      case Node::kSet:
        return Push({Inst::kByte, Assertion::kBegin, node.set, 0}) >= 0;
      case Node::kAssert:
        return Push({Inst::kAssert, node.assertion, 0, 0}) >= 0;
      case Node::kConcat:
        for (int child : node.children) {
          if (!Emit(child, depth + 1)) return false;
        }
        return true;
      // "a|b" becomes: 0 split to 1 and 3, 1 read a, 2 jump to 4, 3 read b, 4 what follows. The
      // second split target and the jump targets are filled in later, when the code they point
      // past has been written.
      case Node::kAlt: {
        std::vector<int> jumps;
        for (size_t i = 0; i + 1 < node.children.size(); ++i) {
          // Here() + 1 is worked out before the push, so it names the step right after the split.
          int split = Push({Inst::kSplit, Assertion::kBegin, Here() + 1, 0});
          if (split < 0 || !Emit(node.children[i], depth + 1)) return false;
          int jump = Push({Inst::kJump, Assertion::kBegin, 0, 0});
          if (jump < 0) return false;
          jumps.push_back(jump);
          m_prog[static_cast<size_t>(split)].y = Here();
        }
        if (!Emit(node.children.back(), depth + 1)) return false;
        for (int jump : jumps) m_prog[static_cast<size_t>(jump)].x = Here();
        return true;
      }
      // The child is written min times in a row, and then come the optional rounds. "a{2,}" gives:
      // 0 and 1 read a, 2 split to 3 and 5, 3 read a, 4 jump to 2.
      case Node::kRepeat: {
        const int child = node.children[0];
        for (int i = 0; i < node.min; ++i) {
          if (!Emit(child, depth + 1)) return false;
        }
        if (node.max < 0) {
          const int loop = Push({Inst::kSplit, Assertion::kBegin, Here() + 1, 0});
          if (loop < 0 || !Emit(child, depth + 1)) return false;
          if (Push({Inst::kJump, Assertion::kBegin, loop, 0}) < 0) return false;
          m_prog[static_cast<size_t>(loop)].y = Here();
          return true;
        }
        // Each further round is optional and its split leaves to the common end. "a{1,3}" gives: 0
        // read a, 1 split to 2 and 5, 2 read a, 3 split to 4 and 5, 4 read a.
        std::vector<int> splits;
        for (int i = node.min; i < node.max; ++i) {
          int split = Push({Inst::kSplit, Assertion::kBegin, Here() + 1, 0});
          if (split < 0 || !Emit(child, depth + 1)) return false;
          splits.push_back(split);
        }
        for (int split : splits) m_prog[static_cast<size_t>(split)].y = Here();
        return true;
      }
    }
    return false;
  }

  const std::vector<Node>& m_nodes;
  std::vector<Inst>& m_prog;
};

class Matcher {
 public:
  // Keeps references, so program, sets and text must outlive the matcher.
  Matcher(const std::vector<Inst>& program, const std::vector<CharSet>& sets, const std::string& text)
      : m_prog(program), m_sets(sets), m_text(text), m_mark(program.size(), 0) {}

  // current holds the steps waiting for the next character, and next collects those reached by
  // reading it. The text matches when a path stands on kMatch after the last character.
  bool Run() {
    std::vector<int> current;
    std::vector<int> next;
    // The marks start at 0, so the generation has to leave 0 before the first AddThread, or each
    // step would look already added.
    ++m_generation;
    AddThread(current, 0, 0);
    // One step per character: a GBK character (lead and trail byte) or a byte.
    for (size_t i = 0; i < m_text.size();) {
      // With no path left the rest of the text cannot change the result.
      if (current.empty()) return false;
      // A new number makes the old marks out of date without clearing the array for each
      // character.
      ++m_generation;
      next.clear();
      const size_t length = qx::GbkCharLength(m_text, i);
      const auto c = static_cast<unsigned char>(m_text[i]);
      const unsigned code = length == 2 ? c << 8 | static_cast<unsigned char>(m_text[i + 1]) : c;
      // Must be set before AddThread runs below, because word boundaries are tested at the
      // position after this character.
      m_previousIsWord = length == 1 && IsWordByte(c);
      for (int pc : current) {
        const Inst& inst = m_prog[static_cast<size_t>(pc)];
        // A path on kMatch is not carried over while text remains, so a match of just the
        // beginning does not count.
        if (inst.op == Inst::kByte && m_sets[static_cast<size_t>(inst.x)].Has(code, length == 2)) {
          AddThread(next, pc + 1, i + length);
        }
      }
      current.swap(next);
      i += length;
    }
    for (int pc : current) {
      if (m_prog[static_cast<size_t>(pc)].op == Inst::kMatch) return true;
    }
    return false;
  }

 private:
  bool Holds(Assertion a, size_t pos) const {
    switch (a) {
      case Assertion::kBegin:
        // Begin and end mean the whole text, not a line: '$' does not hold before a final line
        // feed.
        return pos == 0;
      case Assertion::kEnd:
        return pos == m_text.size();
      case Assertion::kWordBoundary:
      case Assertion::kNotWordBoundary: {
        // Neither byte of a GBK character is a word character.
        bool before = pos > 0 && m_previousIsWord;
        bool after = pos < m_text.size() && qx::GbkCharLength(m_text, pos) == 1 &&
                     IsWordByte(static_cast<unsigned char>(m_text[pos]));
        // A boundary lies where exactly one side is a word character. In "ab" that holds at 0 and
        // 2, but not at 1.
        return (before != after) == (a == Assertion::kWordBoundary);
      }
    }
    return false;
  }

  // Adds the steps reachable from `start` without reading a byte.
  void AddThread(std::vector<int>& list, int start, size_t pos) {
    // Follows jumps, splits and assertions that hold until steps that read a character or end the
    // match are reached. An explicit stack takes the place of recursion, whose depth would grow
    // with the program.
    m_stack.clear();
    m_stack.push_back(start);
    while (!m_stack.empty()) {
      const int pc = m_stack.back();
      m_stack.pop_back();
      // A step is taken once per position. This ends loops that read nothing, as in "(a*)*", and
      // keeps the list no longer than the program.
      if (m_mark[static_cast<size_t>(pc)] == m_generation) continue;
      m_mark[static_cast<size_t>(pc)] = m_generation;
      const Inst& inst = m_prog[static_cast<size_t>(pc)];
      switch (inst.op) {
        case Inst::kJump:
          m_stack.push_back(inst.x);
          break;
        case Inst::kSplit:
          m_stack.push_back(inst.y);
          // The order of the two targets does not affect the result, since Run asks just whether
          // some path reaches kMatch.
          m_stack.push_back(inst.x);
          break;
        case Inst::kAssert:
          // When the assertion fails, this path ends here.
          if (Holds(inst.assertion, pos)) m_stack.push_back(pc + 1);
          break;
        case Inst::kByte:
        case Inst::kMatch:
          list.push_back(pc);
          break;
      }
    }
  }

  const std::vector<Inst>& m_prog;
  const std::vector<CharSet>& m_sets;
  const std::string& m_text;
  // The generation in which each step was last added, one entry per program step.
  std::vector<uint64_t> m_mark;
  // A member rather than a local, so that its memory is reused from call to call.
  std::vector<int> m_stack;
  uint64_t m_generation = 0;
  bool m_previousIsWord = false;  // the character just read is a word character
};

}  // namespace

bool RegexFullMatch(const std::string& pattern, const std::string& text) {
  // An empty pattern accepts any text, unlike "()", which matches the empty text alone.
  if (pattern.empty()) return true;
  try {
    std::vector<Node> nodes;
    std::vector<CharSet> sets;
    Parser parser(pattern, nodes, sets);
    const int root = parser.Parse();
    // A pattern with an error gives the same answer as a text that does not match.
    if (root < 0) return false;
    std::vector<Inst> program;
    if (!Compiler(nodes, program).Compile(root)) return false;
    return Matcher(program, sets, text).Run();
  } catch (...) {
    return false;  // out of memory
  }
}
