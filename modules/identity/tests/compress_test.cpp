/*
 * Checks buffer and file compression through the functions that the fixture loads into m_dll,
 * comparing their return codes with zlib's. Generated inputs are packed and unpacked again, and a
 * separate strict decoder confirms that the packed files really are gzip. The failure tests damage
 * the data, block the paths or cap the file size, then check that the target is as it was and,
 * where they list the folder, that no temporary file stays behind. Each test works in its own
 * temporary folder.
 */
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <vector>

#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"
#include "modules/identity/tests/ustrel_dll.h"

namespace qx {
namespace {

using test::ReadText;
using test::TempFolder;
using test::WriteText;

// Xorshift generator that keeps the low byte of each state. The output hardly compresses, so a
// packed file stays about as large as its source, which the file size tests rely on. The seed must
// not be 0, or all bytes would be 0; a fixed seed makes runs repeatable.
std::string Noise(size_t size, uint32_t seed = 2463534242u) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    c = static_cast<char>(seed);
  }
  return bytes;
}

// Compressible lines of 24 bytes, the first being 600519,20240102,1700.35 and a newline. The final
// resize cuts to the exact size asked for, often in the middle of a line.
std::string Text(size_t size) {
  std::string bytes;
  for (int i = 0; bytes.size() < size; ++i)
    bytes += "600519,20240102," + std::to_string(1700 + i % 97) + ".35\n";
  bytes.resize(size);
  return bytes;
}

// Strict gzip decoding (no pass-through), independent of the gz file functions.
bool Gunzip(const std::string& gz, std::string& out) {
  z_stream z{};
  // Adding 16 to the window bits makes inflate accept a gzip wrapper and nothing else, so data
  // that was merely copied fails here.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  out.clear();
  int rc;
  do {
    char chunk[65536];
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    // Cut input ends the loop as well: once inflate can make no progress it returns Z_BUF_ERROR,
    // which is not Z_OK.
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  // Input left after the end of the stream also counts as a failure, so trailing bytes are
  // noticed.
  return rc == Z_STREAM_END && z.avail_in == 0;
}

// Files written by this process may not grow past `bytes` while it lives: writes
// past it fail as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_old);
    // By default SIGXFSZ ends the process; when it is ignored, the write past the limit returns an
    // error that the code under test can handle.
    m_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_old;
    // Lowering just the soft limit lets the destructor raise it again without special rights.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_handler);
  }

 private:
  rlimit m_old{};
  void (*m_handler)(int) = nullptr;
};

class UstrelCompress : public ::testing::Test {
 protected:
  // A failed load stops the test here, before its body calls through the loaded functions.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(m_dll.Load()); }
  int Compress(std::string& dest, unsigned long room, const std::string& src) {
    dest.assign(room, '\0');
    // len goes in as the room in dest and comes back as the bytes written. On failure dest is
    // emptied, so a test cannot mistake leftovers for a result.
    unsigned long len = room;
    const int rc = m_dll.Compress(reinterpret_cast<unsigned char*>(dest.data()), &len,
                                  reinterpret_cast<const unsigned char*>(src.data()), src.size());
    dest.resize(rc == Z_OK ? len : 0);
    return rc;
  }
  int UnCompress(std::string& dest, unsigned long room, const std::string& src) {
    dest.assign(room, '\0');
    unsigned long len = room;
    const int rc = m_dll.UnCompress(reinterpret_cast<unsigned char*>(dest.data()), &len,
                                    reinterpret_cast<const unsigned char*>(src.data()), src.size());
    dest.resize(rc == Z_OK ? len : 0);
    return rc;
  }
  bool Exists(const std::string& path) { return std::filesystem::exists(path); }
  // The names in the test's folder, sorted.
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_dir.Path()))
      names.push_back(e.path().filename());
    // Directory iteration has no fixed order, and the tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
  }

  test::Ustrel m_dll;
  TempFolder m_dir;
};

TEST_F(UstrelCompress, BufferRoundTrips) {
  for (const std::string& original : {std::string(), Text(100000), Noise(70000)}) {
    SCOPED_TRACE(original.size());
    std::string packed, unpacked;
    ASSERT_EQ(Compress(packed, compressBound(original.size()), original), Z_OK);
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78);  // zlib header, default window
    // The extra byte keeps the destination from having no room at all when the original is empty.
    ASSERT_EQ(UnCompress(unpacked, original.size() + 1, packed), Z_OK);
    EXPECT_EQ(unpacked, original);
  }
}

TEST_F(UstrelCompress, BufferCodes) {
  const std::string original = Text(20000);
  std::string packed, out;
  ASSERT_EQ(Compress(packed, compressBound(original.size()), original), Z_OK);
  std::string damaged = packed;
  damaged[damaged.size() / 2] ^= 0x55;
  std::string bad_header = packed;
  // The first two bytes of a zlib stream carry a compression method and a checksum; a zero first
  // byte breaks them before any data is decoded.
  bad_header[0] = 0;

  EXPECT_EQ(Compress(out, 1, original), Z_BUF_ERROR);
  EXPECT_EQ(UnCompress(out, original.size(), damaged), Z_DATA_ERROR);
  EXPECT_EQ(UnCompress(out, original.size(), bad_header), Z_DATA_ERROR);
  // Half the input runs out while the output still has room, which means bad data. On the next
  // line the input is whole and the output is one byte short, which means a small buffer.
  EXPECT_EQ(UnCompress(out, original.size(), packed.substr(0, packed.size() / 2)), Z_DATA_ERROR);
  EXPECT_EQ(UnCompress(out, original.size() - 1, packed), Z_BUF_ERROR);

  unsigned char byte = 0;
  EXPECT_EQ(m_dll.Compress(&byte, nullptr, &byte, 1), Z_STREAM_ERROR);
  EXPECT_EQ(m_dll.UnCompress(&byte, nullptr, &byte, 1), Z_STREAM_ERROR);
}

TEST_F(UstrelCompress, FileRoundTrips) {
  const std::string src = m_dir / "src", gz = m_dir / "src.gz", back = m_dir / "back";
  // The file code reads pieces of 16,384 bytes, so the sizes cover no data, one byte, exactly one
  // piece, one byte more, and many pieces of data that hardly compresses.
  for (const std::string& original :
       {std::string(), std::string("x"), Text(16384), Text(16385), Noise(300000)}) {
    SCOPED_TRACE(original.size());
    WriteText(src, original);
    ASSERT_EQ(m_dll.CompressFile(src.c_str(), gz.c_str()), 0);
    const std::string packed = ReadText(gz);
    // A gzip file has at least a 10-byte header and an 8-byte trailer, even for an empty source.
    ASSERT_GE(packed.size(), 18u);
    EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b");
    std::string strict;
    // UnCompressFile copies data that is not gzip, so a round trip alone would also pass if
    // CompressFile only copied. The strict decoder rules that out.
    EXPECT_TRUE(Gunzip(packed, strict));
    EXPECT_EQ(strict, original);
    ASSERT_EQ(m_dll.UnCompressFile(gz.c_str(), back.c_str()), 0);
    EXPECT_EQ(ReadText(back), original);
  }
}

TEST_F(UstrelCompress, GbkPathsNameTheFilesOfTheirUtf8Names) {
  // "\u6d4b\u8bd5" (test) in GBK from the caller, in UTF-8 on the disk.
  const std::string gbk = m_dir / "\xB2\xE2\xCA\xD4", utf8 = m_dir / "\xE6\xB5\x8B\xE8\xAF\x95";
  WriteText(utf8, Text(5000));
  // The added endings are ASCII and read the same in both encodings, so they can be appended to
  // either name.
  ASSERT_EQ(m_dll.CompressFile(gbk.c_str(), (gbk + ".gz").c_str()), 0);
  ASSERT_TRUE(std::filesystem::exists(utf8 + ".gz"));
  ASSERT_EQ(m_dll.UnCompressFile((gbk + ".gz").c_str(), (gbk + ".back").c_str()), 0);
  EXPECT_EQ(ReadText(utf8 + ".back"), Text(5000));
}

TEST_F(UstrelCompress, ReadsGzipMadeFilesAndPassesOtherDataThrough) {
  const std::string expected = ReadText(std::string(QX_TEST_DATA_DIR) + "/quotes.csv");
  // An empty reference would let the comparisons below pass on empty output.
  ASSERT_FALSE(expected.empty());
  const std::string out = m_dir / "quotes.csv";
  ASSERT_EQ(m_dll.UnCompressFile((std::string(QX_TEST_DATA_DIR) + "/quotes.csv.gz").c_str(), out.c_str()), 0);
  EXPECT_EQ(ReadText(out), expected);

  const std::string copy = m_dir / "copy.csv";
  ASSERT_EQ(m_dll.UnCompressFile((std::string(QX_TEST_DATA_DIR) + "/quotes.csv").c_str(), copy.c_str()), 0);
  EXPECT_EQ(ReadText(copy), expected);
}

TEST_F(UstrelCompress, FailedUnCompressLeavesThePreviousTarget) {
  const std::string gz = ReadText(std::string(QX_TEST_DATA_DIR) + "/quotes.csv.gz");
  std::string bad_crc = gz;
  // The trailer's 8 bytes are the CRC-32 and then the length, so this flips a bit in the first CRC
  // byte. The data itself still decodes in full and the error shows up only at the end.
  bad_crc[gz.size() - 8] ^= 0x01;
  std::string bad_block = gz;
  bad_block[gz.size() / 2] ^= 0xFF;
  struct Case {
    const char* what;
    std::string source;
  };
  const Case cases[] = {
      {"cut in the middle", gz.substr(0, gz.size() / 2)},
      {"trailer missing", gz.substr(0, gz.size() - 8)},
      {"header only", gz.substr(0, 10)},
      {"wrong check value", bad_crc},
      {"damaged data", bad_block},
  };
  const std::string src = m_dir / "bad.gz", target = m_dir / "target";
  // Each case runs twice: over an existing target, which must keep its text, and without one,
  // where none may appear.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(src, c.source);
    WriteText(target, "an older file");
    EXPECT_EQ(m_dll.UnCompressFile(src.c_str(), target.c_str()), Z_DATA_ERROR);
    EXPECT_EQ(ReadText(target), "an older file");
    std::filesystem::remove(target);
    EXPECT_EQ(m_dll.UnCompressFile(src.c_str(), target.c_str()), Z_DATA_ERROR);
    EXPECT_FALSE(Exists(target));
    EXPECT_EQ(Entries(), std::vector<std::string>{"bad.gz"});  // nothing half-written left over
  }
}

// A link at the target is replaced by the new file; what it points to is
// never written, also when the job fails.
TEST_F(UstrelCompress, LinkAtTheTargetIsReplacedNotFollowed) {
  const std::string original = Text(30000);
  const std::string src = m_dir / "src", gz = m_dir / "src.gz", bad = m_dir / "bad.gz";
  WriteText(src, original);
  ASSERT_EQ(m_dll.CompressFile(src.c_str(), gz.c_str()), Z_OK);
  const std::string packed = ReadText(gz);
  WriteText(bad, packed.substr(0, packed.size() / 2));
  const std::string victim = m_dir / "victim", target = m_dir / "target";
  using Fn = int (*)(const char*, const char*);
  const struct {
    const char* what;
    Fn fn;
    std::string source;
    int rc;
    std::string expected;  // at the target after the job; "" when the link stays
  } cases[] = {
      {"uncompress", m_dll.UnCompressFile, gz, Z_OK, original},
      {"compress", m_dll.CompressFile, src, Z_OK, packed},
      {"damaged data", m_dll.UnCompressFile, bad, Z_DATA_ERROR, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(victim, "not to be written");
    // This removes the link or file itself, not what it points to, and does nothing in the first
    // round.
    std::filesystem::remove(target);
    std::filesystem::create_symlink(victim, target);
    EXPECT_EQ(c.fn(c.source.c_str(), target.c_str()), c.rc);
    EXPECT_EQ(ReadText(victim), "not to be written");
    // An empty expected text doubles as the mark of a failing job, after which the link must still
    // be there.
    EXPECT_EQ(std::filesystem::is_symlink(target), c.expected.empty());
    if (!c.expected.empty()) {
      // The compressed bytes carry no name or time, so the same input gives the same bytes.
      EXPECT_EQ(ReadText(target), c.expected);
    }
  }
}

TEST_F(UstrelCompress, ReadOnlyTargetIsNotReplaced) {
  const std::string src = m_dir / "src", gz = m_dir / "src.gz", target = m_dir / "target";
  WriteText(src, Text(1000));
  ASSERT_EQ(m_dll.CompressFile(src.c_str(), gz.c_str()), Z_OK);
  WriteText(target, "read only");
  // Clears the owner's write bit. The code under test looks at that bit rather than trying to
  // write, so the refusal holds for root too.
  std::filesystem::permissions(target, std::filesystem::perms::owner_read);
  EXPECT_EQ(m_dll.UnCompressFile(gz.c_str(), target.c_str()), Z_ERRNO);
  EXPECT_EQ(m_dll.CompressFile(src.c_str(), target.c_str()), Z_ERRNO);
  EXPECT_EQ(ReadText(target), "read only");
}

TEST_F(UstrelCompress, FilesThatCannotBeOpened) {
  const std::string src = m_dir / "src", target = m_dir / "target", missing = m_dir / "missing";
  const std::string no_folder = m_dir / "no/such/folder/target";
  const std::string original = Text(50000);
  WriteText(src, original);
  using Fn = int (*)(const char*, const char*);
  // Both functions share these failure rules. The source is plain text, which UnCompressFile would
  // copy, so the errors below come from the paths and not from the data.
  for (Fn fn : {m_dll.CompressFile, m_dll.UnCompressFile}) {
    EXPECT_EQ(fn(missing.c_str(), target.c_str()), Z_ERRNO);
    EXPECT_FALSE(Exists(target));
    EXPECT_EQ(fn(src.c_str(), no_folder.c_str()), Z_ERRNO);
    EXPECT_EQ(fn(nullptr, target.c_str()), Z_ERRNO);
    EXPECT_EQ(fn(src.c_str(), nullptr), Z_ERRNO);
    EXPECT_FALSE(Exists(target));
    // Writing the source onto itself would destroy it.
    EXPECT_EQ(fn(src.c_str(), src.c_str()), Z_ERRNO);
    EXPECT_EQ(ReadText(src), original);
  }
}

TEST_F(UstrelCompress, WriteFailureLeavesTheTargetAsItWas) {
  constexpr size_t kLimit = 64 * 1024;
  const std::string src = m_dir / "src", target = m_dir / "target", zeros_gz = m_dir / "zeros.gz";
  // Sizes past the limit by much (a write fails) and by a little (only the final flush fails).
  for (size_t size : {size_t{1} << 20, kLimit + 10}) {
    SCOPED_TRACE(size);
    WriteText(src, Noise(size));
    // Zeros pack into a file far below the limit, but unpack past it. Noise does the opposite job:
    // its packed form is already too large.
    WriteText(m_dir / "zeros", std::string(size, '\0'));
    ASSERT_EQ(m_dll.CompressFile((m_dir / "zeros").c_str(), zeros_gz.c_str()), 0);
    for (bool before : {false, true}) {
      if (before) WriteText(target, "an older file");
      // Set after the source and the older target are written, so that it affects the two jobs and
      // not the preparation. It ends with each round. With kLimit + 10 zeros, four pieces of
      // 16,384 bytes fill the 65,536 allowed, and the last 10 bytes fail when the file is closed.
      FileSizeLimit limit(kLimit);
      EXPECT_EQ(m_dll.CompressFile(src.c_str(), target.c_str()), Z_ERRNO);
      EXPECT_EQ(m_dll.UnCompressFile(zeros_gz.c_str(), target.c_str()), Z_ERRNO);
      // A failed job must neither create a target nor remove one.
      EXPECT_EQ(Exists(target), before);
      if (before) {
        EXPECT_EQ(ReadText(target), "an older file");
      }
      std::filesystem::remove(target);
    }
    // The list also shows that the unfinished replacement files were removed, since they would lie
    // in this folder.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"src", "zeros", "zeros.gz"}));
  }
}

}  // namespace
}  // namespace qx
