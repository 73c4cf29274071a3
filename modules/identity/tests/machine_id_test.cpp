/*
 * Checks how a drive's serial becomes the machine identifier, from the raw IDENTIFY words up to
 * the exported call. The rule tests hand built blocks to TakeIdentifySerial and, wrapped in fake
 * disks, to ReadMachineId, so parsing and the choice of drive are checked apart. A fixture then
 * lays out a small disk tree in a temporary folder for the real disk reader. The last test
 * compares the built module's answer with the same code called directly on this machine.
 */
#include <optional>

#include "libs/disks/disk_source.h"
#include "libs/test_support/fake_disks.h"
#include "libs/test_support/temp_folder.h"
#include "modules/identity/machine_id.h"
#include "modules/identity/tests/ustrel_dll.h"

namespace qx {
namespace {

using test::FakeDisk;
using test::FakeDisks;
using test::TempFolder;
using test::WriteText;

// An IDENTIFY block whose serial field holds exactly `serial` (20 characters,
// reading order); every other word is filled with 'X' so that reading the
// wrong words shows in the result.
IdentifyBlock Block(std::string_view serial) {
  // An EXPECT, because the fatal ASSERT forms can stand only in functions returning void.
  EXPECT_EQ(serial.size(), kSerialChars);
  return test::MakeIdentify(std::string(serial));
}

// Copies by count, not up to the first NUL, so embedded zero bytes survive. The literal must
// supply at least kSerialChars bytes.
std::string S20(const char* text) {
  return std::string(text, kSerialChars);
}

TEST(UstrelSerialRule, IdentifyBlocks) {
  struct Case {
    const char* what;
    std::string serial;
    const char* expected;
  };
  // The cases pin acceptance to the first or the twentieth character being a letter or digit.
  // "-ABC...R9" passes on its final 9 alone, and five blanks before fifteen characters pass the
  // same way, while " ABC" with blanks behind it fails at both ends.
  const Case cases[] = {
      {"trailing blanks cut", S20("WD-WCC4N1234567     "), "WD-WCC4N1234567"},
      {"five blanks then fifteen letters and digits", S20("     ABCDEFGHIJ12345"), "ABCDEFGHIJ12345"},
      {"blank first, blanks last: rejected", S20(" ABC                "), ""},
      {"only blanks", S20("                    "), ""},
      {"all zero", std::string(kSerialChars, '\0'), ""},
      {"NUL padding ends the text", S20("S1Z2\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"), "S1Z2"},
      {"twentieth character alone accepts", S20("-ABCDEFGHIJKLMNOPQR9"), "-ABCDEFGHIJKLMNOPQR9"},
      {"neither first nor twentieth", S20("-ABCDEFGHIJKLMNOPQR-"), ""},
      {"high bytes are not letters", S20("\xC4\xE3                  "), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string result;
    // An empty expected text doubles as the mark of a rejected block.
    EXPECT_EQ(TakeIdentifySerial(Block(c.serial), result), *c.expected != '\0');
    FakeDisks disks({{"sda", Block(c.serial), std::nullopt}});
    EXPECT_EQ(ReadMachineId(disks), c.expected);
  }
}

TEST(UstrelSerialRule, HighByteOfEachWordComesFirst) {
  // Blanks everywhere else keep the twentieth character from counting, so acceptance rests on word
  // 10: 0x4142 gives 0x41 'A' before 0x42 'B'.
  IdentifyBlock block{};
  block.fill(0x2020);
  block[10] = 0x4142;  // "AB"
  block[11] = 0x4344;  // "CD"
  std::string result;
  ASSERT_TRUE(TakeIdentifySerial(block, result));
  EXPECT_EQ(result, "ABCD");
}

TEST(UstrelSerialRule, FirstAcceptedTextWins) {
  // A text already in `result` must make both calls return false and leave it untouched, although
  // "OTHER" would be acceptable by itself.
  std::string result = "KEPT";
  EXPECT_FALSE(TakeIdentifySerial(Block(S20("OTHER               ")), result));
  EXPECT_FALSE(TakeReportedSerial("OTHER", result));
  EXPECT_EQ(result, "KEPT");
}

TEST(UstrelSerialRule, DriveOrderAndFallback) {
  const auto good_a = Block(S20("AAAA1111            "));
  const auto good_b = Block(S20("BBBB2222            "));
  const auto good_c = Block(S20("CCCC3333            "));
  const auto rejected = Block(S20(" XYZ                "));
  const std::nullopt_t none = std::nullopt;
  struct Case {
    const char* what;
    std::vector<FakeDisk> disks;
    const char* expected;
  };
  // In the fallback rows "  R1" fails because its first character is blank and it has no
  // twentieth, while the blank-led text of twenty passes on its final 5.
  const Case cases[] = {
      {"drive 0 wins over drive 1", {{"sda", good_a, none}, {"sdb", good_b, none}}, "AAAA1111"},
      {"rejected drive 0 lets drive 1 answer", {{"sda", rejected, none}, {"sdb", good_b, none}}, "BBBB2222"},
      {"silent drive 0 lets drive 1 answer", {{"sda", none, none}, {"sdb", good_b, none}}, "BBBB2222"},
      {"identify wins over the reported serial", {{"sda", good_a, "REPORTED"}}, "AAAA1111"},
      {"reported serial when no drive answers",
       {{"sda", rejected, "REP-0001  "}, {"sdb", rejected, none}},
       "REP-0001"},
      {"only drives 0 and 1 are asked",
       {{"sda", rejected, none}, {"sdb", none, none}, {"sdc", good_c, none}},
       ""},
      {"only drive 0's reported serial counts", {{"sda", none, none}, {"sdb", none, "REPB"}}, ""},
      {"reported serial with a blank first is rejected", {{"sda", none, "  R1"}}, ""},
      {"reported serial of twenty, blank-led", {{"sda", none, "     ABCDEFGHIJ12345"}}, "ABCDEFGHIJ12345"},
      {"reported serial longer than twenty",
       {{"sda", none, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"}},
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"},
      {"nothing answers", {{"sda", none, none}}, ""},
      {"no disks", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDisks disks(c.disks);
    EXPECT_EQ(ReadMachineId(disks), c.expected);
  }
}

// The machine identifier read through the real disk reader, over a made-up
// /sys/block and /dev under a temporary folder.
class UstrelDiskSource : public ::testing::Test {
 protected:
  // A disk entry; `device` false makes it a virtual one.
  void AddDisk(const std::string& name, bool device = true, const char* removable = "0\n") {
    const auto dir = std::filesystem::path(m_root.Path()) / "sys/block" / name;
    std::filesystem::create_directories(dir);
    if (device) std::filesystem::create_directories(dir / "device");
    WriteText((dir / "removable").string(), removable);
    std::filesystem::create_directories(m_root / "dev");
    WriteText(m_root / ("dev/" + name), "");
  }
  // The path is relative to sys/block. AddDisk makes the device folder, so it is called first.
  void Put(const std::string& relative, const std::string& bytes) {
    WriteText(m_root / ("sys/block/" + relative), bytes);
  }
  TempFolder m_root;
};

TEST_F(UstrelDiskSource, FallsBackToTheReportedSerial) {
  AddDisk("sda");
  AddDisk("sdb");
  Put("sda/device/serial", "WD-123456789\n");
  Put("sdb/device/serial", "SECONDDISK\n");
  CSystemDiskSource source(m_root.Path());
  EXPECT_EQ(ReadMachineId(source), "WD-123456789");
}

TEST(UstrelMachineId, ExportOnThisMachine) {
  test::Ustrel dll;
  // Load's assertions leave only Load or Bind; without this wrapper the test would go on to call a
  // null export.
  ASSERT_NO_FATAL_FAILURE(dll.Load());
  // Copied at once: the export returns a pointer to a buffer that its next call refills, and the
  // final comparison would otherwise compare that buffer with itself.
  const std::string id = dll.GetVexoId();
  CSystemDiskSource source;
  EXPECT_EQ(id, ReadMachineId(source));
  EXPECT_LT(id.size(), 1024u);
  EXPECT_FALSE(id.starts_with(' '));
  const char* again = dll.GetVexoId();
  EXPECT_EQ(std::string(again), id);
}

}  // namespace
}  // namespace qx
