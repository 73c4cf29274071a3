/*
 * PdfText goes the whole way from bytes to text: PdfObjects cuts the file into numbered objects
 * and inflates their streams, a first walk over them builds one table of font maps by resource
 * name, and a second walk decodes strings with the map of the font last selected. The walks stay
 * apart because a content stream may have a lower number than the object that names its fonts.
 * PdfPageCount needs none of this and searches the raw bytes.
 */
#pragma once
// A small reader of the PDF files the platform's printer contexts write
// (cairo's output), for tests: the number of pages, and the text shown on
// them, decoded through each font's ToUnicode map. It reads objects, inflates
// Flate streams (zlib), maps font resource names to their fonts' maps and
// decodes the strings of the text operators in content order. It is not a
// general PDF reader: no object streams, no encryption, no other filters.
// Link ZLIB::ZLIB.

#include <zlib.h>

#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace qx::test {

struct PdfObject {
  std::string dict;    // the object's text before any stream
  std::string stream;  // the stream's bytes, inflated when Flate-encoded
};

// Returns whatever could be inflated: damaged or cut-off data gives the bytes won so far, and a
// bad header gives an empty string.
inline std::string PdfInflate(const std::string& data) {
  std::string out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  char buffer[16384];
  int status = Z_OK;
  // Z_OK means more may follow. The end of the stream, an error, or input that has run out
  // (Z_BUF_ERROR, no progress possible) leaves the loop, so truncated data cannot keep it going.
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

// Objects by number.
inline std::map<int, PdfObject> PdfObjects(const std::string& pdf) {
  std::map<int, PdfObject> objects;
  const std::regex start(R"((\d+) 0 obj\b)");
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), start); it != std::sregex_iterator(); ++it) {
    const size_t begin = static_cast<size_t>(it->position() + it->length());
    const size_t end = pdf.find("endobj", begin);
    // An object without its endobj ends the scan; those already read are kept.
    if (end == std::string::npos) break;
    std::string body = pdf.substr(begin, end - begin);
    PdfObject object;
    const size_t streamAt = body.find("stream");
    if (streamAt != std::string::npos && body.compare(streamAt, 9, "endstream") != 0) {
      object.dict = body.substr(0, streamAt);
      // The data begins after the six letters of the keyword and one line end; a line end left in
      // front would spoil the zlib header.
      size_t data = streamAt + 6;
      if (data < body.size() && body[data] == '\r') ++data;
      if (data < body.size() && body[data] == '\n') ++data;
      // Searched from the back, since binary data may itself hold these letters.
      const size_t dataEnd = body.rfind("endstream");
      std::string bytes =
          body.substr(data, dataEnd == std::string::npos ? std::string::npos : dataEnd - data);
      object.stream = object.dict.find("/FlateDecode") != std::string::npos ? PdfInflate(bytes) : bytes;
    } else {
      object.dict = body;
    }
    objects[std::stoi((*it)[1].str())] = object;
  }
  return objects;
}

inline int PdfPageCount(const std::string& pdf) {
  // The character after the name keeps the page tree's nodes out: "/Type /Page" and a line end
  // counts, "/Type /Pages" does not.
  const std::regex page(R"(/Type\s*/Page[^s])");
  return static_cast<int>(
      std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page), std::sregex_iterator()));
}

// A font's ToUnicode map: code (as big-endian bytes of the code width) to text.
struct PdfCMap {
  // Bytes in one code, half the digits of the first codespace range's start: 0000 gives 2. Stays 1
  // when there is no range.
  int width = 1;
  std::map<uint32_t, std::u16string> codes;
};

inline uint32_t PdfHexValue(const std::string& hex) {
  return static_cast<uint32_t>(std::stoul(hex.empty() ? "0" : hex, nullptr, 16));
}

// Four digits make one UTF-16 unit, so 6D6653D1 gives two characters. A surrogate pair stays two
// units, and fewer than four digits at the end are dropped.
inline std::u16string PdfHexText(const std::string& hex) {
  std::u16string text;
  for (size_t i = 0; i + 4 <= hex.size(); i += 4)
    text += static_cast<char16_t>(PdfHexValue(hex.substr(i, 4)));
  return text;
}

inline PdfCMap PdfParseCMap(const std::string& cmap) {
  PdfCMap map;
  std::smatch m;
  if (std::regex_search(cmap, m, std::regex(R"(begincodespacerange\s*<([0-9A-Fa-f]+)>)")))
    map.width = static_cast<int>(m[1].length() / 2);
  const std::regex chars(R"(<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>)");
  const std::regex ranges(R"(<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>)");
  for (size_t at = cmap.find("beginbfchar"); at != std::string::npos; at = cmap.find("beginbfchar", at + 1)) {
    const std::string block = cmap.substr(at, cmap.find("endbfchar", at) - at);
    for (auto it = std::sregex_iterator(block.begin(), block.end(), chars); it != std::sregex_iterator();
         ++it)
      map.codes[PdfHexValue((*it)[1])] = PdfHexText((*it)[2]);
  }
  for (size_t at = cmap.find("beginbfrange"); at != std::string::npos;
       at = cmap.find("beginbfrange", at + 1)) {
    const std::string block = cmap.substr(at, cmap.find("endbfrange", at) - at);
    for (auto it = std::sregex_iterator(block.begin(), block.end(), ranges); it != std::sregex_iterator();
         ++it) {
      const uint32_t low = PdfHexValue((*it)[1]), high = PdfHexValue((*it)[2]);
      std::u16string first = PdfHexText((*it)[3]);
      // The range 01 to 03 with target 0041 maps 1, 2, 3 to A, B, C. The difference test caps a
      // range at 65536 codes, which also ends the loop should code wrap past its largest value. A
      // target under four digits is empty and adds nothing.
      for (uint32_t code = low; code <= high && code - low < 65536 && !first.empty(); ++code) {
        map.codes[code] = first;
        ++first.back();
      }
    }
  }
  return map;
}

// The text of every page, in the order the text operators show it.
inline std::u16string PdfText(const std::string& pdf) {
  const std::map<int, PdfObject> objects = PdfObjects(pdf);
  // Font resource names ("/f-0-0 5 0 R" inside a /Font dictionary) to maps.
  std::map<std::string, PdfCMap> fonts;
  const std::regex fontDict(R"(/Font\s*<<([^>]*)>>)");
  const std::regex entry(R"(/([^\s/]+)\s+(\d+)\s+0\s+R)");
  const std::regex toUnicode(R"(/ToUnicode\s+(\d+)\s+0\s+R)");
  for (const auto& [number, object] : objects) {
    for (auto it = std::sregex_iterator(object.dict.begin(), object.dict.end(), fontDict);
         it != std::sregex_iterator(); ++it) {
      const std::string names = (*it)[1];
      for (auto e = std::sregex_iterator(names.begin(), names.end(), entry); e != std::sregex_iterator();
           ++e) {
        auto font = objects.find(std::stoi((*e)[2].str()));
        std::smatch m;
        if (font == objects.end() || !std::regex_search(font->second.dict, m, toUnicode)) continue;
        auto cmap = objects.find(std::stoi(m[1].str()));
        if (cmap != objects.end()) fonts[(*e)[1]] = PdfParseCMap(cmap->second.stream);
      }
    }
  }
  std::u16string text;
  // Group 1 is a font selection, 2 a hex string, 3 a literal string. Kerning numbers between the
  // strings of a TJ array match nothing and are passed over.
  const std::regex token(R"(/([^\s/\[\]<>()]+)\s+[\d.]+\s+Tf|<([0-9A-Fa-f]*)>|\(((?:\\.|[^\\)])*)\))");
  for (const auto& [number, object] : objects) {
    if (object.stream.find("Tf") == std::string::npos || object.dict.find("/Length") == std::string::npos)
      continue;
    const PdfCMap* font = nullptr;
    for (auto it = std::sregex_iterator(object.stream.begin(), object.stream.end(), token);
         it != std::sregex_iterator(); ++it) {
      if ((*it)[1].matched) {
        auto found = fonts.find((*it)[1]);
        // A name without a map clears the font, so that its strings are skipped instead of being
        // decoded with the previous font's map.
        font = found != fonts.end() ? &found->second : nullptr;
        continue;
      }
      if (font == nullptr) continue;
      if ((*it)[3].matched) {
        // A literal string of one-byte codes (escapes: \n \( \) \\ and octal).
        const std::string literal = (*it)[3];
        for (size_t i = 0; i < literal.size(); ++i) {
          uint32_t byte = static_cast<unsigned char>(literal[i]);
          if (byte == '\\' && i + 1 < literal.size()) {
            const char next = literal[++i];
            if (next >= '0' && next <= '7') {
              // Up to three octal digits: \101 gives 1*64 + 0*8 + 1 = 65. The loop stops one past
              // the last digit, and the step back lets the outer ++i land on the next character.
              byte = 0;
              for (int n = 0; n < 3 && i < literal.size() && literal[i] >= '0' && literal[i] <= '7'; ++n, ++i)
                byte = byte * 8 + static_cast<uint32_t>(literal[i] - '0');
              --i;
            } else {
              byte = next == 'n'   ? '\n'
                     : next == 'r' ? '\r'
                     : next == 't' ? '\t'
                                   : static_cast<unsigned char>(next);
            }
          }
          auto code = font->codes.find(byte);
          // A code missing from the map stands for itself here; in a hex string it is dropped.
          text += code != font->codes.end() ? code->second : std::u16string(1, static_cast<char16_t>(byte));
        }
        continue;
      }
      const std::string hex = (*it)[2];
      // Two hex digits a byte: with width 2, 00030004 is read as codes 3 and 4. A remainder
      // shorter than one code is ignored.
      const size_t step = static_cast<size_t>(font->width) * 2;
      for (size_t i = 0; i + step <= hex.size(); i += step) {
        auto code = font->codes.find(PdfHexValue(hex.substr(i, step)));
        if (code != font->codes.end()) text += code->second;
      }
    }
  }
  return text;
}

}  // namespace qx::test
