/*
 * Hashes memory and files with OpenSSL's MD5 and compares files with expected hex digests. Every
 * constructor goes through the default one, which sets up the context that Update then feeds.
 * GetDigest caches its result until the next Update. A failure clears m_valid for good and the
 * digest then reads as zeros, so callers have to ask IsValid.
 */
#include "libs/common/md5.h"

#include <openssl/evp.h>

#include <filesystem>

#include "libs/platform/path.h"

namespace {

constexpr size_t kPiece = 1024;

}  // namespace

CMd5::CMd5() : m_context(EVP_MD_CTX_new()) {
  m_valid = m_context && EVP_DigestInit_ex(m_context, EVP_md5(), nullptr) == 1;
}

CMd5::CMd5(const void* bytes, size_t length) : CMd5() {
  Update(bytes, length);
}

CMd5::CMd5(const std::string& bytes) : CMd5(bytes.data(), bytes.size()) {}

CMd5::CMd5(std::ifstream& file) : CMd5() {
  char piece[kPiece];
  // A short last read fails but still delivers bytes, hence gcount: 2500 bytes arrive as 1024,
  // 1024 and 452.
  while (file.read(piece, sizeof piece) || file.gcount() > 0) {
    Update(piece, static_cast<size_t>(file.gcount()));
  }
  // A read error ends the loop just as the end of the file does; without this the digest of a
  // partial file would count as valid.
  if (file.bad()) m_valid = false;
  file.close();
}

CMd5::~CMd5() {
  EVP_MD_CTX_free(m_context);
}

void CMd5::Update(const void* bytes, size_t length) {
  m_final = false;
  if (!m_valid || length == 0) return;
  if (!bytes || EVP_DigestUpdate(m_context, bytes, length) != 1) m_valid = false;
}

const BYTE* CMd5::GetDigest() {
  if (m_final) return m_digest.data();
  m_digest.fill(0);
  // Finishes a copy, so the running state can take more data.
  EVP_MD_CTX* copy = m_valid ? EVP_MD_CTX_new() : nullptr;
  unsigned size = 0;
  if (!copy || EVP_MD_CTX_copy_ex(copy, m_context) != 1 ||
      EVP_DigestFinal_ex(copy, m_digest.data(), &size) != 1 || size != m_digest.size()) {
    m_valid = false;
    m_digest.fill(0);
  }
  EVP_MD_CTX_free(copy);
  m_final = true;
  return m_digest.data();
}

std::string CMd5::ToHexString() {
  return BytesToHex(GetDigest(), m_digest.size());
}

std::string CMd5::BytesToHex(const void* bytes, size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* p = static_cast<const BYTE*>(bytes);
  std::string text;
  if (!p) return text;
  text.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    text += kHex[p[i] >> 4];
    text += kHex[p[i] & 0xF];
  }
  return text;
}

bool VerifyFilesMd5(const std::map<std::string, std::string>& expected) {
  for (const auto& [path, digest] : expected) {
    std::string native;
    if (qx::ToNativePath(path.c_str(), native) != ERROR_SUCCESS) return false;
    // With an error code the check returns false for an unreadable path instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(native, error)) return false;
    std::ifstream file(native, std::ios::binary);
    if (!file.is_open()) return false;
    CMd5 md5(file);
    if (!md5.IsValid()) return false;
    if (qx::CompareNoCase(md5.ToHexString(), digest) != 0) return false;
  }
  return true;
}
