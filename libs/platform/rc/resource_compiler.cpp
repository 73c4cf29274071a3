// The resource compiler: turns a module's resource script into the data a
// module carries and a source file that registers it when the module loads.
//
//   qxrc SCRIPT OUT.cpp OUT.bin SYMBOL [DEPFILE]
//
// OUT.cpp names OUT.bin as given, for the assembler to read from the folder
// it runs in.
//
// Script (UTF-8; one statement a line; '#' starts a comment; strings in
// double quotes with \" \\ \n \t \r escapes; names are numbers, or words or
// quoted strings for named resources; paths are relative to the script):
//
//   language 2052                   language of the statements that follow (default 2052)
//   string 4001 "行情Level1"         a string table entry (stored in blocks of 16, UTF-16)
//   file XML 3154 "xml/3154.xml"    a file's bytes under a named or numbered type
//   bitmap 3032 "bmp/3032.bmp"      a BMP file, stored as a packed DIB (RT_BITMAP)
//   cursor 106 "cur/hand.cur"       a .cur file: RT_GROUP_CURSOR and one RT_CURSOR per image
//   icon 1 "app.ico"                an .ico file: RT_GROUP_ICON and one RT_ICON per image
//   menu 3038                       a menu template (RT_MENU), closed by "end":
//     popup "周期菜单"                 a pop-up, closed by "end"
//       item 32772 "分时走势\tF5" [grayed] [disabled] [checked] [menubreak] [menubarbreak] [help]
//       separator
//     end
//   end
//   dialog 6013 X Y CX CY [style N] [exstyle N] [caption "text"] [font POINTS "face"]
//     control ID CLASS "text" X Y CX CY [style N] [exstyle N]
//   end                             a dialog template (RT_DIALOG); CLASS is a name such as
//                                   BUTTON, EDIT, STATIC, LISTBOX, SCROLLBAR, COMBOBOX or any other
//
// Texts are converted to UTF-16 as Windows stores them; the loaders hand
// them out in GBK.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Failure {
  std::string message;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw Failure{where + ": " + what};
}

std::u16string Utf16(const std::string& s, const std::string& where) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0;
    size_t n = 0;
    if (c < 0x80) {
      cp = c, n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, n = 4;
    } else {
      Fail(where, "text is not UTF-8");
    }
    if (i + n > s.size()) Fail(where, "text is not UTF-8");
    for (size_t k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) Fail(where, "text is not UTF-8");
      cp = (cp << 6) | (t & 0x3F);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return out;
}

struct Token {
  std::string text;
  bool quoted = false;
};

std::vector<Token> Tokenize(const std::string& line, const std::string& where) {
  std::vector<Token> out;
  for (size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      Token t;
      t.quoted = true;
      ++i;
      for (;;) {
        if (i >= line.size()) Fail(where, "unterminated string");
        const char d = line[i++];
        if (d == '"') break;
        if (d == '\\') {
          if (i >= line.size()) Fail(where, "unterminated string");
          const char e = line[i++];
          switch (e) {
            case 'n':
              t.text += '\n';
              break;
            case 't':
              t.text += '\t';
              break;
            case 'r':
              t.text += '\r';
              break;
            case '"':
            case '\\':
              t.text += e;
              break;
            default:
              Fail(where, std::string("unknown escape \\") + e);
          }
        } else {
          t.text += d;
        }
      }
      out.push_back(t);
    } else {
      Token t;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#')
        t.text += line[i++];
      out.push_back(t);
    }
  }
  return out;
}

bool IsNumber(const Token& t) {
  if (t.quoted || t.text.empty()) return false;
  try {
    size_t used = 0;
    std::stoll(t.text, &used, 0);
    return used == t.text.size();
  } catch (...) {
    return false;
  }
}

long long Number(const Token& t, const std::string& where, long long lo, long long hi) {
  if (!IsNumber(t)) Fail(where, "a number was expected, not \"" + t.text + "\"");
  const long long v = std::stoll(t.text, nullptr, 0);
  if (v < lo || v > hi) Fail(where, "number out of range: " + t.text);
  return v;
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// A type or a name: a number 1..65535, or an upper-case string.
struct Id {
  uint32_t number = 0;
  std::string name;
  bool operator<(const Id& o) const { return number != o.number ? number < o.number : name < o.name; }
};

Id MakeId(const Token& t, const std::string& where) {
  Id id;
  if (IsNumber(t)) {
    id.number = static_cast<uint32_t>(Number(t, where, 1, 65535));
  } else {
    if (t.text.empty()) Fail(where, "empty name");
    id.name = Upper(t.text);
  }
  return id;
}

Id NumberId(uint32_t n) {
  Id id;
  id.number = n;
  return id;
}

struct Resource {
  Id type;
  Id name;
  uint16_t language;
  std::vector<uint8_t> data;
};

class Bytes {
 public:
  void U8(uint32_t v) { m_b.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    U8(v & 0xFF);
    U8((v >> 8) & 0xFF);
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Text(const std::u16string& s) {
    for (char16_t c : s) U16(c);
    U16(0);
  }
  void Align4() {
    while (m_b.size() % 4) U8(0);
  }
  void Append(const std::vector<uint8_t>& v) { m_b.insert(m_b.end(), v.begin(), v.end()); }
  std::vector<uint8_t>& data() { return m_b; }

 private:
  std::vector<uint8_t> m_b;
};

uint16_t Get16(const std::vector<uint8_t>& b, size_t o) {
  return static_cast<uint16_t>(b[o] | (b[o + 1] << 8));
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t o) {
  return static_cast<uint32_t>(b[o] | (b[o + 1] << 8) | (b[o + 2] << 16)) |
         (static_cast<uint32_t>(b[o + 3]) << 24);
}

class Compiler {
 public:
  explicit Compiler(std::string script) : m_script(std::move(script)) {
    const size_t slash = m_script.find_last_of('/');
    m_folder = slash == std::string::npos ? std::string(".") : m_script.substr(0, slash);
  }

  void Run() {
    std::ifstream in(m_script, std::ios::binary);
    if (!in) Fail(m_script, "cannot be read");
    std::string line;
    while (std::getline(in, line)) m_lines.push_back(line);
    while (m_next < m_lines.size()) Statement();
    BuildStrings();
  }

  const std::vector<Resource>& resources() const { return m_resources; }
  const std::vector<std::string>& files() const { return m_files; }

 private:
  std::string Where() const { return m_script + ":" + std::to_string(m_next); }

  // The next line with tokens, or an empty list at the end.
  std::vector<Token> NextLine() {
    while (m_next < m_lines.size()) {
      auto tokens = Tokenize(m_lines[m_next++], Where());
      if (!tokens.empty()) return tokens;
    }
    return {};
  }

  std::vector<uint8_t> ReadFile(const std::string& relative) {
    const std::string path = relative.size() && relative[0] == '/' ? relative : m_folder + "/" + relative;
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(Where(), "cannot read " + path);
    m_files.push_back(path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void Add(Id type, Id name, std::vector<uint8_t> data) {
    for (const auto& r : m_resources) {
      if (!(r.type < type) && !(type < r.type) && !(r.name < name) && !(name < r.name) &&
          r.language == m_language)
        Fail(Where(), "resource defined twice");
    }
    m_resources.push_back(Resource{std::move(type), std::move(name), m_language, std::move(data)});
  }

  void Statement() {
    const auto t = NextLine();
    if (t.empty()) return;
    const std::string& kw = t[0].text;
    auto need = [&](size_t n) {
      if (t.size() != n) Fail(Where(), "\"" + kw + "\" takes " + std::to_string(n - 1) + " arguments");
    };
    if (kw == "language") {
      need(2);
      m_language = static_cast<uint16_t>(Number(t[1], Where(), 0, 0xFFFF));
    } else if (kw == "string") {
      need(3);
      const auto id = static_cast<uint32_t>(Number(t[1], Where(), 0, 0xFFFF));
      auto& table = m_strings[m_language];
      if (table.count(id)) Fail(Where(), "string " + std::to_string(id) + " defined twice");
      if (t[2].text.empty()) Fail(Where(), "an empty string cannot be stored");
      table[id] = Utf16(t[2].text, Where());
    } else if (kw == "file") {
      need(4);
      Add(MakeId(t[1], Where()), MakeId(t[2], Where()), ReadFile(t[3].text));
    } else if (kw == "bitmap") {
      need(3);
      auto bytes = ReadFile(t[2].text);
      if (bytes.size() < 14 + 40 || bytes[0] != 'B' || bytes[1] != 'M') Fail(Where(), "not a BMP file");
      bytes.erase(bytes.begin(), bytes.begin() + 14);
      Add(NumberId(2), MakeId(t[1], Where()), std::move(bytes));
    } else if (kw == "cursor" || kw == "icon") {
      need(3);
      IconGroup(kw == "cursor", MakeId(t[1], Where()), ReadFile(t[2].text));
    } else if (kw == "menu") {
      need(2);
      Bytes b;
      b.U16(0);
      b.U16(0);
      MenuItems(&b, 0);
      Add(NumberId(4), MakeId(t[1], Where()), std::move(b.data()));
    } else if (kw == "dialog") {
      Dialog(t);
    } else {
      Fail(Where(), "unknown statement \"" + kw + "\"");
    }
  }

  // Menu items up to "end"; each item is written once the next is known,
  // so that the last of a level gets MF_END.
  void MenuItems(Bytes* b, int depth) {
    struct Item {
      uint16_t flags;
      uint16_t id;
      std::u16string text;
      bool popup;
      Bytes children;
    };
    std::vector<Item> items;
    for (;;) {
      const auto t = NextLine();
      if (t.empty()) Fail(Where(), "menu without \"end\"");
      const std::string& kw = t[0].text;
      if (kw == "end") break;
      Item item{0, 0, {}, false, {}};
      if (kw == "separator") {
        if (t.size() != 1) Fail(Where(), "separator takes no arguments");
      } else if (kw == "item" || kw == "popup") {
        size_t at = 1;
        if (kw == "item") {
          if (t.size() < 3) Fail(Where(), "item ID \"text\" [options]");
          item.id = static_cast<uint16_t>(Number(t[1], Where(), 1, 0xFFFF));
          at = 2;
        } else if (t.size() < 2) {
          Fail(Where(), "popup \"text\" [options]");
        }
        item.text = Utf16(t[at].text, Where());
        for (size_t i = at + 1; i < t.size(); ++i) {
          static const std::map<std::string, uint16_t> kOptions = {
              {"grayed", 0x1},        {"disabled", 0x2},   {"checked", 0x8},
              {"menubarbreak", 0x20}, {"menubreak", 0x40}, {"help", 0x4000}};
          auto o = kOptions.find(t[i].text);
          if (o == kOptions.end()) Fail(Where(), "unknown menu option \"" + t[i].text + "\"");
          item.flags = static_cast<uint16_t>(item.flags | o->second);
        }
        if (kw == "popup") {
          if (depth > 8) Fail(Where(), "menus nested too deep");
          item.popup = true;
          item.flags |= 0x10;
          MenuItems(&item.children, depth + 1);
        }
      } else {
        Fail(Where(), "unknown menu statement \"" + kw + "\"");
      }
      items.push_back(std::move(item));
    }
    if (items.empty()) Fail(Where(), "empty menu");
    for (size_t i = 0; i < items.size(); ++i) {
      Item& item = items[i];
      b->U16(item.flags | (i + 1 == items.size() ? 0x80 : 0));
      if (!item.popup) b->U16(item.id);
      b->Text(item.text);
      if (item.popup) b->Append(item.children.data());
    }
  }

  void Dialog(const std::vector<Token>& t) {
    if (t.size() < 6) Fail(Where(), "dialog NAME X Y CX CY [options]");
    const Id name = MakeId(t[1], Where());
    int16_t box[4];
    for (int i = 0; i < 4; ++i) box[i] = static_cast<int16_t>(Number(t[2 + i], Where(), -32768, 32767));
    uint32_t style = 0x80C80080u, exStyle = 0;  // WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME
    std::u16string caption, face;
    int points = -1;
    for (size_t i = 6; i < t.size(); ++i) {
      auto arg = [&](size_t n) {
        if (i + n >= t.size()) Fail(Where(), "\"" + t[i].text + "\" needs a value");
      };
      if (t[i].text == "style") {
        arg(1);
        style = static_cast<uint32_t>(Number(t[++i], Where(), 0, 0xFFFFFFFFll));
      } else if (t[i].text == "exstyle") {
        arg(1);
        exStyle = static_cast<uint32_t>(Number(t[++i], Where(), 0, 0xFFFFFFFFll));
      } else if (t[i].text == "caption") {
        arg(1);
        caption = Utf16(t[++i].text, Where());
      } else if (t[i].text == "font") {
        arg(2);
        points = static_cast<int>(Number(t[++i], Where(), 1, 0xFFFF));
        face = Utf16(t[++i].text, Where());
      } else {
        Fail(Where(), "unknown dialog option \"" + t[i].text + "\"");
      }
    }
    if (points >= 0) style |= 0x40;  // DS_SETFONT
    Bytes controls;
    uint16_t count = 0;
    for (;;) {
      const auto c = NextLine();
      if (c.empty()) Fail(Where(), "dialog without \"end\"");
      if (c[0].text == "end") break;
      if (c[0].text != "control" || c.size() < 8)
        Fail(Where(), "control ID CLASS \"text\" X Y CX CY [style N] [exstyle N]");
      uint32_t cstyle = 0x50000000u, cex = 0;  // WS_CHILD | WS_VISIBLE
      for (size_t i = 8; i < c.size(); ++i) {
        if ((c[i].text == "style" || c[i].text == "exstyle") && i + 1 < c.size()) {
          const auto v = static_cast<uint32_t>(Number(c[i + 1], Where(), 0, 0xFFFFFFFFll));
          (c[i].text == "style" ? cstyle : cex) = v;
          ++i;
        } else {
          Fail(Where(), "unknown control option \"" + c[i].text + "\"");
        }
      }
      controls.Align4();
      controls.U32(cstyle);
      controls.U32(cex);
      for (int i = 0; i < 4; ++i)
        controls.U16(static_cast<uint16_t>(Number(c[4 + i], Where(), -32768, 32767)));
      controls.U16(static_cast<uint16_t>(Number(c[1], Where(), 0, 0xFFFF)));
      static const std::map<std::string, uint16_t> kAtoms = {{"BUTTON", 0x80},    {"EDIT", 0x81},
                                                             {"STATIC", 0x82},    {"LISTBOX", 0x83},
                                                             {"SCROLLBAR", 0x84}, {"COMBOBOX", 0x85}};
      auto atom = kAtoms.find(Upper(c[2].text));
      if (atom != kAtoms.end()) {
        controls.U16(0xFFFF);
        controls.U16(atom->second);
      } else {
        controls.Text(Utf16(c[2].text, Where()));
      }
      controls.Text(Utf16(c[3].text, Where()));
      controls.U16(0);  // no creation data
      if (++count == 0xFFFF) Fail(Where(), "too many controls");
    }
    Bytes b;
    b.U32(style);
    b.U32(exStyle);
    b.U16(count);
    for (int16_t v : box) b.U16(static_cast<uint16_t>(v));
    b.U16(0);  // no menu
    b.U16(0);  // the dialog class
    b.Text(caption);
    if (points >= 0) {
      b.U16(static_cast<uint32_t>(points));
      b.Text(face);
    }
    if (count) {
      b.Align4();
      // Controls were aligned relative to their own buffer, which starts aligned.
      b.Append(controls.data());
    }
    Add(NumberId(5), name, std::move(b.data()));
  }

  void IconGroup(bool cursor, const Id& name, const std::vector<uint8_t>& file) {
    if (file.size() < 6 || Get16(file, 0) != 0 || Get16(file, 2) != (cursor ? 2 : 1))
      Fail(Where(), cursor ? "not a cursor file" : "not an icon file");
    const uint16_t count = Get16(file, 4);
    if (count == 0 || file.size() < 6 + count * 16u) Fail(Where(), "damaged directory");
    Bytes group;
    group.U16(0);
    group.U16(cursor ? 2 : 1);
    group.U16(count);
    for (uint16_t i = 0; i < count; ++i) {
      const size_t e = 6 + i * 16u;
      const uint32_t size = Get32(file, e + 8), offset = Get32(file, e + 12);
      if (offset > file.size() || size > file.size() - offset || size < 40) Fail(Where(), "damaged image");
      std::vector<uint8_t> image(file.begin() + offset, file.begin() + offset + size);
      const uint16_t bitCount = image[0] == 0x89 ? 32 : Get16(image, 14);
      const uint16_t id = ++m_nextImageId;
      if (cursor) {
        Bytes data;
        data.U16(Get16(file, e + 4));
        data.U16(Get16(file, e + 6));
        data.Append(image);
        Add(NumberId(1), NumberId(id), std::move(data.data()));
        group.U16(file[e] ? file[e] : 256);
        group.U16((file[e + 1] ? file[e + 1] : 256) * 2);
        group.U16(1);
        group.U16(bitCount);
        group.U32(size + 4);
      } else {
        Add(NumberId(3), NumberId(id), std::move(image));
        group.U8(file[e]);
        group.U8(file[e + 1]);
        group.U8(file[e + 2]);
        group.U8(0);
        group.U16(1);
        group.U16(bitCount);
        group.U32(size);
      }
      group.U16(id);
    }
    Add(NumberId(cursor ? 12 : 14), name, std::move(group.data()));
  }

  void BuildStrings() {
    for (const auto& [language, table] : m_strings) {
      std::map<uint32_t, std::vector<const std::u16string*>> blocks;
      for (const auto& [id, text] : table) {
        auto& block = blocks[(id >> 4) + 1];
        block.resize(16, nullptr);
        block[id & 15] = &text;
      }
      for (const auto& [blockId, entries] : blocks) {
        Bytes b;
        for (const std::u16string* text : entries) {
          if (text && text->size() > 0xFFFF) Fail(m_script, "string too long");
          b.U16(text ? static_cast<uint32_t>(text->size()) : 0);
          if (text) {
            for (char16_t c : *text) b.U16(c);
          }
        }
        m_resources.push_back(Resource{NumberId(6), NumberId(blockId), language, std::move(b.data())});
      }
    }
  }

  std::string m_script;
  std::string m_folder;
  std::vector<std::string> m_lines;
  size_t m_next = 0;
  uint16_t m_language = 2052;
  uint16_t m_nextImageId = 0;
  std::map<uint16_t, std::map<uint32_t, std::u16string>> m_strings;
  std::vector<Resource> m_resources;
  std::vector<std::string> m_files;
};

std::string CString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void WriteOutputs(const Compiler& c, const std::string& cppPath, const std::string& binPath,
                  const std::string& symbolBase) {
  std::string symbol = "qx_resource_data_";
  for (char ch : symbolBase) symbol += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  std::vector<uint8_t> blob;
  std::ostringstream entries;
  for (const Resource& r : c.resources()) {
    while (blob.size() % 4) blob.push_back(0);
    const size_t offset = blob.size();
    blob.insert(blob.end(), r.data.begin(), r.data.end());
    entries << "    {" << r.type.number << ", " << (r.type.name.empty() ? "nullptr" : CString(r.type.name))
            << ", " << r.name.number << ", " << (r.name.name.empty() ? "nullptr" : CString(r.name.name))
            << ", " << r.language << ", " << offset << "u, " << r.data.size() << "u},\n";
  }
  if (blob.empty()) blob.push_back(0);
  {
    std::ofstream bin(binPath, std::ios::binary | std::ios::trunc);
    bin.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
    if (!bin) Fail(binPath, "cannot be written");
  }
  std::ostringstream cpp;
  cpp << "// Generated by the resource compiler; do not edit.\n"
      << "#include \"libs/platform/module.h\"\n#include \"libs/platform/resource.h\"\n\n"
      << "__asm__(\".section .rodata\\n.balign 16\\n.globl " << symbol << "\\n.hidden " << symbol << "\\n"
      << symbol << ":\\n.incbin \\\"" << binPath << "\\\"\\n.previous\\n\");\n"
      << "extern \"C\" const uint8_t " << symbol << "[];\n\nnamespace {\n\n";
  if (c.resources().empty()) {
    cpp << "const qx::ResourceEntry* const kEntries = nullptr;\nconstexpr size_t kCount = 0;\n";
  } else {
    cpp << "const qx::ResourceEntry kEntries[] = {\n"
        << entries.str() << "};\nconstexpr size_t kCount = sizeof kEntries / sizeof kEntries[0];\n";
  }
  cpp << "\n// Registered while the module is loaded.\nstruct Registration {\n"
      << "  Registration() : token(qx::RegisterModuleResources(QxThisModule(), " << symbol
      << ", kEntries, kCount)) {}\n"
      << "  ~Registration() { qx::UnregisterModuleResources(token); }\n"
      << "  Registration(const Registration&) = delete;\n"
      << "  Registration& operator=(const Registration&) = delete;\n"
      << "  void* token;\n} g_registration;\n\n}  // namespace\n";
  std::ofstream out(cppPath, std::ios::binary | std::ios::trunc);
  out << cpp.str();
  if (!out) Fail(cppPath, "cannot be written");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::cerr << "usage: qxrc SCRIPT OUT.cpp OUT.bin SYMBOL [DEPFILE]\n";
    return 2;
  }
  try {
    Compiler c(argv[1]);
    c.Run();
    WriteOutputs(c, argv[2], argv[3], argv[4]);
    if (argc == 6) {
      std::ofstream dep(argv[5], std::ios::trunc);
      dep << argv[2] << ":";
      for (const auto& f : c.files()) dep << " " << f;
      dep << "\n";
    }
  } catch (const Failure& f) {
    std::cerr << "qxrc: " << f.message << "\n";
    return 1;
  }
  return 0;
}
