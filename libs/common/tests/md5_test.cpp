/*
 * Checks the digest class against known digests and then the file check built on it. Data can
 * enter as a string, as bytes with a length, in pieces through Update or from a stream, and the
 * same bytes must give the same digest each way. The file tests write into a temporary folder and
 * compare with digests computed in memory.
 */
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "libs/common/md5.h"
#include "libs/test_support/temp_folder.h"

namespace {

TEST(Md5Test, Rfc1321Suite) {
  const struct {
    const char* text;
    const char* digest;
  } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& s : suite) {
    EXPECT_EQ(CMd5(std::string(s.text)).ToHexString(), s.digest) << s.text;
    CMd5 bytes(s.text, std::char_traits<char>::length(s.text));
    EXPECT_EQ(CMd5::BytesToHex(bytes.GetDigest(), 16), s.digest);
  }
}

TEST(Md5Test, DigestCoversAllDataAddedSoFar) {
  CMd5 md5;
  md5.Update("a", 1);
  EXPECT_EQ(md5.ToHexString(), "0cc175b9c0f1b6a831c399e269772661");
  // Asking twice must give the same text: reading the digest may not end or alter the running
  // state, since more data follows.
  EXPECT_EQ(md5.ToHexString(), "0cc175b9c0f1b6a831c399e269772661");
  md5.Update("bc", 2);
  EXPECT_EQ(md5.ToHexString(), "900150983cd24fb0d6963f7d28e17f72");
  // The length is explicit because the data starts with a zero byte, and each byte gives two
  // digits, so 0x00 becomes "00".
  EXPECT_EQ(CMd5::BytesToHex("\x00\xab\xff", 3), "00abff");
}

class Md5FileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) { return m_folder.Write(name, bytes); }
  static std::string Upper(std::string text) {
    // toupper is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
  }
  qx::test::TempFolder m_folder;
};

TEST_F(Md5FileTest, StreamDigestEqualsTheDigestOfItsBytes) {
  std::string bytes;
  // i * 7 alone would repeat every 256 bytes; adding i / 256 makes the pieces differ, so a piece
  // read twice or out of order would show. 3000 bytes are two full pieces and a rest of 952.
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7 + i / 256);  // crosses the 1024-byte pieces
  const std::string path = Write("data.bin", bytes);
  std::ifstream file(path, std::ios::binary);
  CMd5 md5(file);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(md5.ToHexString(), CMd5(bytes).ToHexString());
}

TEST_F(Md5FileTest, VerifyFilesCatchesOneChangedByte) {
  const std::string a(5000, 'a'), b = "second file", c;
  std::map<std::string, std::string> expected = {
      {Write("a.dat", a), CMd5(a).ToHexString()},
      {Write("b.dat", b), Upper(CMd5(b).ToHexString())},  // case is ignored
      {Write("c.dat", c), CMd5(c).ToHexString()},
  };
  EXPECT_TRUE(VerifyFilesMd5(expected));
  EXPECT_TRUE(VerifyFilesMd5({}));

  std::string changed = a;
  // The length stays 5000, so only the content can reveal the change.
  changed[4096] = 'b';
  Write("a.dat", changed);
  EXPECT_FALSE(VerifyFilesMd5(expected));
  // The right content is put back so that the later failures come from their own cause alone.
  Write("a.dat", a);
  EXPECT_TRUE(VerifyFilesMd5(expected));

  // A Windows-style path names the same file.
  std::string windows = m_folder / "b.dat";
  for (char& ch : windows) ch = ch == '/' ? '\\' : ch;
  EXPECT_TRUE(VerifyFilesMd5({{windows, CMd5(b).ToHexString()}}));
  // A GBK path ("\u6d4b\u8bd5", test) names the file of its UTF-8 name.
  Write("\xE6\xB5\x8B\xE8\xAF\x95.dat", c);
  EXPECT_TRUE(VerifyFilesMd5({{m_folder / "\xB2\xE2\xCA\xD4.dat", CMd5(c).ToHexString()}}));

  auto missing = expected;
  missing[m_folder / "missing.dat"] = CMd5(c).ToHexString();
  EXPECT_FALSE(VerifyFilesMd5(missing));
  EXPECT_FALSE(VerifyFilesMd5({{m_folder.Path(), CMd5(c).ToHexString()}}));  // a folder is no file
  // The digest lacks its first digit, so 31 matching digits are not enough.
  EXPECT_FALSE(VerifyFilesMd5({{m_folder / "b.dat", CMd5(b).ToHexString().substr(1)}}));
}

}  // namespace
