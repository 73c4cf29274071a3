/*
 * Computes the digest of a text or a file with OpenSSL and returns it as hexadecimal text. The
 * constructor narrows the length, input kind and format to known choices, a setter supplies the
 * input, and Compute reads just the one that matches the input kind. Each Compute call starts a
 * new digest context, so it can be repeated; a failure at any step returns an empty string.
 */
#include "modules/identity/identifier.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "libs/platform/path.h"

namespace qx {

namespace {

// Pieces in which a file is read into the digest.
constexpr size_t kFilePiece = 16000;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

CIdentifier::CIdentifier(int family, int bits, int input, int format)
    : m_family(family),
      m_bits(bits == 384 || bits == 512 ? bits : 256),
      m_input(input == kFile ? kFile : kText),
      m_format(format >= kLower && format <= kUpperSpaced ? format : kLower) {}

void CIdentifier::SetPath(const char* path) {
  if (path != nullptr && std::strlen(path) <= kMaxPath) {
    m_path = path;
  } else {
    m_path.clear();
  }
}

std::string CIdentifier::Compute() const {
  // A family other than kSha1 counts as SHA-2, since the constructor stores it unchecked; the bit
  // length has no effect on SHA-1.
  const EVP_MD* md = m_family == kSha1 ? EVP_sha1()
                     : m_bits == 512   ? EVP_sha512()
                     : m_bits == 384   ? EVP_sha384()
                                       : EVP_sha256();
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return {};

  if (m_input == kText) {
    if (m_text == nullptr || *m_text == '\0') return {};
    if (EVP_DigestUpdate(ctx.get(), m_text, std::strlen(m_text)) != 1) return {};
  } else {
    if (m_path.empty()) return {};
    std::string native;
    if (qx::ToNativePath(m_path.c_str(), native) != ERROR_SUCCESS) return {};
    std::unique_ptr<FILE, FileClose> file(std::fopen(native.c_str(), "rb"));
    if (!file) return {};
    auto piece = std::make_unique<unsigned char[]>(kFilePiece);
    // A short read ends the loop. A file of exactly 16,000 bytes takes a second read that returns
    // 0 and skips the update. An empty file also skips it and still gets the digest of zero bytes,
    // unlike an empty text.
    size_t got;
    do {
      got = std::fread(piece.get(), 1, kFilePiece, file.get());
      if (got > 0 && EVP_DigestUpdate(ctx.get(), piece.get(), got) != 1) return {};
    } while (got == kFilePiece);
    // A read error is not the end of the file: the digest of a prefix is no identifier.
    if (std::ferror(file.get())) return {};
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};

  const bool upper = m_format == kUpper || m_format == kUpperSpaced;
  const bool spaced = m_format == kLowerSpaced || m_format == kUpperSpaced;
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  text.reserve(length * 3);
  for (unsigned int i = 0; i < length; ++i) {
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 0x0F];
    // The last pair gets its space too: 20 SHA-1 bytes give 60 characters.
    if (spaced) text += ' ';
  }
  return text;
}

}  // namespace qx
