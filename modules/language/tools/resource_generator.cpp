// Builds the resource script of "Mirelle.dll" and the files it names.
//
//   mirelle_resgen RES_DIR OUT_DIR DEPFILE
//
// From RES_DIR it reads:
//   catalogue.rcs    the script of everything but the texts (format:
//                    libs/platform/rc/resource_compiler.cpp); its paths name files
//                    in OUT_DIR, which this tool makes:
//                      file XML N "xml/N.xml"     res/xml/N.xml in GBK
//                      file XML N "xml/N.xml.z"   the same, packed: the length as
//                                                 32-bit little-endian, 4 zero bytes,
//                                                 then a zlib stream
//                      bitmap N "art/NAME.bmp"    drawn here (kBitmaps)
//                      cursor N "art/NAME.cur"    drawn here (kCursors)
//   strings.rcs      the string table in simplified script (2052)
//   menus.rcs        the menus in simplified script (2052)
//   traditional.txt  how the traditional-script (3076) texts differ from the
//                    character-by-character conversion of the 2052 ones:
//                      omit ID ...             ids without a 3076 text
//                      text ID "text"          a 3076 text of its own
//                      word "from" "to"        a wording change, applied after
//                                              the conversion to every text
//
// It writes OUT_DIR/Mirelle.rcs: the catalogue, the 2052 strings and menus,
// then the same in 3076, each quoted text converted to traditional script
// with the common library's table and the wording changes. Every rule must
// be used and every text must be GBK, or the build fails.

#include <cairo.h>
#include <iconv.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "libs/common/chinese_variants.h"

namespace {

namespace fs = std::filesystem;

struct Failure {
  std::string message;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw Failure{where + ": " + what};
}

std::vector<std::string> g_read;  // every input file, for the depfile

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path.string(), "cannot be read");
  g_read.push_back(path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail(path.string(), "cannot be written");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// ---- Texts ----------------------------------------------------------------

// Converts between code pages; any character the target lacks fails.
std::string Convert(const std::string& text, const char* from, const char* to, const std::string& where) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) Fail(where, std::string("no conversion to ") + to);
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* outp = out.data();
  size_t outLeft = out.size();
  const size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || inLeft != 0)
    Fail(where, std::string("text cannot be written in ") + to + " near \"" +
                    text.substr(text.size() - inLeft, 12) + "\"");
  out.resize(out.size() - outLeft);
  return out;
}

// Script tokens: words, or quoted texts with \" \\ \n \t \r escapes.
struct Token {
  std::string text;
  bool quoted = false;
};

std::vector<Token> Tokenize(const std::string& line, const std::string& where) {
  std::vector<Token> out;
  for (size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      Token t;
      t.quoted = true;
      for (++i;;) {
        if (i >= line.size()) Fail(where, "unterminated text");
        const char d = line[i++];
        if (d == '"') break;
        if (d != '\\') {
          t.text += d;
          continue;
        }
        if (i >= line.size()) Fail(where, "unterminated text");
        const char e = line[i++];
        static const std::map<char, char> kEscapes = {
            {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'"', '"'}, {'\\', '\\'}};
        auto it = kEscapes.find(e);
        if (it == kEscapes.end()) Fail(where, std::string("unknown escape \\") + e);
        t.text += it->second;
      }
      out.push_back(t);
    } else {
      Token t;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#') t.text += line[i++];
      out.push_back(t);
    }
  }
  return out;
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
      case '\\':
        out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

std::string Join(const std::string& indent, const std::vector<Token>& tokens) {
  std::string line = indent;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i) line += ' ';
    line += tokens[i].quoted ? Quote(tokens[i].text) : tokens[i].text;
  }
  return line;
}

long Id(const Token& t, const std::string& where) {
  char* end = nullptr;
  const long v = std::strtol(t.text.c_str(), &end, 10);
  if (t.quoted || t.text.empty() || *end || v < 0 || v > 0xFFFF) Fail(where, "an id was expected");
  return v;
}

class TraditionalRules {
 public:
  void Load(const fs::path& path) {
    m_file = path.string();
    const auto lines = Lines(ReadFile(path));
    for (size_t n = 0; n < lines.size(); ++n) {
      const std::string where = m_file + ":" + std::to_string(n + 1);
      const auto t = Tokenize(lines[n], where);
      if (t.empty()) continue;
      if (t[0].text == "omit" && t.size() >= 2) {
        for (size_t i = 1; i < t.size(); ++i) m_omit[Id(t[i], where)] = false;
      } else if (t[0].text == "text" && t.size() == 3 && t[2].quoted) {
        m_texts[Id(t[1], where)] = {t[2].text, false};
      } else if (t[0].text == "word" && t.size() == 3 && t[1].quoted && t[2].quoted && !t[1].text.empty()) {
        m_words.push_back({t[1].text, t[2].text, false});
      } else {
        Fail(where, "omit ID ... | text ID \"text\" | word \"from\" \"to\"");
      }
    }
  }

  bool Omitted(long id) {
    auto it = m_omit.find(id);
    if (it == m_omit.end()) return false;
    it->second = true;
    return true;
  }

  // The 3076 text of string `id` (-1 for menu texts).
  std::string Traditional(long id, const std::string& utf8, const std::string& where) {
    auto own = m_texts.find(id);
    if (own != m_texts.end()) {
      own->second.second = true;
      Convert(own->second.first, "UTF-8", "CP936", where);
      return own->second.first;
    }
    std::string gbk = Convert(utf8, "UTF-8", "CP936", where);
    qx::MapGbkToTraditional(gbk);
    std::string text = Convert(gbk, "CP936", "UTF-8", where);
    for (Word& w : m_words) {
      for (size_t at = text.find(w.from); at != std::string::npos; at = text.find(w.from, at + w.to.size())) {
        text.replace(at, w.from.size(), w.to);
        w.used = true;
      }
    }
    Convert(text, "UTF-8", "CP936", where);
    return text;
  }

  // Rules that matched nothing are mistakes (a changed text, a typo).
  void CheckAllUsed() const {
    for (const auto& [id, used] : m_omit) {
      if (!used) Fail(m_file, "omit " + std::to_string(id) + ": no such string");
    }
    for (const auto& [id, text] : m_texts) {
      if (!text.second) Fail(m_file, "text " + std::to_string(id) + ": no such string");
    }
    for (const Word& w : m_words) {
      if (!w.used) Fail(m_file, "word \"" + w.from + "\" occurs in no text");
    }
  }

 private:
  struct Word {
    std::string from, to;
    bool used;
  };
  std::string m_file;
  std::map<long, bool> m_omit;                           // id -> used
  std::map<long, std::pair<std::string, bool>> m_texts;  // id -> (text, used)
  std::vector<Word> m_words;
};

// The strings and menus of a 2052 script as they are and in 3076.
void AddLanguages(const fs::path& script, TraditionalRules& rules, std::string* simplified,
                  std::string* traditional) {
  const auto lines = Lines(ReadFile(script));
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string where = script.string() + ":" + std::to_string(n + 1);
    auto t = Tokenize(lines[n], where);
    if (t.empty()) continue;
    if (t[0].text == "language") Fail(where, "the languages are the generator's");
    for (const Token& token : t) {
      if (token.quoted) Convert(token.text, "UTF-8", "CP936", where);
    }
    const std::string indent = lines[n].substr(0, lines[n].find_first_not_of(" \t"));
    *simplified += Join(indent, t) + "\n";
    long id = -1;
    if (t[0].text == "string") {
      if (t.size() != 3 || !t[2].quoted) Fail(where, "string ID \"text\"");
      id = Id(t[1], where);
      if (rules.Omitted(id)) continue;
    }
    for (Token& token : t) {
      if (token.quoted) token.text = rules.Traditional(id, token.text, where);
    }
    *traditional += Join(indent, t) + "\n";
  }
}

// ---- Documents --------------------------------------------------------------

std::string PackDocument(const std::string& bytes, const std::string& where) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string packed(8 + size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data() + 8), &size,
                reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    Fail(where, "cannot be compressed");
  packed.resize(8 + size);
  const auto length = static_cast<uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) packed[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return packed;
}

// ---- Pictures ---------------------------------------------------------------

using Painter = std::function<void(cairo_t*, int width, int height)>;

struct Picture {
  const char* name;
  int width, height;
  int hotX, hotY;  // cursors
  Painter paint;
};

void Rgb(cairo_t* cr, uint32_t rgb, double alpha = 1.0) {
  cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0,
                        alpha);
}

// Fills the current path in `fill` and outlines it in black, as cursors are drawn.
void FillOutline(cairo_t* cr, uint32_t fill = 0xFFFFFF) {
  Rgb(cr, fill);
  cairo_fill_preserve(cr);
  Rgb(cr, 0x000000);
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);
}

void Polygon(cairo_t* cr, std::initializer_list<std::pair<double, double>> points) {
  bool first = true;
  for (const auto& [x, y] : points) {
    if (first) {
      cairo_move_to(cr, x, y);
      first = false;
    } else {
      cairo_line_to(cr, x, y);
    }
  }
  cairo_close_path(cr);
}

void Line(cairo_t* cr, double x0, double y0, double x1, double y1, uint32_t rgb, double width) {
  Rgb(cr, rgb);
  cairo_set_line_width(cr, width);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
}

// The path of a double-headed arrow along one axis through (16, 16), 12
// pixels each way.
void DoubleArrowPath(cairo_t* cr, bool vertical) {
  auto point = [&](double along, double across) {
    if (vertical) {
      cairo_line_to(cr, 16.5 + across, 16.5 + along);
    } else {
      cairo_line_to(cr, 16.5 + along, 16.5 + across);
    }
  };
  cairo_new_sub_path(cr);
  point(-13, 0);
  point(-7, 6);
  point(-7, 2);
  point(7, 2);
  point(7, 6);
  point(13, 0);
  point(7, -6);
  point(7, -2);
  point(-7, -2);
  point(-7, -6);
  cairo_close_path(cr);
}

// Arrows in white with a black outline around all of them together: the
// outline is stroked twice as wide, and the fill covers its inner half.
void Arrows(cairo_t* cr, std::initializer_list<bool> axes) {
  for (bool vertical : axes) DoubleArrowPath(cr, vertical);
  Rgb(cr, 0x000000);
  cairo_set_line_width(cr, 2.0);
  cairo_stroke(cr);
  Rgb(cr, 0xFFFFFF);
  for (bool vertical : axes) {
    DoubleArrowPath(cr, vertical);
    cairo_fill(cr);
  }
}

void Magnifier(cairo_t* cr, bool plus) {
  Line(cr, 17, 17, 27, 27, 0x000000, 4);
  cairo_arc(cr, 12.5, 12.5, 8, 0, 2 * M_PI);
  FillOutline(cr);
  Line(cr, 8.5, 12.5, 16.5, 12.5, 0x000000, 1.5);
  if (plus) Line(cr, 12.5, 8.5, 12.5, 16.5, 0x000000, 1.5);
}

void Hand(cairo_t* cr, bool pointing) {
  if (pointing) {
    cairo_rectangle(cr, 9.5, 1.5, 5, 14);  // the finger
    FillOutline(cr);
  }
  cairo_move_to(cr, 6.5, 13.5);
  cairo_line_to(cr, 24.5, 13.5);
  cairo_line_to(cr, 24.5, 24.5);
  cairo_curve_to(cr, 24.5, 28.5, 20.5, 30.5, 16.5, 30.5);
  cairo_curve_to(cr, 10.5, 30.5, 6.5, 26.5, 6.5, 21.5);
  cairo_close_path(cr);
  FillOutline(cr);
  for (double x : {14.5, 18.5, 22.5}) Line(cr, x, 14, x, 19, 0x000000, 1);
}

const std::vector<Picture>& Cursors() {
  static const std::vector<Picture> kCursors = {
      {"hand", 32, 32, 11, 1, [](cairo_t* cr, int, int) { Hand(cr, true); }},
      {"grab", 32, 32, 15, 20, [](cairo_t* cr, int, int) { Hand(cr, false); }},
      {"cross", 32, 32, 15, 15,
       [](cairo_t* cr, int, int) {
         Line(cr, 15.5, 2, 15.5, 29, 0xFFFFFF, 3);
         Line(cr, 2, 15.5, 29, 15.5, 0xFFFFFF, 3);
         Line(cr, 15.5, 2, 15.5, 29, 0x000000, 1);
         Line(cr, 2, 15.5, 29, 15.5, 0x000000, 1);
       }},
      {"pen", 32, 32, 2, 29,
       [](cairo_t* cr, int, int) {
         Polygon(cr, {{2.5, 29.5}, {4.5, 22.5}, {22.5, 4.5}, {27.5, 9.5}, {9.5, 27.5}});
         FillOutline(cr, 0xF0D060);
         Line(cr, 2.5, 29.5, 5, 27, 0x000000, 2);
       }},
      {"move", 32, 32, 16, 16,
       [](cairo_t* cr, int, int) {
         Arrows(cr, {true, false});
       }},
      {"size_ns", 32, 32, 16, 16, [](cairo_t* cr, int, int) { Arrows(cr, {true}); }},
      {"size_we", 32, 32, 16, 16, [](cairo_t* cr, int, int) { Arrows(cr, {false}); }},
      {"zoom_in", 32, 32, 12, 12, [](cairo_t* cr, int, int) { Magnifier(cr, true); }},
      {"zoom_out", 32, 32, 12, 12, [](cairo_t* cr, int, int) { Magnifier(cr, false); }},
      {"select", 32, 32, 1, 1,
       [](cairo_t* cr, int, int) {
         Polygon(
             cr,
             {{1.5, 1.5}, {1.5, 20.5}, {6.5, 15.5}, {10.5, 24.5}, {13.5, 23.5}, {9.5, 14.5}, {16.5, 14.5}});
         FillOutline(cr);
         Line(cr, 18, 24.5, 28, 24.5, 0x000000, 2);
         Line(cr, 23, 19.5, 23, 29.5, 0x000000, 2);
       }},
  };
  return kCursors;
}

// A square icon cell of 16 pixels at column `i` of a strip.
void Cell(cairo_t* cr, int i, const std::function<void(cairo_t*)>& draw) {
  cairo_save(cr);
  cairo_translate(cr, 16.0 * i, 0);
  draw(cr);
  cairo_restore(cr);
}

void Triangle(cairo_t* cr, int width, int height, bool up, uint32_t rgb) {
  const double m = 2;
  if (up) {
    Polygon(cr, {{width / 2.0, m}, {width - m, height - m}, {m, height - m}});
  } else {
    Polygon(cr, {{m, m}, {width - m, m}, {width / 2.0, height - m}});
  }
  Rgb(cr, rgb);
  cairo_fill(cr);
}

void VerticalGradient(cairo_t* cr, int width, int height, uint32_t top, uint32_t bottom) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, height);
  cairo_pattern_add_color_stop_rgb(p, 0, ((top >> 16) & 0xFF) / 255.0, ((top >> 8) & 0xFF) / 255.0,
                                   (top & 0xFF) / 255.0);
  cairo_pattern_add_color_stop_rgb(p, 1, ((bottom >> 16) & 0xFF) / 255.0, ((bottom >> 8) & 0xFF) / 255.0,
                                   (bottom & 0xFF) / 255.0);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

void Background(cairo_t* cr, int width, int height, uint32_t rgb) {
  Rgb(cr, rgb);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_fill(cr);
}

// A drawing-tool button: a light face and a dark glyph.
void ToolButton(cairo_t* cr, int width, int height, const std::function<void(cairo_t*)>& glyph) {
  Background(cr, width, height, 0x1E1E1E);
  Rgb(cr, 0x5A5A5A);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
  cairo_stroke(cr);
  Rgb(cr, 0xE0E0E0);
  cairo_set_line_width(cr, 1.5);
  glyph(cr);
}

const std::vector<Picture>& Bitmaps() {
  static const std::vector<Picture> kBitmaps = {
      // The period bar: time-sharing, minutes, day, week, month, multi-day.
      {"period_bar", 96, 16, 0, 0,
       [](cairo_t* cr, int w, int h) {
         Background(cr, w, h, 0x101010);
         const uint32_t colours[] = {0xFFFF00, 0x00C0FF, 0xFF4040, 0x40FF40, 0xFF80FF, 0xFFFFFF};
         for (int i = 0; i < 6; ++i) {
           Cell(cr, i, [&](cairo_t* c) {
             Rgb(c, colours[i]);
             cairo_set_line_width(c, 1.5);
             for (int k = 0; k <= i % 3; ++k) {
               cairo_move_to(c, 3 + 4 * k, 12);
               cairo_line_to(c, 3 + 4 * k, 4 + k);
             }
             cairo_stroke(c);
           });
         }
       }},
      {"arrow_up", 12, 12, 0, 0,
       [](cairo_t* cr, int w, int h) {
         Background(cr, w, h, 0x000000);
         Triangle(cr, w, h, true, 0xFF3232);
       }},
      {"arrow_down", 12, 12, 0, 0,
       [](cairo_t* cr, int w, int h) {
         Background(cr, w, h, 0x000000);
         Triangle(cr, w, h, false, 0x00E600);
       }},
      {"close", 12, 12, 0, 0,
       [](cairo_t* cr, int w, int h) {
         Background(cr, w, h, 0x2A2A2A);
         Line(cr, 3, 3, 9, 9, 0xE0E0E0, 1.5);
         Line(cr, 9, 3, 3, 9, 0xE0E0E0, 1.5);
       }},
      {"tab_face", 8, 24, 0, 0,
       [](cairo_t* cr, int w, int h) { VerticalGradient(cr, w, h, 0x4A4A4A, 0x202020); }},
      {"tool_bar", 4, 28, 0, 0,
       [](cairo_t* cr, int w, int h) { VerticalGradient(cr, w, h, 0x3C3C3C, 0x141414); }},
      {"tool_segment", 16, 16, 0, 0,
       [](cairo_t* cr, int w, int h) {
         ToolButton(cr, w, h, [](cairo_t* c) {
           cairo_move_to(c, 3, 13);
           cairo_line_to(c, 13, 3);
           cairo_stroke(c);
         });
       }},
      {"tool_ray", 16, 16, 0, 0,
       [](cairo_t* cr, int w, int h) {
         ToolButton(cr, w, h, [](cairo_t* c) {
           cairo_move_to(c, 3, 13);
           cairo_line_to(c, 15, 1);
           cairo_stroke(c);
           cairo_arc(c, 3, 13, 1.5, 0, 2 * M_PI);
           cairo_fill(c);
         });
       }},
      {"tool_rectangle", 16, 16, 0, 0,
       [](cairo_t* cr, int w, int h) {
         ToolButton(cr, w, h, [](cairo_t* c) {
           cairo_rectangle(c, 3.5, 4.5, 9, 7);
           cairo_stroke(c);
         });
       }},
      {"tool_golden", 16, 16, 0, 0,
       [](cairo_t* cr, int w, int h) {
         ToolButton(cr, w, h, [](cairo_t* c) {
           for (double y : {3.5, 6.5, 8.5, 12.5}) {
             cairo_move_to(c, 3, y);
             cairo_line_to(c, 13, y);
           }
           cairo_stroke(c);
         });
       }},
      {"tool_text", 16, 16, 0, 0,
       [](cairo_t* cr, int w, int h) {
         ToolButton(cr, w, h, [](cairo_t* c) {
           cairo_move_to(c, 4, 4);
           cairo_line_to(c, 12, 4);
           cairo_move_to(c, 8, 4);
           cairo_line_to(c, 8, 13);
           cairo_stroke(c);
         });
       }},
      {"tool_erase", 16, 16, 0, 0,
       [](cairo_t* cr, int w, int h) {
         ToolButton(cr, w, h, [](cairo_t* c) {
           Polygon(c, {{3, 10}, {9, 4}, {13, 8}, {7, 14}});
           cairo_stroke(c);
         });
       }},
      // Option T-quote marks: call, put, at the money, and the column editor.
      {"option_call", 16, 16, 0, 0,
       [](cairo_t* cr, int w, int h) {
         Background(cr, w, h, 0x000000);
         Triangle(cr, w, h, true, 0xFF3232);
       }},
      {"option_put", 16, 16, 0, 0,
       [](cairo_t* cr, int w, int h) {
         Background(cr, w, h, 0x000000);
         Triangle(cr, w, h, false, 0x00E600);
       }},
      {"option_money", 16, 16, 0, 0,
       [](cairo_t* cr, int w, int h) {
         Background(cr, w, h, 0x000000);
         Rgb(cr, 0xFFD200);
         cairo_arc(cr, 8, 8, 5, 0, 2 * M_PI);
         cairo_fill(cr);
       }},
      {"option_columns", 16, 16, 0, 0,
       [](cairo_t* cr, int w, int h) {
         Background(cr, w, h, 0x000000);
         for (double x : {2.5, 6.5, 10.5}) {
           Rgb(cr, 0xC8C8C8);
           cairo_set_line_width(cr, 1);
           cairo_rectangle(cr, x, 2.5, 3, 11);
           cairo_stroke(cr);
         }
       }},
      // Shown where a view has no data yet: a dim chart with axes.
      {"empty_chart", 240, 120, 0, 0,
       [](cairo_t* cr, int w, int h) {
         Background(cr, w, h, 0x000000);
         Rgb(cr, 0x802020);
         cairo_set_line_width(cr, 1);
         cairo_rectangle(cr, 20.5, 10.5, w - 31, h - 31);
         cairo_stroke(cr);
         for (int y = 30; y < h - 20; y += 20) Line(cr, 21, y + 0.5, w - 11, y + 0.5, 0x401010, 1);
         Rgb(cr, 0x606060);
         cairo_set_line_width(cr, 1.5);
         cairo_move_to(cr, 21, 80);
         const double ys[] = {70, 74, 60, 66, 52, 58, 45, 50, 40, 48, 36};
         for (int i = 0; i < 11; ++i) cairo_line_to(cr, 21 + (i + 1) * 18.0, ys[i]);
         cairo_stroke(cr);
       }},
  };
  return kBitmaps;
}

const Picture& FindPicture(const std::vector<Picture>& pictures, const std::string& name,
                           const std::string& where) {
  for (const Picture& p : pictures) {
    if (name == p.name) return p;
  }
  Fail(where, "no picture named \"" + name + "\"");
}

// The picture's pixels, premultiplied ARGB as cairo holds them.
std::vector<uint32_t> Paint(const Picture& p) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, p.width, p.height);
  cairo_t* cr = cairo_create(surface);
  p.paint(cr, p.width, p.height);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<uint32_t> pixels(static_cast<size_t>(p.width) * p.height);
  for (int y = 0; y < p.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < p.width; ++x) pixels[static_cast<size_t>(y) * p.width + x] = row[x];
  }
  cairo_surface_destroy(surface);
  return pixels;
}

void Put16(std::string* b, uint32_t v) {
  b->push_back(static_cast<char>(v & 0xFF));
  b->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string* b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

void InfoHeader(std::string* b, int width, int height, int bitCount, uint32_t imageSize) {
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(width));
  Put32(b, static_cast<uint32_t>(height));
  Put16(b, 1);
  Put16(b, static_cast<uint32_t>(bitCount));
  Put32(b, 0);  // BI_RGB
  Put32(b, imageSize);
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, 0);
  Put32(b, 0);
}

// A 24-bit BMP file, rows bottom-up (bitmaps are opaque).
std::string BmpFile(const Picture& p) {
  const auto pixels = Paint(p);
  const uint32_t stride = (static_cast<uint32_t>(p.width) * 3 + 3) & ~3u;
  const uint32_t imageSize = stride * static_cast<uint32_t>(p.height);
  std::string b = "BM";
  Put32(&b, 14 + 40 + imageSize);
  Put32(&b, 0);
  Put32(&b, 14 + 40);
  InfoHeader(&b, p.width, p.height, 24, imageSize);
  for (int y = p.height - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < p.width; ++x) {
      const uint32_t v = pixels[static_cast<size_t>(y) * p.width + x];
      row.push_back(static_cast<char>(v & 0xFF));
      row.push_back(static_cast<char>((v >> 8) & 0xFF));
      row.push_back(static_cast<char>((v >> 16) & 0xFF));
    }
    row.resize(stride, '\0');
    b += row;
  }
  return b;
}

// A .cur file with one 32-bit image and its AND mask (set where transparent).
std::string CurFile(const Picture& p) {
  const auto pixels = Paint(p);
  std::string image;
  const uint32_t maskStride = (static_cast<uint32_t>(p.width) + 31) / 32 * 4;
  InfoHeader(&image, p.width, p.height * 2, 32,
             static_cast<uint32_t>(p.width * p.height * 4) + maskStride * static_cast<uint32_t>(p.height));
  for (int y = p.height - 1; y >= 0; --y) {
    for (int x = 0; x < p.width; ++x) {
      uint32_t v = pixels[static_cast<size_t>(y) * p.width + x];
      const uint32_t a = v >> 24;
      if (a && a < 255) {  // cairo's pixels are premultiplied; files hold straight alpha
        uint32_t out = v & 0xFF000000u;
        for (int s = 0; s < 24; s += 8) out |= std::min<uint32_t>(255, ((v >> s) & 0xFF) * 255 / a) << s;
        v = out;
      }
      Put32(&image, v);
    }
  }
  for (int y = p.height - 1; y >= 0; --y) {
    std::string row(maskStride, '\0');
    for (int x = 0; x < p.width; ++x) {
      if ((pixels[static_cast<size_t>(y) * p.width + x] >> 24) == 0)
        row[x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
    image += row;
  }
  std::string b;
  Put16(&b, 0);
  Put16(&b, 2);
  Put16(&b, 1);
  b.push_back(static_cast<char>(p.width));
  b.push_back(static_cast<char>(p.height));
  b.push_back(0);
  b.push_back(0);
  Put16(&b, static_cast<uint32_t>(p.hotX));
  Put16(&b, static_cast<uint32_t>(p.hotY));
  Put32(&b, static_cast<uint32_t>(image.size()));
  Put32(&b, 6 + 16);
  return b + image;
}

// ---- The script -------------------------------------------------------------

// "prefix/NAME.ext" -> NAME, or fails.
std::string PictureName(const std::string& path, const std::string& ext, const std::string& where) {
  const std::string prefix = "art/";
  if (path.compare(0, prefix.size(), prefix) != 0 || path.size() <= prefix.size() + ext.size() ||
      path.compare(path.size() - ext.size(), ext.size(), ext) != 0)
    Fail(where, "pictures are named \"art/NAME" + ext + "\"");
  return path.substr(prefix.size(), path.size() - prefix.size() - ext.size());
}

void Generate(const fs::path& res, const fs::path& out) {
  std::string script = "# Generated by mirelle_resgen from " + res.string() + "; do not edit.\n\n";
  const fs::path catalogue = res / "catalogue.rcs";
  const auto lines = Lines(ReadFile(catalogue));
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string where = catalogue.string() + ":" + std::to_string(n + 1);
    const auto t = Tokenize(lines[n], where);
    script += lines[n] + "\n";
    if (t.empty()) continue;
    if (t[0].text == "file" && t.size() == 4 && t[1].text == "XML") {
      const std::string& path = t[3].text;
      const bool packed = path.size() > 2 && path.compare(path.size() - 2, 2, ".z") == 0;
      const std::string source = packed ? path.substr(0, path.size() - 2) : path;
      if (source.compare(0, 4, "xml/") != 0) Fail(where, "documents are named \"xml/NAME.xml\"");
      std::string gbk = Convert(ReadFile(res / source), "UTF-8", "CP936", (res / source).string());
      WriteFile(out / path, packed ? PackDocument(gbk, where) : gbk);
    } else if (t[0].text == "bitmap" && t.size() == 3) {
      WriteFile(out / t[2].text,
                BmpFile(FindPicture(Bitmaps(), PictureName(t[2].text, ".bmp", where), where)));
    } else if (t[0].text == "cursor" && t.size() == 3) {
      WriteFile(out / t[2].text,
                CurFile(FindPicture(Cursors(), PictureName(t[2].text, ".cur", where), where)));
    } else if (t[0].text == "string" || t[0].text == "language") {
      Fail(where, "texts belong in strings.rcs and menus.rcs");
    }
  }
  TraditionalRules rules;
  rules.Load(res / "traditional.txt");
  std::string simplified, traditional;
  AddLanguages(res / "strings.rcs", rules, &simplified, &traditional);
  AddLanguages(res / "menus.rcs", rules, &simplified, &traditional);
  rules.CheckAllUsed();
  script += "\nlanguage 2052\n" + simplified + "\nlanguage 3076\n" + traditional;
  WriteFile(out / "Mirelle.rcs", script);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: mirelle_resgen RES_DIR OUT_DIR DEPFILE\n";
    return 2;
  }
  try {
    Generate(argv[1], argv[2]);
    std::ofstream dep(argv[3], std::ios::trunc);
    dep << (fs::path(argv[2]) / "Mirelle.rcs").string() << ":";
    for (const auto& f : g_read) dep << " " << f;
    dep << "\n";
    if (!dep) Fail(argv[3], "cannot be written");
  } catch (const Failure& f) {
    std::cerr << "mirelle_resgen: " << f.message << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "mirelle_resgen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
