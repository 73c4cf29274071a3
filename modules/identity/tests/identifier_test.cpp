#include <openssl/evp.h>
#include <sys/stat.h>

#include "libs/test_support/temp_folder.h"
#include "modules/identity/identifier.h"
#include "modules/identity/tests/ustrel_dll.h"

namespace qx {
namespace {

using test::TempFolder;
using test::WriteText;

const char kAbc[] = "abc";
const char kTwoBlocks[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const char kTwoBlocks1024[] =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
    "nopqrstu";

struct Vector {
  int family;
  int bits;
  const char* message;  // nullptr: one million times 'a'
  const char* digest;
};

// The examples of FIPS 180-2 for each digest.
const Vector kVectors[] = {
    {CIdentifier::kSha1, 0, kAbc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {CIdentifier::kSha1, 0, kTwoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {CIdentifier::kSha1, 0, nullptr, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {CIdentifier::kSha2, 256, kAbc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {CIdentifier::kSha2, 256, kTwoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {CIdentifier::kSha2, 256, nullptr, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {CIdentifier::kSha2, 384, kAbc,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {CIdentifier::kSha2, 384, kTwoBlocks1024,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {CIdentifier::kSha2, 384, nullptr,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {CIdentifier::kSha2, 512, kAbc,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d442"
     "364"
     "3ce80e2a9ac94fa54ca49f"},
    {CIdentifier::kSha2, 512, kTwoBlocks1024,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329e"
     "eb6"
     "dd26545e96e55b874be909"},
    {CIdentifier::kSha2, 512, nullptr,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5"
     "c"
     "2c49aa2e4eadb217ad8cc09b"},
};

TEST(UstrelDigest, Fips180Examples) {
  TempFolder dir;
  const std::string million = dir / "million-a";
  WriteText(million, std::string(1000000, 'a'));
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(std::to_string(v.family) + "/" + std::to_string(v.bits) + " " +
                 (v.message ? v.message : "million a"));
    // The same message as a text and as a file gives the same identifier.
    const std::string text = v.message ? v.message : std::string(1000000, 'a');
    CIdentifier as_text(v.family, v.bits, CIdentifier::kText, CIdentifier::kLower);
    as_text.SetText(text.c_str());
    EXPECT_EQ(as_text.Compute(), v.digest);
    const std::string path = v.message ? dir / "message" : million;
    if (v.message) WriteText(path, v.message);
    CIdentifier as_file(v.family, v.bits, CIdentifier::kFile, CIdentifier::kLower);
    as_file.SetPath(path.c_str());
    EXPECT_EQ(as_file.Compute(), v.digest);
  }
}

TEST(UstrelDigest, FormatsAndDefaults) {
  const char* sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
  struct Case {
    int bits, input, format;
    const char* expected;
  };
  const Case cases[] = {
      {0, CIdentifier::kText, CIdentifier::kLower, sha1},
      {0, CIdentifier::kText, CIdentifier::kLowerSpaced,
       "a9 99 3e 36 47 06 81 6a ba 3e 25 71 78 50 c2 6c 9c d0 d8 9d "},
      {0, CIdentifier::kText, CIdentifier::kUpper, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {0, CIdentifier::kText, CIdentifier::kUpperSpaced,
       "A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D "},
      {0, 99, 0, sha1},  // unknown input kind reads as text, unknown format as lower case
  };
  for (const Case& c : cases) {
    CIdentifier id(CIdentifier::kSha1, c.bits, c.input, c.format);
    id.SetText(kAbc);
    EXPECT_EQ(id.Compute(), c.expected) << c.format;
  }
  // Any SHA-2 length other than 384 and 512 reads as 256.
  CIdentifier odd(CIdentifier::kSha2, 224, CIdentifier::kText, CIdentifier::kLower);
  odd.SetText(kAbc);
  EXPECT_EQ(odd.Compute(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// SHA-256 of bytes in one call, as the reference for the piecewise file reads.
std::string Sha256(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr), 1);
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[md[i] >> 4];
    hex += digits[md[i] & 15];
  }
  return hex;
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

class UstrelFileId : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(m_dll.Load()); }
  test::Ustrel m_dll;
  TempFolder m_dir;
};

TEST_F(UstrelFileId, WholeFileInAnySize) {
  // Around the 16,000-byte pieces: none, one exactly, one and a byte, two exactly, a partial third.
  for (size_t size : {0u, 1u, 15999u, 16000u, 16001u, 32000u, 40000u}) {
    SCOPED_TRACE(size);
    const std::string bytes = Pattern(size);
    const std::string path = m_dir / ("f" + std::to_string(size));
    WriteText(path, bytes);
    EXPECT_EQ(std::string(m_dll.GetFileId(path.c_str())), Sha256(bytes));
  }
  const std::string empty = m_dir / "f0";
  EXPECT_STREQ(m_dll.GetFileId(empty.c_str()),
               "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(UstrelFileId, FailuresGiveEmptyText) {
  const std::string missing = m_dir / "missing";
  EXPECT_STREQ(m_dll.GetFileId(""), "");
  EXPECT_STREQ(m_dll.GetFileId(nullptr), "");
  EXPECT_STREQ(m_dll.GetFileId(missing.c_str()), "");
  // A folder opens but cannot be read: a read error gives no identifier.
  EXPECT_STREQ(m_dll.GetFileId(m_dir.Path().c_str()), "");
  // A file the caller may not read.
  if (geteuid() != 0) {
    const std::string locked = m_dir / "locked";
    WriteText(locked, "x");
    chmod(locked.c_str(), 0);
    EXPECT_STREQ(m_dll.GetFileId(locked.c_str()), "");
  }
}

TEST_F(UstrelFileId, PathsUpTo1024Characters) {
  // A real file at a path of exactly 1,024 characters, and the same file named by 1,025.
  std::string path = m_dir.Path();
  while (path.size() + 1 + 100 < 1024) {
    path += "/" + std::string(99, 'd');
  }
  std::filesystem::create_directories(path);
  path += "/" + std::string(1024 - path.size() - 1, 'f');
  ASSERT_EQ(path.size(), 1024u);
  WriteText(path, kAbc);
  EXPECT_STREQ(m_dll.GetFileId(path.c_str()),
               "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string longer = "/" + path;  // "//..." names the same file
  EXPECT_STREQ(m_dll.GetFileId(longer.c_str()), "");
}

TEST_F(UstrelFileId, GbkPathNamesTheFileOfItsUtf8Name) {
  // Callers hand GBK paths; the file system holds the UTF-8 name ("\u6d4b\u8bd5", test).
  WriteText(m_dir / "\xE6\xB5\x8B\xE8\xAF\x95.txt", kAbc);
  const std::string gbk = m_dir / "\xB2\xE2\xCA\xD4.txt";
  EXPECT_STREQ(m_dll.GetFileId(gbk.c_str()),
               "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(UstrelFileId, DataIdOfTexts) {
  EXPECT_STREQ(m_dll.GetDataId(kAbc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_STREQ(m_dll.GetDataId("中文"), Sha256("中文").c_str());  // GBK bytes as they are
  EXPECT_STREQ(m_dll.GetDataId(""), "");
  EXPECT_STREQ(m_dll.GetDataId(nullptr), "");
  // Both identifiers share one result buffer.
  const char* first = m_dll.GetDataId(kAbc);
  EXPECT_EQ(m_dll.GetFileId(""), first);
}

}  // namespace
}  // namespace qx
