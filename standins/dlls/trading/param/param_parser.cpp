/*
 * Wraps a pugixml document behind the IParamParser interface, with node handles that are pugixml's
 * own node pointers. Text from the caller is re-coded by Inward before it reaches the document or
 * a path, and Outward turns results back. Reads and writes pick a start node with Base, then
 * follow the path: plain name paths are walked directly, others run as cached XPath queries.
 * Removed nodes move to a hidden holder element, so their handles outlive the removal but not a
 * reload. Code that changes child lists must raise m_nVersion, or Children serves an outdated
 * list.
 */
#include "standins/dlls/trading/param/param_parser.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <pugixml.hpp>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/platform/path.h"
#include "standins/dlls/trading/standin_probe.h"

namespace qx::param {

namespace {

// Shared by the parsers of the whole process: whichever loads next uses up one failure.
std::atomic<int> g_failLoads{0};

// Bytes pass through: GBK stays GBK whatever the declaration names.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration;
constexpr size_t kMaxCachedQueries = 256;

// The document holds its text re-coded. pugixml takes every byte from 0x80
// up as a name character but ends a name at "[", "\\", "~" and other ASCII
// punctuation, which GBK also uses as the second byte of a character: a
// Chinese name such as "\xBA[" would be written but could never be read
// back. Inside the parser, each GBK character (lead byte 0x81-0xFE, trail
// byte 0x40-0xFE but 0x7F) and each other byte from 0x80 up is therefore one
// code point of plane 15 (private use) in UTF-8, four bytes from 0x80 up;
// ASCII stays. Texts are re-coded on the way in (documents, paths, names,
// values) and back on the way out, so every caller sees its own bytes again.
constexpr uint32_t kFirstCode = 0xF0000;
// The 191 trail slots include the unused 0x7F, which keeps the arithmetic to one multiplication.
// That makes 24066 pair codes.
constexpr uint32_t kPairCodes = 126 * 191;     // one per lead and trail byte
// 24194 codes in all, 0xF0000 to 0xF5E81, so the first UTF-8 byte of each is 0xF3; Outward relies
// on that.
constexpr uint32_t kCodes = kPairCodes + 128;  // then the single bytes 0x80-0xFF

// Needs p < end. A lead byte with nothing after it is not a pair and is coded as a single byte.
bool IsGbkPair(const unsigned char* p, const unsigned char* end) {
  return p[0] >= 0x81 && p[0] <= 0xFE && p + 1 < end && p[1] >= 0x40 && p[1] <= 0xFE && p[1] != 0x7F;
}

// The re-coded length of the bytes.
size_t InwardLength(const unsigned char* p, const unsigned char* end) {
  // Must split the bytes exactly as InwardTo does, because that function writes without a bounds
  // check of its own.
  size_t n = 0;
  while (p < end) {
    if (*p < 0x80) {
      ++n;
      ++p;
    } else {
      // A pair and a lone high byte both take four bytes: "A" followed by the pair BA 5B gives 1 +
      // 4 = 5.
      n += 4;
      p += IsGbkPair(p, end) ? 2 : 1;
    }
  }
  return n;
}

// Writes the re-coded bytes to `out` (InwardLength of them).
void InwardTo(const unsigned char* p, const unsigned char* end, char* out) {
  while (p < end) {
    if (*p < 0x80) {
      *out++ = static_cast<char>(*p++);
      continue;
    }
    uint32_t code = kFirstCode;
    if (IsGbkPair(p, end)) {
      // Worked example, the pair BA 5B: (0xBA - 0x81) * 191 + (0x5B - 0x40) = 57 * 191 + 27 =
      // 10914, so the code is 0xF2AA2, written as F3 B2 AA A2.
      code += static_cast<uint32_t>(p[0] - 0x81) * 191 + static_cast<uint32_t>(p[1] - 0x40);
      p += 2;
    } else {
      // Single bytes follow the pairs: 0x80 has index 24066 and 0xFF has index 24193.
      code += kPairCodes + static_cast<uint32_t>(*p - 0x80);
      ++p;
    }
    *out++ = static_cast<char>(0xF0 | (code >> 18));
    *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string Inward(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::string out(InwardLength(p, end), '\0');
  InwardTo(p, end, out.data());
  return out;
}

// A caller's zero-terminated text re-coded into `buffer`; NULL stays NULL.
const char* Inward(const char* text, std::string& buffer) {
  // The result points into `buffer`, so each argument needs a buffer of its own that lives as long
  // as the pointer is used.
  if (text == nullptr) return nullptr;
  buffer = Inward(std::string_view(text));
  return buffer.c_str();
}

// The caller's bytes of a re-coded text. Bytes that are not one of the
// parser's own code points (a character reference's UTF-8, say) stay.
std::string Outward(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // The length test comes before the continuation bytes are read, so a sequence cut off at the
    // end is copied as it is.
    if (*p == 0xF3 && end - p >= 4 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 &&
        (p[3] & 0xC0) == 0x80) {
      const uint32_t code = (3u << 18) | (static_cast<uint32_t>(p[1] & 0x3F) << 12) |
                            (static_cast<uint32_t>(p[2] & 0x3F) << 6) | (p[3] & 0x3Fu);
      // Other characters can also begin with 0xF3; those outside the parser's range fall through
      // to the plain copy.
      if (code >= kFirstCode && code < kFirstCode + kCodes) {
        const uint32_t index = code - kFirstCode;
        if (index < kPairCodes) {
          // Reverses InwardTo: index 10914 gives 10914 / 191 = 57 and remainder 27, which are the
          // bytes BA and 5B again.
          out.push_back(static_cast<char>(0x81 + index / 191));
          out.push_back(static_cast<char>(0x40 + index % 191));
        } else {
          out.push_back(static_cast<char>(0x80 + (index - kPairCodes)));
        }
        p += 4;
        continue;
      }
    }
    out.push_back(static_cast<char>(*p++));
  }
  return out;
}

// Name bytes of re-coded text: ASCII name characters and every byte from
// 0x80 up (the re-coded GBK characters among them).
bool IsNameStart(unsigned char c) {
  // A colon is not accepted, so a path with "a:b" is left to XPath and IsName refuses it as an
  // element name.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The length of the XML name at the start of re-coded [p, end); 0 when
// there is none.
size_t NameLength(const unsigned char* p, const unsigned char* end) {
  if (p == end || !IsNameStart(*p)) return 0;
  const unsigned char* q = p;
  while (q < end && IsNameChar(*q)) ++q;
  return static_cast<size_t>(q - p);
}

// The whole text must be one name; NULL and the empty text are not.
bool IsName(const char* name) {
  if (name == nullptr) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  const auto* end = p + std::strlen(name);
  return p != end && NameLength(p, end) == static_cast<size_t>(end - p);
}

bool NameIs(const char* name, std::string_view step) {
  // `step` has no terminating zero. The character after the match is read only when all of
  // step.size() characters agreed, so it lies within the name or is its terminator.
  return std::strncmp(name, step.data(), step.size()) == 0 && name[step.size()] == '\0';
}

// The XPath string value of a node: an element's text is all the text
// within it.
std::string StringValue(pugi::xml_node node) {
  if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) return node.value();
  pugi::xml_node first = node.first_child();
  // Shortcut for the common element with a single text child; the walk below would give the same
  // result.
  if (first && !first.next_sibling() &&
      (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata)) {
    return first.value();
  }
  std::string text;
  // Walks the subtree depth first without recursion, so deep nesting costs no stack. For
  // <a>x<b>y</b>z</a> it collects "xyz".
  for (pugi::xml_node n = first; n;) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling() && n != node) n = n.parent();
    // The climb ends at the start node; going on from there would take in the text of its
    // siblings.
    if (!n || n == node) break;
    n = n.next_sibling();
  }
  return text;
}

// Collects pugixml's output in a string that must outlive the writer.
class StringWriter final : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : m_out(out) {}
  void write(const void* data, size_t size) override { m_out.append(static_cast<const char*>(data), size); }

 private:
  std::string& m_out;
};

// What a path selects: an attribute, a node, or (for an XPath expression
// that is not a node set) a text.
struct Target {
  // At most one of attribute, node and text is set by Evaluate.
  pugi::xml_attribute attr;
  pugi::xml_node node;
  std::string text;
  // Kept apart from the text because an expression may yield an empty string and still count as
  // found.
  bool isText = false;
  bool Found() const { return attr || node || isText; }
};

// One document with its error text, changed flag and caches. Most methods that allocate catch
// exceptions themselves and turn them into a failure result, so that these do not cross the
// interface.
class CParamParser final : public qx::InterfacedObject, public IParamParser, public IStandinProbe {
 public:
  explicit CParamParser(std::string description) : m_sDescription(std::move(description)) {}
  QX_IMPLEMENT_INTERFACED

  bool LoadXML(const char* text, size_t length) override {
    try {
      // The old document goes first, even if the load then fails; node handles taken from it are
      // invalid from here on.
      Reset();
      if (ScriptedFailure()) return false;
      // NULL with length 0 is allowed and goes on as an empty text.
      if (text == nullptr && length > 0) return Fail("no text");
      return LoadInward(text != nullptr ? text : "", length);
    } catch (...) {
      return Fail("out of memory");
    }
  }

  bool LoadFile(const char* path) override {
    try {
      Reset();
      if (ScriptedFailure()) return false;
      const std::string name = path != nullptr ? path : "";
      std::string native;
      if (name.empty() || qx::ToNativePath(name.c_str(), native) != 0) return Fail("bad file name " + name);
      // The smart pointer closes the file on each of the returns below.
      std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(native.c_str(), "rb"), &std::fclose);
      struct stat info {};
      // Only regular files pass, since the size from fstat is used as the number of bytes to read.
      if (!file || fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Fail("cannot open " + name);
      }
      std::string bytes(static_cast<size_t>(info.st_size), '\0');
      // A short read is an error, so a file that shrank after fstat is not loaded in part.
      if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        return Fail("cannot read " + name);
      }
      return LoadInward(bytes.data(), bytes.size());
    } catch (...) {
      return Fail("out of memory");
    }
  }

  // Empty after a load that worked, because Reset clears it beforehand.
  void GetError(std::string& text) override { text = m_sError; }

  PParamNode DocumentElement() override { return Handle(DocElement()); }

  bool ReadValue(const char* path, PParamNode node, const char* root, std::string& value,
                 const char* def) override {
    try {
      std::string pathIn, rootIn;
      Target t = Evaluate(Inward(path, pathIn), Base(node, Inward(root, rootIn), false));
      if (t.attr) {
        value = Outward(t.attr.value());
      } else if (t.node) {
        value = Outward(StringValue(t.node));
      } else if (t.isText) {
        value = Outward(t.text);
      } else {
        // The default is used only when nothing was found; a value that exists but is empty gives
        // "" and true.
        value = def != nullptr ? def : "";
        return false;
      }
      return true;
    } catch (...) {
      // A path that is not valid XPath also ends here, as pugixml raises an exception for it.
      value = def != nullptr ? def : "";
      return false;
    }
  }

  bool WriteValue(const char* root, PParamNode node, const char* rawPath, const char* value) override {
    try {
      std::string rootIn, pathIn, textIn;
      // Unlike the reading methods this passes true, so a missing root element is created.
      pugi::xml_node base = Base(node, Inward(root, rootIn), true);
      const char* path = Inward(rawPath, pathIn);
      // A node of another parser's document is refused here, although ReadValue accepts one.
      if (!base || !Owns(base) || path == nullptr) return false;
      const char* text = Inward(value != nullptr ? value : "", textIn);
      bool simple = false;
      // A failed step of a plain path ends the write. Only a path of another form goes on to
      // XPath.
      if (!WriteSimple(base, path, text, &simple) && simple) return false;
      if (!simple) {
        // XPath can only change what exists: unlike a plain path, it creates no elements or
        // attributes.
        Target t = Evaluate(path, base);
        if (t.attr) {
          t.attr.set_value(text);
        } else if (t.node && t.node.type() == pugi::node_element) {
          t.node.text().set(text);
          // Setting the text may add a text node, so the change is counted as structural.
          ++m_nVersion;
        } else {
          return false;
        }
      }
      m_bChanged = true;
      return true;
    } catch (...) {
      return false;
    }
  }

  PParamNode SelectNode(const char* path, PParamNode base, const char* root) override {
    try {
      std::string pathIn, rootIn;
      Target t = Evaluate(Inward(path, pathIn), Base(base, Inward(root, rootIn), false));
      // An attribute or a computed text has no node handle and gives NULL.
      return t.node && t.node.type() == pugi::node_element ? Handle(t.node) : nullptr;
    } catch (...) {
      return nullptr;
    }
  }

  int ChildCount(PParamNode node, const char* name) override {
    try {
      std::string nameIn;
      return static_cast<int>(Children(node, Inward(name, nameIn)).size());
    } catch (...) {
      return 0;
    }
  }

  PParamNode Child(PParamNode node, int index, const char* name) override {
    try {
      std::string nameIn;
      // The list comes from the cache, so a loop over all indexes scans the children once as long
      // as the structure stays the same.
      const std::vector<pugi::xml_node_struct*>& children = Children(node, Inward(name, nameIn));
      if (index < 0 || static_cast<size_t>(index) >= children.size()) return nullptr;
      return reinterpret_cast<PParamNode>(children[static_cast<size_t>(index)]);
    } catch (...) {
      return nullptr;
    }
  }

  PParamNode ParentNode(PParamNode node) override {
    pugi::xml_node parent = Node(node).parent();
    // The document element has the document node as parent and a removed node has the holder;
    // neither is shown to the caller.
    if (!parent || parent.type() != pugi::node_element || parent == m_holder) return nullptr;
    return Handle(parent);
  }

  void NodeName(PParamNode node, std::string& name) override {
    try {
      name = Outward(Node(node).name());
    } catch (...) {
      name.clear();
    }
  }

  PParamNode AppendElement(PParamNode parent, const char* name) override {
    try {
      std::string nameIn;
      return AppendInward(parent, Inward(name, nameIn));
    } catch (...) {
      return nullptr;
    }
  }

  // AppendElement with a re-coded name.
  PParamNode AppendInward(PParamNode parent, const char* name) {
    // Checked first, so that no nameless or unreadable element enters the document.
    if (!IsName(name)) return nullptr;
    pugi::xml_node made;
    if (parent == nullptr) {
      // Without a parent the new element becomes the document element, and there can be only one.
      if (DocElement()) return nullptr;
      made = m_holder ? m_doc.insert_child_before(pugi::node_element, m_holder) : m_doc.append_child();
    } else {
      pugi::xml_node p = Node(parent);
      if (!Owns(p) || p.type() != pugi::node_element) return nullptr;
      made = p.append_child(pugi::node_element);
    }
    if (!made) return nullptr;
    // If the name cannot be stored, the element just made is taken out again.
    if (!made.set_name(name)) {
      made.parent().remove_child(made);
      return nullptr;
    }
    ++m_nVersion;
    return Handle(made);
  }

  bool AppendNode(PParamNode parent, PParamNode node) override {
    pugi::xml_node p = Node(parent), n = Node(node);
    // The node may come from the holder, which is how a removed node is put back.
    if (!Owns(p) || !Owns(n) || p.type() != pugi::node_element || n == m_holder) return false;
    // Counted before the outcome is known; if the move fails, the only cost is one more scan in
    // Children.
    ++m_nVersion;
    // pugixml refuses to move a node into itself or its own descendants, which gives false.
    return static_cast<bool>(p.append_move(n));
  }

  bool InsertBefore(PParamNode parent, PParamNode node, PParamNode before) override {
    pugi::xml_node p = Node(parent), n = Node(node), b = Node(before);
    if (!Owns(p) || !Owns(n) || b.parent() != p || n == m_holder) return false;
    // The node is already in place. pugixml would refuse to move a node before itself, and the
    // result would be false.
    if (n == b) return true;
    ++m_nVersion;
    return static_cast<bool>(p.insert_move_before(n, b));
  }

  bool RemoveNode(PParamNode parent, PParamNode node) override {
    pugi::xml_node p = Node(parent), n = Node(node);
    if (!p || !Owns(n) || n.parent() != p || n == m_holder) return false;
    // The holder is made only when needed; if that fails, the node stays where it was.
    if (!m_holder) {
      m_holder = m_doc.append_child(pugi::node_element);
      if (!m_holder) return false;
    }
    ++m_nVersion;
    // The node is moved and not destroyed, so its handle stays usable for AppendNode or
    // InsertBefore.
    return static_cast<bool>(m_holder.append_move(n));
  }

  PParamNode CopyNode(PParamNode parent, PParamNode source) override {
    try {
      pugi::xml_node s = Node(source);
      // There is no ownership test on the source: it may belong to another parser.
      if (s.type() != pugi::node_element) return nullptr;
      if (parent == nullptr) {
        // The source may belong to this document: copy it out first.
        pugi::xml_document copy;
        if (!copy.append_copy(s)) return nullptr;
        // Replaces the whole document. All its handles become invalid, and the changed flag and
        // error text are cleared too.
        Reset();
        return Handle(m_doc.append_copy(copy.first_child()));
      }
      pugi::xml_node p = Node(parent);
      if (!Owns(p) || p.type() != pugi::node_element) return nullptr;
      ++m_nVersion;
      return Handle(p.append_copy(s));
    } catch (...) {
      return nullptr;
    }
  }

  void GetXML(PParamNode node, std::string& text) override {
    text.clear();
    try {
      std::string inward;
      StringWriter writer(inward);
      constexpr unsigned kFormat = pugi::format_raw | pugi::format_no_declaration;
      if (node != nullptr) {
        Node(node).print(writer, "", kFormat, pugi::encoding_utf8);
      } else {
        for (pugi::xml_node n = m_doc.first_child(); n; n = n.next_sibling()) {
          // The holder is skipped, or removed nodes would show up in the output.
          if (n != m_holder) n.print(writer, "", kFormat, pugi::encoding_utf8);
        }
      }
      text = Outward(inward);
    } catch (...) {
      text.clear();
    }
  }

  // Besides this only WriteValue raises the flag. Adding, moving or removing nodes does not, and
  // Reset lowers it.
  void SetChanged() override { m_bChanged = true; }
  bool Changed() override { return m_bChanged; }

  void Describe(std::string& text) override { text = m_sDescription; }

 protected:
  void* GetInterface(const TGUID& iid) override {
    // Each base class has its own address inside the object, so the cast must name the interface
    // before the pointer becomes void*.
    if (iid == IInterface::IID || iid == IParamParser::IID) return static_cast<IParamParser*>(this);
    if (iid == IStandinProbe::IID) return static_cast<IStandinProbe*>(this);
    return nullptr;
  }

 private:
  static pugi::xml_node Node(PParamNode p) {
    // The handle is taken on trust: it must be NULL or a live node. NULL gives an empty node, on
    // which pugixml's calls do nothing.
    return pugi::xml_node(reinterpret_cast<pugi::xml_node_struct*>(p));
  }
  static PParamNode Handle(pugi::xml_node n) { return reinterpret_cast<PParamNode>(n.internal_object()); }

  // False for an empty node, so callers need no separate test. Nodes under the holder still count
  // as owned.
  bool Owns(pugi::xml_node n) const { return n && n.root() == m_doc; }

  pugi::xml_node DocElement() const {
    for (pugi::xml_node n = m_doc.first_child(); n; n = n.next_sibling()) {
      // Without the holder test, a document whose element was removed would seem to have the
      // holder as its document element.
      if (n.type() == pugi::node_element && n != m_holder) return n;
    }
    return pugi::xml_node();
  }

  // The node a path starts from.
  pugi::xml_node Base(PParamNode node, const char* root, bool create) {
    // A given node wins, and `root` is then ignored.
    if (node != nullptr) return Node(node);
    pugi::xml_node element = DocElement();
    if (root == nullptr || *root == '\0') return element;
    // `root` may name the document element itself or, failing that, one of its direct children;
    // the first match is used.
    if (element && std::strcmp(element.name(), root) == 0) return element;
    if (element) {
      for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && std::strcmp(c.name(), root) == 0) return c;
      }
    }
    if (!create) return pugi::xml_node();
    // In an empty document the handle is NULL, so AppendInward makes `root` the document element.
    // The name is already re-coded and must not go through AppendElement.
    return Node(AppendInward(Handle(element), root));
  }

  void Reset() {
    m_doc.reset();
    // The holder was part of the document just destroyed.
    m_holder = pugi::xml_node();
    m_sError.clear();
    m_bChanged = false;
    // Makes the cached child list outdated, since its pointers are now dangling. Compiled queries
    // do not depend on the document and stay.
    ++m_nVersion;
  }

  // Leaves an empty document behind and returns false, so that callers can return its result
  // directly.
  bool Fail(const std::string& error) {
    m_doc.reset();
    m_sError = error;
    return false;
  }

  bool ScriptedFailure() {
    int left = g_failLoads.load();
    while (left > 0) {
      // Counts down only while positive, even with loads on several threads: with 2 left and three
      // loads, exactly two fail. A lost race reloads `left` and tries again.
      if (g_failLoads.compare_exchange_weak(left, left - 1)) return !Fail("scripted failure");
    }
    return false;
  }

  // Loads the caller's bytes, re-coded into a buffer the document keeps.
  bool LoadInward(const char* text, size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const size_t size = InwardLength(p, p + length);
    // Taken from pugixml's allocator because the document frees it with the matching function. The
    // extra byte also keeps the request above zero for an empty text.
    void* buffer = pugi::get_memory_allocation_function()(size + 1);
    if (buffer == nullptr) return Fail("out of memory");
    InwardTo(p, p + length, static_cast<char*>(buffer));
    // The encoding is fixed, so pugixml does not try to detect one. It owns the buffer from here,
    // also when parsing fails.
    return Loaded(m_doc.load_buffer_inplace_own(buffer, size, kParseOptions, pugi::encoding_utf8));
  }

  bool Loaded(const pugi::xml_parse_result& result) {
    if (result) return true;
    // The offset counts re-coded bytes: a GBK character before the error counts as four, not two.
    return Fail(std::string(result.description()) + " at offset " + std::to_string(result.offset));
  }

  // Walks a path of element names with an optional final "@attribute"; false
  // (and *simple false) when the path is of another form.
  template <typename OnStep>
  static bool WalkSimple(const char* path, bool* simple, OnStep onStep) {
    *simple = false;
    if (path == nullptr) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(path);
    const auto* end = p + std::strlen(path);
    if (p == end) return false;
    struct Step {
      std::string_view name;
      bool attribute;
    };
    Step steps[16];
    int count = 0;
    while (p < end) {
      // Paths of more than 16 steps are left to XPath.
      if (count == 16) return false;
      const bool attribute = *p == '@';
      if (attribute) ++p;
      const size_t n = NameLength(p, end);
      // Catches forms such as "/a", "a//b", "*" and "..", where no name begins at this point.
      if (n == 0) return false;
      steps[count++] = Step{std::string_view(reinterpret_cast<const char*>(p), n), attribute};
      p += n;
      if (p == end) break;
      // Only a slash may follow a name, an attribute must come last, and a trailing slash is
      // refused. "a/b/@c" passes with three steps, while "a/b[1]" stops at the bracket.
      if (*p != '/' || attribute || p + 1 == end) return false;
      ++p;
    }
    *simple = true;
    // Steps run only after the whole path was parsed, so WriteSimple creates nothing for a path
    // that turns out to need XPath.
    for (int i = 0; i < count; ++i) {
      if (!onStep(steps[i].name, steps[i].attribute, i == count - 1)) return false;
    }
    return true;
  }

  static pugi::xml_node FindChild(pugi::xml_node n, std::string_view name) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element && NameIs(c.name(), name)) return c;
    }
    return pugi::xml_node();
  }
  static pugi::xml_attribute FindAttribute(pugi::xml_node n, std::string_view name) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
      if (NameIs(a.name(), name)) return a;
    }
    return pugi::xml_attribute();
  }

  Target Evaluate(const char* path, pugi::xml_node base) {
    Target t;
    if (!base || path == nullptr) return t;
    bool simple = false;
    pugi::xml_node at = base;
    const bool found = WalkSimple(path, &simple, [&](std::string_view name, bool attribute, bool) {
      if (attribute) {
        t.attr = FindAttribute(at, name);
        return static_cast<bool>(t.attr);
      }
      at = FindChild(at, name);
      return static_cast<bool>(at);
    });
    if (simple) {
      // With an attribute found, the node stays empty, so the caller sees a single kind of result.
      if (found && !t.attr) t.node = at;
      return t;
    }
    const pugi::xpath_query& query = Query(path);
    if (query.return_type() == pugi::xpath_type_node_set) {
      const pugi::xpath_node_set set = query.evaluate_node_set(base);
      // The first in document order, which matches what the plain walk picks.
      const pugi::xpath_node first = set.first();
      t.attr = first.attribute();
      t.node = first.attribute() ? pugi::xml_node() : first.node();
      // An expression that climbs to the document can reach the holder; it is reported as not
      // found.
      if (t.node == m_holder && m_holder) t.node = pugi::xml_node();
    } else {
      // Numbers and booleans arrive as text too: "count(item)" over three items gives "3".
      t.text = query.evaluate_string(base);
      t.isText = true;
    }
    return t;
  }

  // The compiled query of a path; raises for a path that is not XPath.
  const pugi::xpath_query& Query(const char* path) {
    auto it = m_queries.find(path);
    if (it != m_queries.end()) return *it->second;
    auto query = std::make_unique<pugi::xpath_query>(path);
    // At the limit the whole cache is emptied, so a returned reference holds only until the next
    // call. A path that fails to compile raises earlier and empties nothing.
    if (m_queries.size() >= kMaxCachedQueries) m_queries.clear();
    return *m_queries.emplace(path, std::move(query)).first->second;
  }

  bool WriteSimple(pugi::xml_node base, const char* path, const char* value, bool* simple) {
    pugi::xml_node at = base;
    return WalkSimple(path, simple, [&](std::string_view name, bool attribute, bool last) {
      // The name is a slice of the path without a terminating zero, which pugixml's append calls
      // need.
      const std::string owned(name);
      if (attribute) {
        pugi::xml_attribute a = FindAttribute(at, name);
        if (!a) a = at.append_attribute(owned.c_str());
        // No new version is needed: attributes are not part of the cached child lists.
        return a && a.set_value(value);
      }
      pugi::xml_node child = FindChild(at, name);
      // Missing elements are created on the way: "a/b/@c" below an empty element makes a, then b,
      // then the attribute c.
      if (!child) {
        child = at.append_child(owned.c_str());
        ++m_nVersion;
      }
      at = child;
      if (!last || !at) return static_cast<bool>(at);
      ++m_nVersion;
      return at.text().set(value);
    });
  }

  // The child elements of a node by name, kept until the document's
  // structure changes.
  const std::vector<pugi::xml_node_struct*>& Children(PParamNode node, const char* name) {
    // NULL and "" both ask for all child elements.
    const char* wanted = name != nullptr ? name : "";
    if (node == m_pCacheParent && m_nCacheVersion == m_nVersion && m_sCacheName == wanted) return m_children;
    m_children.clear();
    // Cleared before filling, so that a list cut short by an exception is not taken as complete
    // for this node.
    m_pCacheParent = nullptr;
    for (pugi::xml_node c = Node(node).first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element && c != m_holder &&
          (*wanted == '\0' || std::strcmp(c.name(), wanted) == 0)) {
        m_children.push_back(c.internal_object());
      }
    }
    m_pCacheParent = node;
    m_sCacheName = wanted;
    m_nCacheVersion = m_nVersion;
    return m_children;
  }

  std::string m_sDescription;
  pugi::xml_document m_doc;
  pugi::xml_node m_holder;  // parent of removed nodes, a child of the document; made on the first removal
  std::string m_sError;     // why the last load failed
  bool m_bChanged = false;
  uint64_t m_nVersion = 0;  // counts structural changes of the document
  // The child list last asked for: of m_pCacheParent, named m_sCacheName, at m_nCacheVersion.
  PParamNode m_pCacheParent = nullptr;
  std::string m_sCacheName;
  uint64_t m_nCacheVersion = 0;
  std::vector<pugi::xml_node_struct*> m_children;
  // Keyed by the re-coded path and limited by kMaxCachedQueries.
  std::unordered_map<std::string, std::unique_ptr<pugi::xpath_query>> m_queries;  // compiled paths
};

}  // namespace

IParamParser* NewParser(const std::string& description) {
  try {
    auto* parser = new CParamParser(description);
    // The caller receives this reference and must release it.
    parser->AddRef();
    return parser;
  } catch (...) {
    return nullptr;
  }
}

void FailNextLoads(int count) {
  // Replaces the remaining count and does not add to it; a negative count becomes 0 and ends the
  // failures.
  g_failLoads.store(count > 0 ? count : 0);
}

}  // namespace qx::param
