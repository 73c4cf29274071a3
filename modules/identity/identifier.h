#pragma once
// Identifier of a text or a file: its SHA-1 or SHA-2 digest as hexadecimal text.

#include <string>

namespace qx {

class CIdentifier {
 public:
  enum Family { kSha1 = 6, kSha2 = 7 };
  enum Input { kText = 1, kFile = 2 };
  enum Format { kLower = 1, kLowerSpaced = 2, kUpper = 3, kUpperSpaced = 4 };
  // Longest file path taken.
  static constexpr size_t kMaxPath = 1024;

  // `bits` is 256, 384 or 512 for SHA-2 (anything else reads as 256); input
  // kinds and formats outside the enums read as kText and kLower.
  CIdentifier(int family, int bits, int input, int format);

  // The text to digest, up to its NUL; borrowed, it must live until Compute.
  void SetText(const char* text) { m_text = text; }
  // The file to digest; a path longer than kMaxPath leaves the path empty.
  void SetPath(const char* path);

  // The digest as text in the chosen format; "" when there is nothing to
  // digest (an empty text or path) or the file cannot be opened or read.
  std::string Compute() const;

 private:
  int m_family;
  int m_bits;
  int m_input;
  int m_format;
  const char* m_text = nullptr;
  std::string m_path;
};

}  // namespace qx
