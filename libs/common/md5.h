#pragma once
// MD5 message digests (RFC 1321) and a check of files against expected
// digests. MD5 tells whether a file arrived intact; it does not protect
// against deliberate changes.

#include <array>
#include <fstream>
#include <map>
#include <string>

#include "libs/platform/types.h"

struct evp_md_ctx_st;

class CMd5 {
 public:
  CMd5();
  CMd5(const void* bytes, size_t length);
  explicit CMd5(const std::string& bytes);
  // Reads the stream to its end in 1024-byte pieces, then closes it.
  explicit CMd5(std::ifstream& file);
  ~CMd5();
  CMd5(const CMd5&) = delete;
  CMd5& operator=(const CMd5&) = delete;

  // Adds data; a later digest covers everything added so far.
  void Update(const void* bytes, size_t length);
  // The 16 digest bytes of all data added so far (valid until the next call);
  // more data may be added afterwards.
  const BYTE* GetDigest();
  // The digest as 32 lower-case hexadecimal digits.
  std::string ToHexString();
  // False when the digest could not be computed (no MD5 in the crypto library).
  bool IsValid() const { return m_valid; }

  static std::string BytesToHex(const void* bytes, size_t length);

 private:
  evp_md_ctx_st* m_context = nullptr;
  std::array<BYTE, 16> m_digest{};
  bool m_final = false;
  bool m_valid = false;
};

// For each file (path -> expected digest in hex, any case), in the map's
// order: false at the first file that is missing, cannot be read or whose
// digest differs. True when all match (and for an empty map).
bool VerifyFilesMd5(const std::map<std::string, std::string>& expected);
