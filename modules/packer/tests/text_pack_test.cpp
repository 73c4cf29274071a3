// Text pack (version 1): the packer and unpacker of vantok.dll against
// hand-written fixtures, damaged input and the packer's buffer handling.

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/packer/tests/pack_test_support.h"

namespace qx::test {
namespace {

using Table = std::vector<std::vector<std::string>>;

std::string Header(int columns, int rows) {
  char text[32];
  std::snprintf(text, sizeof text, "%05d\x01%010d\x01", columns, rows);
  return text;
}

TEST(TextPack, WritesTheExampleByteForByte) {
  Packer p(1);
  EXPECT_NE(p.StartPack(), 0);
  EXPECT_GT(p.AddColumn("code"), 0);  // starts the first data set by itself
  p.AddColumn("name");
  p.AddString("600000");
  p.AddChar('A');
  p.AddString("000001");
  EXPECT_EQ(p.AddString("B"), 45);  // adding returns the new length
  EXPECT_EQ(p.FinishPack(), 45);
  EXPECT_EQ(Printable(p.Bytes()), Printable(LoadFixture("text_example.hex")));
}

TEST(TextPack, WritesTwoDatasetsByteForByte) {
  Packer p(1);
  p.StartPack();
  p.AddDataset("ignored", 99);
  p.AddColumn("code", 'S', 6, 0);
  p.AddColumn("名称", 'S', 20, 0);
  p.AddColumn("price", 'F', 10, 2);  // a scale below 9 leaves 9 decimals
  p.AddColumn("vol", 'I', 10, 0);
  p.AddString("600000");
  p.AddString("浦发银行");
  p.AddDouble(10.5);
  p.AddInt(12345);
  p.AddString("000001");
  p.AddString(nullptr);
  p.AddDouble(-0.25);
  p.AddInt(INT_MIN);
  p.AddDataset(nullptr, 0);
  p.SetDatasetCode(5);  // no codes in this format
  p.AddColumn("flag");
  p.AddChar('A');
  p.AddChar('\0');
  p.FinishPack();
  EXPECT_EQ(Printable(p.Bytes()), Printable(LoadFixture("text_two_datasets.hex")));
}

TEST(TextPack, EmptyPacks) {
  {
    Packer p(1);
    p.StartPack();
    p.FinishPack();
    EXPECT_EQ(p.Bytes(), LoadFixture("text_empty.hex"));
    EXPECT_EQ(p.Length(), 17);
  }
  {
    // Two data sets begun without columns: the first stays empty with 0 and 0.
    Packer p(1);
    p.StartPack();
    p.AddDataset("a", 0);
    p.AddDataset("b", 0);
    p.AddColumn("x");
    p.AddInt(1);
    p.FinishPack();
    EXPECT_EQ(Printable(p.Bytes()), Printable(Header(0, 0) + Header(1, 1) +
                                              "x\x01"
                                              "1\x01"));
  }
}

TEST(TextPack, ReadsFixtures) {
  const Table example = {{"600000", "A"}, {"000001", "B"}};
  const struct {
    const char* fixture;
    std::vector<std::string> columns;
    Table rows;
  } cases[] = {
      {"text_example.hex", {"code", "name"}, example},
      {"text_nul_separators.hex", {"code", "name"}, example},
      {"text_blank_header.hex", {"a", "b"}, {{"x", "y"}}},
      // Two data sets read as the first.
      {"text_two_datasets.hex",
       {"code", "名称", "price", "vol"},
       {{"600000", "浦发银行", "10.500000000", "12345"}, {"000001", "", "-0.250000000", "-2147483648"}}},
      {"text_empty.hex", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    Unpacked u(LoadFixture(c.fixture));
    ASSERT_TRUE(u);
    EXPECT_EQ(u.Version(), 1);
    EXPECT_EQ(u.DatasetCount(), 1);
    EXPECT_EQ(u.RowCount(), static_cast<int>(c.rows.size()));
    EXPECT_EQ(u.IsEmpty(), c.rows.empty() ? 1 : 0);
    EXPECT_EQ(u.Columns(), c.columns);
    EXPECT_EQ(u.Rows(), c.rows);
  }
}

TEST(TextPack, LookupsAndConversions) {
  Unpacked u(LoadFixture("text_two_datasets.hex"));
  ASSERT_TRUE(u);
  // Names count from 1 here; getters by index from 0.
  EXPECT_EQ(u.FindColumn("code"), 1);
  EXPECT_EQ(u.FindColumn("vol"), 4);
  EXPECT_EQ(u.FindColumn("Code"), 0);
  EXPECT_EQ(u.FindColumn(nullptr), 0);
  EXPECT_STREQ(u.String(u.FindColumn("名称") - 1), "浦发银行");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(u.ColumnType(i), 'S');
    EXPECT_EQ(u.ColumnWidth(i), 255);
    EXPECT_EQ(u.ColumnScale(i), 0);
  }
  EXPECT_EQ(u.ColumnName(4), nullptr);
  EXPECT_EQ(u.ColumnName(-1), nullptr);

  EXPECT_STREQ(u.String("名称"), "浦发银行");
  EXPECT_EQ(u.Char("code"), '6');
  EXPECT_DOUBLE_EQ(u.Double("price"), 10.5);
  EXPECT_EQ(u.Int("vol"), 12345);
  int n = -7;
  EXPECT_STREQ(static_cast<const char*>(u.Raw("code", &n)), "600000");
  EXPECT_EQ(n, 6);

  // Unknown names and indexes.
  n = -7;
  EXPECT_EQ(u.String("nope"), nullptr);
  EXPECT_EQ(u.String(4), nullptr);
  EXPECT_EQ(u.Char("nope"), '\0');
  EXPECT_EQ(u.Int("nope"), 0);
  EXPECT_EQ(u.Double(-1), 0.0);
  EXPECT_EQ(u.Raw("nope", &n), nullptr);
  EXPECT_EQ(n, -7);

  // One data set only.
  EXPECT_EQ(u.SelectByName("x"), 0);
  EXPECT_EQ(u.SelectByIndex(0), 1);
  EXPECT_EQ(u.SelectByIndex(-3), 1);
  EXPECT_EQ(u.SelectByIndex(1), 0);
  EXPECT_EQ(u.get()->lpVtbl->GetReserved(u.get()), 0);

  // The second row, then past the end.
  u.MoveNext();
  EXPECT_EQ(u.IsEof(), 0);
  EXPECT_STREQ(u.String(1), "");
  EXPECT_EQ(u.Int("vol"), INT_MIN);
  EXPECT_DOUBLE_EQ(u.Double("price"), -0.25);
  u.MoveNext();
  EXPECT_EQ(u.IsEof(), 1);
  EXPECT_EQ(u.Int("vol"), INT_MIN);  // stays on the last row
}

TEST(TextPack, RowCountFromWholeRows) {
  Packer p(1);
  p.StartPack();
  for (const char* c : {"a", "b", "c"}) p.AddColumn(c);
  for (int i = 0; i < 7; ++i) p.AddInt(i);
  p.FinishPack();
  const std::string bytes = p.Bytes();
  EXPECT_EQ(bytes.substr(0, 17), Header(3, 2));
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "6\x01");  // the seventh value is still there
}

TEST(TextPack, DoublePrecisionOnlyGrows) {
  Packer p(1);
  p.StartPack();
  p.AddColumn("a", 'F', 10, 2);  // below 9: 9 decimals
  p.AddDouble(1.5);
  p.AddDataset(nullptr, 0);
  p.AddColumn("b", 'F', 20, 12);
  p.AddColumn("c", 'S', 20, 15);  // not a float column: no effect
  p.AddDouble(1.5);
  p.AddDouble(-0.0);
  p.FinishPack();
  EXPECT_EQ(Printable(p.Bytes()), Printable(Header(1, 1) +
                                            "a\x01"
                                            "1.500000000\x01" +
                                            Header(2, 1) +
                                            "b\x01"
                                            "c\x01"
                                            "1.500000000000\x01"
                                            "-0.000000000000\x01"));

  // The precision stays for the packer's life.
  p.StartPack();
  p.AddColumn("x", 'F', 10, 3);
  p.AddDouble(2.25);
  p.AddDouble(1e300);  // a long text: 301 digits before the point
  p.FinishPack();
  Unpacked u(p.Bytes());
  ASSERT_TRUE(u);
  EXPECT_STREQ(u.String(0), "2.250000000000");
  u.MoveNext();
  EXPECT_EQ(u.Double(0), 1e300);
  EXPECT_EQ(std::strlen(u.String(0)), 301u + 1 + 12);
}

TEST(TextPack, PrecisionIsBounded) {
  // A scale past the bound is refused with the column; the precision stays.
  for (int scale : {1075, 100000000, INT_MAX}) {
    SCOPED_TRACE(scale);
    Packer p(1);
    p.StartPack();
    ASSERT_GT(p.AddColumn("a"), 0);
    const int length = p.Length();
    ASSERT_EQ(p.AddColumn("x", 'F', 10, scale), -1);
    EXPECT_EQ(p.Length(), length);
    p.AddDouble(1.0);
    p.FinishPack();
    EXPECT_EQ(p.Bytes(), Header(1, 1) +
                             "a\x01"
                             "1.000000000\x01");
  }
  // At the bound every digit of every double is written: the smallest one
  // has exactly 1074 decimals, its last a 5.
  Packer p(1);
  p.StartPack();
  ASSERT_GT(p.AddColumn("x", 'F', 10, 1074), 0);
  p.AddDouble(1.0);
  p.AddDouble(-5e-324);
  p.FinishPack();
  Unpacked u(p.Bytes());
  ASSERT_TRUE(u);
  EXPECT_EQ(std::string(u.String(0)), "1." + std::string(1074, '0'));
  u.MoveNext();
  const std::string tiny = u.String(0);
  ASSERT_EQ(tiny.size(), 3u + 1074);
  EXPECT_EQ(tiny.substr(0, 3 + 323), "-0." + std::string(323, '0'));
  EXPECT_EQ(tiny.substr(3 + 323, 6), "494065");
  EXPECT_EQ(tiny.back(), '5');
}

// Values added before any column open no data set: a header is only ever
// rewritten where this packer wrote one, after making room for it.
TEST(TextPack, ValuesBeforeAnyColumnOpenNoDataset) {
  const struct {
    const char* what;
    bool attach, start, column;
    std::string expected;
  } cases[] = {
      {"attached buffer", true, false, true, "abcdefgh\x01" + Header(1, 0) + "c\x01"},
      {"attached buffer, then StartPack", true, true, true, "abcdefgh\x01" + Header(1, 0) + "c\x01"},
      {"own buffer", false, true, true, "abcdefgh\x01" + Header(1, 0) + "c\x01"},
      {"no column at all", true, false, false, "abcdefgh\x01" + Header(0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Packer p(1);
    if (c.attach) {
      // A block smaller than a header, so a header written over the start
      // of the values would run past its end.
      char* block = static_cast<char*>(std::malloc(13));
      ASSERT_EQ(p.AttachBuffer(block, 13, 0), 0);
    }
    if (c.start) p.StartPack();
    EXPECT_EQ(p.AddString("abcdefgh"), 9);
    if (c.column) {
      EXPECT_GT(p.AddColumn("c", 'S', 1, 0), 0);
    }
    EXPECT_EQ(p.FinishPack(), static_cast<int>(c.expected.size()));
    EXPECT_EQ(Printable(p.Bytes()), Printable(c.expected));
    EXPECT_GE(p.Capacity(), p.Length());
  }
}

TEST(TextPack, SeparatorInsideATextIsRefused) {
  Packer p(1);
  p.StartPack();
  ASSERT_GT(p.AddColumn("a"), 0);
  const int length = p.Length();
  EXPECT_EQ(p.AddColumn("b\x01"
                        "c"),
            -1);
  EXPECT_EQ(p.AddString("x\x01y"), -1);
  EXPECT_EQ(p.AddChar('\x01'), -1);
  EXPECT_EQ(p.AddRaw("ab", 2), -1);  // no raw values in this format
  EXPECT_EQ(p.Length(), length);
  p.AddString("ok");
  p.FinishPack();
  Unpacked u(p.Bytes());
  ASSERT_TRUE(u);
  EXPECT_EQ(u.Rows(), Table({{"ok"}}));
}

// A buffer handed over with finished data in it: new data sets go after it,
// with their counts, and nothing is written past the buffer's end.
TEST(TextPack, AttachedFinishedDataIsKept) {
  const std::string done = LoadFixture("text_example.hex");
  const int extra = static_cast<int>(done.size());
  for (int spare : {0, 5, 16, 17, 40}) {
    SCOPED_TRACE(spare);
    Packer p(1);
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(extra + spare)));
    std::memcpy(buffer, done.data(), done.size());
    ASSERT_EQ(p.AttachBuffer(buffer, extra + spare, extra), extra);
    EXPECT_EQ(p.Length(), extra);
    EXPECT_EQ(p.Capacity(), extra + spare);
    EXPECT_GT(p.AddColumn("x"), 0);
    p.AddString("1");
    p.AddString("2");
    EXPECT_EQ(p.FinishPack(), extra + 17 + 6);
    EXPECT_EQ(Printable(p.Bytes()), Printable(done + Header(1, 2) +
                                              "x\x01"
                                              "1\x01"
                                              "2\x01"));
  }
  {
    // Finished data alone: FinishPack changes nothing.
    Packer p(1);
    char* buffer = static_cast<char*>(std::malloc(done.size()));
    std::memcpy(buffer, done.data(), done.size());
    p.AttachBuffer(buffer, extra, extra);
    EXPECT_EQ(p.FinishPack(), extra);
    EXPECT_EQ(p.Bytes(), done);
  }
}

TEST(TextPack, AttachRefusesDataOutsideTheBuffer) {
  Packer p(1);
  char* buffer = static_cast<char*>(std::malloc(8));
  EXPECT_EQ(p.AttachBuffer(buffer, 8, 9), -1);
  EXPECT_EQ(p.AttachBuffer(buffer, -1, 0), -1);
  EXPECT_EQ(p.AttachBuffer(nullptr, 8, 0), -1);
  EXPECT_EQ(p.Buffer(), nullptr);  // nothing was taken
  // An empty buffer is a fresh start; a negative extra counts as none.
  EXPECT_EQ(p.AttachBuffer(buffer, 8, -3), -3);
  EXPECT_EQ(p.Length(), 0);
  p.StartPack();
  p.AddColumn("a");
  p.AddInt(42);
  p.FinishPack();
  EXPECT_EQ(p.Bytes(), Header(1, 1) +
                           "a\x01"
                           "42\x01");
}

TEST(TextPack, OwnUnpackerLeavesThePackIntact) {
  Packer p(1);
  p.StartPack();
  p.AddColumn("code");
  p.AddColumn("name");
  p.AddString("600000");
  p.AddString("A");
  p.FinishPack();
  const std::string before = p.Bytes();
  Reader r = p.OpenUnpacker();
  ASSERT_TRUE(r);
  EXPECT_EQ(r.Rows(), Table({{"600000", "A"}}));
  EXPECT_EQ(p.Bytes(), before);  // separators still 0x01

  p.AddString("000001");
  p.AddString("B");
  p.FinishPack();
  EXPECT_EQ(p.Bytes(), LoadFixture("text_example.hex"));
  Reader again = p.OpenUnpacker();
  EXPECT_EQ(again.get(), r.get());  // the packer keeps one
  EXPECT_EQ(again.Rows(), Table({{"600000", "A"}, {"000001", "B"}}));
}

TEST(TextPack, HostileHeadersAreRefused) {
  const struct {
    std::string bytes;
    int rc;
  } cases[] = {
      {"-0001\x01"
       "0000000001\x01"
       "a\x01"
       "b\x01",
       -1},
      {"00001\x01"
       "-000000001\x01"
       "a\x01",
       -1},  // negative rows
      {"00002\x01"
       "9999999999\x01"
       "a\x01"
       "b\x01",
       -1},  // beyond an int
      {"99999999999\x01"
       "0000000001\x01",
       -1},
      {"00002\x01"
       "2147483647\x01"
       "a\x01"
       "b\x01",
       -4},  // far more fields than bytes
      {"02000\x01"
       "2000000000\x01"
       "a\x01",
       -4},  // (rows + 1) x columns beyond 32 bits
      {"00002\x01"
       "0000000001\x01"
       "a\x01"
       "b\x01"
       "c\x01",
       -4},
      {"00002\x01"
       "0000000001\x01"
       "a\x01"
       "b\x01"
       "c\x01"
       "d",
       -4},           // last field without its separator
      {"00002", -4},  // no separator at all
      {"00002\x01"
       "0000000001",
       -4},
      {"    2\x01"
       "         1\x01"
       "a\x01"
       "b\x01"
       "c\x01"
       "d\x01",
       0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenResult(1, c.bytes), c.rc) << Printable(c.bytes);
  }
}

TEST(TextPack, EveryTruncationIsRefused) {
  for (const char* fixture : {"text_example.hex", "text_empty.hex", "text_blank_header.hex"}) {
    const std::string pack = LoadFixture(fixture);
    for (size_t n = 0; n < pack.size(); ++n) {
      const std::string cut = pack.substr(0, n);
      EXPECT_NE(OpenResult(1, cut), 0) << fixture << " cut to " << n;
      Unpacked u(cut);
      EXPECT_FALSE(u) << fixture << " cut to " << n;
    }
    EXPECT_EQ(OpenResult(1, pack), 0) << fixture;
  }
}

TEST(TextPack, DamagedBytesNeverReadOutOfBounds) {
  const std::string pack = LoadFixture("text_two_datasets.hex");
  for (size_t i = 0; i < pack.size(); ++i) {
    for (int b : {0x00, 0x01, 0x20, int{'-'}, int{'9'}, 0xFF}) {
      std::string damaged = pack;
      damaged[i] = static_cast<char>(b);
      Unpacked u(damaged);
      if (u) u.Walk();
    }
  }
}

}  // namespace
}  // namespace qx::test
