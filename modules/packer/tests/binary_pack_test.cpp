// Binary pack (version 33): the packer and unpacker of vantok.dll against
// hand-written fixtures, the format's limits and damaged input.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/packer/tests/pack_test_support.h"

namespace qx::test {
namespace {

using Table = std::vector<std::vector<std::string>>;

// Packs what binary_three_datasets.hex holds.
void PackThreeDatasets(Packer& p) {
  ASSERT_EQ(p.StartPack(), 1);
  p.SetDatasetCode(7);
  EXPECT_EQ(p.AddColumn("code", 'S', 6, 0), 0);
  EXPECT_EQ(p.AddColumn("px", 'F', 10, 2), 1);
  EXPECT_EQ(p.AddColumn("side", 'C', 5, 0), 2);
  EXPECT_EQ(p.AddColumn("blob", 'R', 8, 0), 3);
  EXPECT_EQ(p.AddString("600000"), 0);
  EXPECT_EQ(p.AddDouble(3.14159), 1);
  EXPECT_EQ(p.AddChar('B'), 2);
  EXPECT_EQ(p.AddRaw("\x01\x02\x03", 3), 3);
  p.AddString("");
  p.AddDouble(0.0);
  p.AddString("");  // the character 0 in a "C" column
  EXPECT_EQ(p.AddRaw(nullptr, 0), 3);
  EXPECT_EQ(p.AddDataset("orders", 0x01020304), 1);
  p.AddColumn("名称", 'S', 8, 0);
  p.AddColumn("amt", 'D', 16, 3);
  p.AddString("浦发");
  p.AddDouble(-1234.5);
  EXPECT_EQ(p.AddDataset("empty", 0), 2);
  EXPECT_EQ(p.FinishPack(), 3);
}

TEST(BinaryPack, EmptyPackByteForByte) {
  Packer p(33);
  p.StartPack();
  EXPECT_EQ(p.FinishPack(), 1);
  EXPECT_EQ(p.Bytes(), LoadFixture("binary_empty.hex"));
  // It reads back: one unnamed data set without columns or rows.
  Unpacked u(p.Bytes());
  ASSERT_TRUE(u);
  EXPECT_EQ(u.DatasetCount(), 1);
  EXPECT_EQ(u.ColumnCount(), 0);
  EXPECT_EQ(u.RowCount(), 0);
  EXPECT_EQ(u.IsEof(), 1);
  EXPECT_EQ(u.IsEmpty(), 1);
}

TEST(BinaryPack, ThreeDatasetsByteForByte) {
  Packer p(33);
  PackThreeDatasets(p);
  EXPECT_EQ(Printable(p.Bytes()), Printable(LoadFixture("binary_three_datasets.hex")));
}

TEST(BinaryPack, ReadsTheFixture) {
  Unpacked u(LoadFixture("binary_three_datasets.hex"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u.Version(), 33);
  EXPECT_EQ(u.DatasetCount(), 3);

  // Data set 0.
  EXPECT_EQ(u.Columns(), std::vector<std::string>({"code", "px", "side", "blob"}));
  const char types[] = {'S', 'F', 'C', 'R'};
  const int widths[] = {6, 10, 1, 8};
  const int scales[] = {0, 2, 0, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(u.ColumnType(i), types[i]);
    EXPECT_EQ(u.ColumnWidth(i), widths[i]);
    EXPECT_EQ(u.ColumnScale(i), scales[i]);
  }
  EXPECT_EQ(u.RowCount(), 2);
  EXPECT_STREQ(u.String("code"), "600000");
  EXPECT_DOUBLE_EQ(u.Double("px"), 3.14);
  EXPECT_EQ(u.Char("side"), 'B');
  EXPECT_EQ(u.Int("side"), 'B');  // the character's code
  EXPECT_EQ(u.Double("side"), 'B');
  int n = -1;
  const void* raw = u.Raw("blob", &n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::memcmp(raw, "\x01\x02\x03", 3), 0);
  u.Raw("code", &n);
  EXPECT_EQ(n, 0);  // only raw columns have a raw length
  u.MoveNext();
  EXPECT_EQ(u.IsEof(), 0);
  EXPECT_STREQ(u.String(0), "");
  EXPECT_STREQ(u.String(1), "0");
  EXPECT_EQ(u.Int(2), 0);
  u.Raw(3, &n);
  EXPECT_EQ(n, 0);
  u.MoveNext();
  EXPECT_EQ(u.IsEof(), 1);

  // Data set 1 by name; "D" reads as "F".
  ASSERT_EQ(u.SelectByName("orders"), 1);
  EXPECT_EQ(u.Columns(), std::vector<std::string>({"名称", "amt"}));
  EXPECT_EQ(u.ColumnType(1), 'F');
  EXPECT_EQ(u.ColumnScale(1), 3);
  EXPECT_EQ(u.Rows(), Table({{"浦发", "-1234.500"}}));
  EXPECT_DOUBLE_EQ(u.Double("amt"), -1234.5);
  EXPECT_EQ(u.Int("amt"), -1234);

  // Data set 2: empty.
  ASSERT_EQ(u.SelectByIndex(2), 1);
  EXPECT_EQ(u.ColumnCount(), 0);
  EXPECT_EQ(u.IsEmpty(), 1);
  EXPECT_EQ(u.IsEof(), 1);
}

TEST(BinaryPack, SelectingDatasets) {
  Unpacked u(LoadFixture("binary_three_datasets.hex"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u.SelectByName("orders"), 1);
  EXPECT_EQ(u.SelectByName("Orders"), 0);  // exact names; the selection stays
  EXPECT_EQ(u.ColumnCount(), 2);
  EXPECT_EQ(u.SelectByIndex(3), 0);
  EXPECT_EQ(u.SelectByIndex(-1), 0);
  EXPECT_EQ(u.ColumnCount(), 2);
  // An empty or missing name is the first data set.
  EXPECT_EQ(u.SelectByName(""), 1);
  EXPECT_EQ(u.ColumnCount(), 4);
  u.SelectByName("empty");
  EXPECT_EQ(u.SelectByName(nullptr), 1);
  EXPECT_EQ(u.ColumnCount(), 4);

  // Selecting does not move a data set's row.
  u.MoveNext();
  EXPECT_STREQ(u.String("px"), "0");
  u.SelectByIndex(1);
  u.SelectByIndex(0);
  EXPECT_STREQ(u.String("px"), "0");
}

TEST(BinaryPack, ColumnLookups) {
  Packer p(33);
  p.StartPack();
  for (const char* name : {"zeta", "alpha", "mid", "alpha", "Alpha"}) p.AddColumn(name);
  for (const char* v : {"z", "a1", "m", "a2", "A"}) p.AddString(v);
  p.FinishPack();
  Unpacked u(p.Bytes());
  ASSERT_TRUE(u);
  EXPECT_EQ(u.FindColumn("zeta"), 0);   // counted from 0 here
  EXPECT_EQ(u.FindColumn("alpha"), 1);  // the first of two
  EXPECT_EQ(u.FindColumn("Alpha"), 4);
  EXPECT_EQ(u.FindColumn("mid"), 2);
  EXPECT_EQ(u.FindColumn("nope"), -1);
  EXPECT_EQ(u.FindColumn(nullptr), -1);
  EXPECT_STREQ(u.String("alpha"), "a1");
  // Unknown columns read as the empty text.
  int n = -1;
  EXPECT_STREQ(u.String("nope"), "");
  EXPECT_STREQ(u.String(5), "");
  EXPECT_STREQ(static_cast<const char*>(u.Raw(-1, &n)), "");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(u.Char("nope"), '\0');
  EXPECT_EQ(u.Int("nope"), 0);
  EXPECT_EQ(u.Double("nope"), 0.0);
  EXPECT_EQ(u.ColumnName(5), nullptr);
  EXPECT_EQ(u.ColumnType(5), '\0');
}

TEST(BinaryPack, NameLimits) {
  const std::string name32(32, 'd');
  const std::string name33 = name32 + "x";
  const std::string column70(70, 'c');
  Packer p(33);
  p.StartPack();
  EXPECT_EQ(p.AddDataset(name32.c_str()), 1);
  EXPECT_EQ(p.AddDataset(name33.c_str()), 2);  // cut to its first 32
  EXPECT_EQ(p.AddColumn(column70.c_str()), 0);
  EXPECT_EQ(p.AddDataset(""), -1);
  EXPECT_EQ(p.AddDataset(nullptr), -1);
  EXPECT_EQ(p.AddColumn(""), -1);
  EXPECT_EQ(p.AddColumn(nullptr), -1);
  p.AddString("v");
  p.FinishPack();
  Unpacked u(p.Bytes());
  ASSERT_TRUE(u);
  ASSERT_EQ(u.DatasetCount(), 3);
  ASSERT_EQ(u.SelectByIndex(2), 1);
  EXPECT_EQ(u.Columns(), std::vector<std::string>({std::string(64, 'c')}));
  EXPECT_STREQ(u.String(std::string(64, 'c').c_str()), "v");
  u.SelectByIndex(0);
  EXPECT_EQ(u.SelectByName(name33.c_str()), 0);
  EXPECT_EQ(u.SelectByName(name32.c_str()), 1);  // the first of the two with that name
  EXPECT_EQ(u.ColumnCount(), 0);
}

TEST(BinaryPack, AtMost32Datasets) {
  Packer p(33);
  p.StartPack();
  for (int i = 1; i < 32; ++i) {
    const std::string name = std::to_string(i) + "d";
    ASSERT_EQ(p.AddDataset(name.c_str()), i);
  }
  const int length = p.Length();
  EXPECT_EQ(p.AddDataset("32d"), -2);
  EXPECT_EQ(p.Length(), length);
  EXPECT_EQ(p.FinishPack(), 32);
  Unpacked u(p.Bytes());
  ASSERT_TRUE(u);
  EXPECT_EQ(u.DatasetCount(), 32);
  EXPECT_EQ(u.SelectByName("31d"), 1);
}

TEST(BinaryPack, ValuesByColumnType) {
  Packer p(33);
  p.StartPack();
  p.AddColumn("s", 'S', 4, 0);
  p.AddColumn("c", 'C', 9, 0);
  p.AddColumn("f", 'F', 10, 2);
  p.AddColumn("e", 'F', 30, 0);
  p.AddColumn("r", 'R', 3, 0);
  p.AddColumn("i", 'I', 11, 0);  // other letters hold texts

  // Refusals leave the current column where it was.
  EXPECT_EQ(p.AddString("abcde"), -1);  // longer than the width
  EXPECT_EQ(p.AddRaw("x", 1), -1);      // not a raw column
  EXPECT_EQ(p.AddChar('\0'), 0);        // the empty text in a text column
  EXPECT_EQ(p.AddInt(300), -1);         // a "C" column takes 0..255
  EXPECT_EQ(p.AddInt(-1), -1);
  EXPECT_EQ(p.AddDouble(1.0), -1);
  EXPECT_EQ(p.AddString("AB"), -1);
  EXPECT_EQ(p.AddInt(65), 1);        // the character A
  EXPECT_EQ(p.AddDouble(1e23), -1);  // "9.9999999999999992e+22" is wider than 10
  EXPECT_EQ(p.AddDouble(3.14159), 2);
  EXPECT_EQ(p.AddDouble(-1e23), 3);
  EXPECT_EQ(p.AddString("abc"), -1);  // a raw column takes raw values only
  EXPECT_EQ(p.AddInt(1), -1);
  EXPECT_EQ(p.AddDouble(1.0), -1);
  EXPECT_EQ(p.AddRaw("abcd", 4), -1);
  EXPECT_EQ(p.AddRaw("a\0c", 3), 4);
  EXPECT_EQ(p.AddChar('\xFF'), 5);  // a signed character as a number

  p.AddString("abcd");
  p.AddChar('\xE9');
  p.AddDouble(0.0);
  p.AddDouble(1e-23);
  p.AddRaw("", 0);
  p.AddInt(-2147483647 - 1);

  p.AddString("");
  p.AddString("");
  p.AddDouble(NAN);
  p.AddDouble(1e22);
  p.AddRaw("z", 1);
  p.AddChar('A');
  EXPECT_EQ(p.FinishPack(), 1);

  Unpacked u(p.Bytes());
  ASSERT_TRUE(u);
  EXPECT_EQ(u.Rows(), Table({{"", "A", "3.14", "-9.9999999999999992e+22", std::string("a"), "-1"},
                             {"abcd", "\xE9", "0", "0", "", "-2147483648"},
                             {"", "", "nan", "10000000000000000000000", "z", "65"}}));
  Unpacked again(p.Bytes());
  int n = 0;
  const void* raw = again.Raw("r", &n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::memcmp(raw, "a\0c", 3), 0);
  EXPECT_EQ(again.Int("c"), 'A');
  EXPECT_EQ(again.Int("i"), -1);
  again.MoveNext();
  EXPECT_EQ(again.Int("c"), 0xE9);  // codes 128..255 read back as they went in
  EXPECT_EQ(again.Int("i"), -2147483647 - 1);
  again.MoveNext();
  EXPECT_EQ(again.Int("c"), 0);
  EXPECT_TRUE(std::isnan(again.Double("f")));
  EXPECT_EQ(again.Double("e"), 1e22);  // at 1e22 still fixed-point
}

TEST(BinaryPack, MisuseLeavesThePackAsItWas) {
  Packer p(33);
  // No pack started.
  EXPECT_EQ(p.AddDataset("a"), -1);
  EXPECT_EQ(p.AddColumn("a"), -1);
  EXPECT_EQ(p.AddString("a"), -1);
  EXPECT_EQ(p.FinishPack(), -1);
  EXPECT_EQ(p.OpenUnpacker().get(), nullptr);

  p.StartPack();
  EXPECT_EQ(p.AddString("no column"), -1);
  p.AddColumn("a");
  p.AddColumn("b");
  p.AddString("1");
  EXPECT_EQ(p.AddColumn("late"), -1);  // columns come before values
  const std::string incomplete = p.Bytes();
  EXPECT_EQ(p.AddDataset("next"), -1);  // the last row is not complete
  EXPECT_EQ(p.FinishPack(), -1);
  EXPECT_EQ(p.Bytes(), incomplete);
  EXPECT_EQ(p.OpenUnpacker().get(), nullptr);  // not finished: no unpacker

  p.AddString("2");
  EXPECT_EQ(p.AddDataset("next"), 1);
  EXPECT_EQ(p.FinishPack(), 2);
  // After FinishPack no data set is open; a new one may still be added.
  EXPECT_EQ(p.AddString("x"), -1);
  EXPECT_EQ(p.AddColumn("x"), -1);
  EXPECT_EQ(p.AddDataset("third"), 2);
  p.AddColumn("c");
  p.AddInt(3);
  EXPECT_EQ(p.FinishPack(), 3);

  Reader r = p.OpenUnpacker();
  ASSERT_TRUE(r);
  EXPECT_EQ(r.DatasetCount(), 3);
  EXPECT_EQ(r.Rows(), Table({{"1", "2"}}));
  r.SelectByName("third");
  EXPECT_EQ(r.Rows(), Table({{"3"}}));
}

TEST(BinaryPack, AttachedBufferAndCapacity) {
  Packer p(33);
  char* small = static_cast<char*>(std::malloc(16));
  EXPECT_EQ(p.AttachBuffer(small, 16, 0), 16);
  EXPECT_EQ(p.Capacity(), 16);
  EXPECT_EQ(p.AddColumn("a"), -1);  // nothing started in this buffer yet
  ASSERT_EQ(p.StartPack(), 1);      // grows it to 512
  EXPECT_EQ(p.Capacity(), 512);
  p.AddColumn("a");
  p.AddString("x");
  p.FinishPack();
  const std::string first = p.Bytes();

  // The capacity reported is the extra value when that is above 0.
  char* other = static_cast<char*>(std::malloc(600));
  std::free(p.Buffer());
  EXPECT_EQ(p.AttachBuffer(other, 600, 1000), 600);
  EXPECT_EQ(p.Capacity(), 1000);
  EXPECT_EQ(p.AttachBuffer(other, -1, 0), -1);
  EXPECT_EQ(p.AttachBuffer(nullptr, 10, 0), -1);
  p.StartPack();
  p.AddColumn("a");
  p.AddString("x");
  p.FinishPack();
  EXPECT_EQ(p.Bytes(), first);
  EXPECT_EQ(p.Buffer(), other);
}

// Data sets of many rows are read a block of rows at a time when every value
// ends at its own NUL, and one row at a time otherwise (a "C" value of byte
// 0, an "R" column): values across the blocks, rows skipped without reading,
// and switches between data sets in the middle all read back.
TEST(BinaryPack, ManyRowsReadBackAcrossBlocks) {
  struct Set {
    const char* name;
    int columns;
    int rows;
    bool zeroChar;  // one "C" value of byte 0
    bool raw;       // an "R" column
  };
  const Set sets[] = {
      {"", 3, 1000, false, false},      // 341 rows a block
      {"zero", 3, 700, true, false},    // no blocks
      {"raw", 4, 300, false, true},     // no blocks
      {"wide", 1500, 3, false, false},  // longer than a block: one row a block
  };
  auto text = [](int set, int row, int column) {
    return std::to_string(set) + "-" + std::to_string(row) + "-" + std::to_string(column);
  };
  auto byte = [](const Set& s, int row) {
    return s.zeroChar && row == 350 ? '\0' : static_cast<char>('A' + row % 26);
  };
  Packer p(33);
  p.StartPack();
  for (int i = 0; i < static_cast<int>(std::size(sets)); ++i) {
    const Set& s = sets[i];
    if (i > 0) {
      ASSERT_EQ(p.AddDataset(s.name), i);
    }
    for (int c = 0; c < s.columns; ++c) {
      const char type = c == 1 ? 'C' : c == 3 && s.raw ? 'R' : 'S';
      ASSERT_EQ(p.AddColumn(std::string("c").append(std::to_string(c)).c_str(), type, 64, 0), c);
    }
    for (int r = 0; r < s.rows; ++r) {
      for (int c = 0; c < s.columns; ++c) {
        const std::string t = text(i, r, c);
        if (c == 1) {
          ASSERT_EQ(p.AddChar(byte(s, r)), c);
        } else if (c == 3 && s.raw) {
          ASSERT_EQ(p.AddRaw(t.data(), static_cast<int>(t.size())), c);
        } else {
          ASSERT_EQ(p.AddString(t.c_str()), c);
        }
      }
    }
  }
  ASSERT_EQ(p.FinishPack(), static_cast<int>(std::size(sets)));

  Unpacked u(p.Bytes());
  ASSERT_TRUE(u);
  // Rows read in full, rows skipped (one in seven, and ten at once now and then),
  // and a switch to the next data set and back after every 97 rows.
  int next[std::size(sets)] = {};
  auto readRow = [&](int i) {
    const Set& s = sets[i];
    const int r = next[i];
    for (int c = 0; c < s.columns; ++c) {
      SCOPED_TRACE("set " + std::to_string(i) + " row " + std::to_string(r) + " column " + std::to_string(c));
      const std::string t = text(i, r, c);
      if (c == 1) {
        ASSERT_EQ(u.Char(c), byte(s, r));
        ASSERT_EQ(u.Int(c), static_cast<unsigned char>(byte(s, r)));
      } else if (c == 3 && s.raw) {
        int n = -1;
        const void* raw = u.Raw(c, &n);
        ASSERT_EQ(std::string(static_cast<const char*>(raw), static_cast<size_t>(n)), t);
      } else {
        ASSERT_STREQ(u.String(c), t.c_str());
        int n = -1;
        u.Raw(c, &n);
        ASSERT_EQ(n, 0);
      }
    }
  };
  for (int i = 0; i < static_cast<int>(std::size(sets)); ++i) {
    ASSERT_EQ(u.SelectByIndex(i), 1);
    for (next[i] = 0; next[i] < sets[i].rows; ++next[i], u.MoveNext()) {
      if (next[i] % 7 != 3 || next[i] > sets[i].rows - 5) readRow(i);
      if (next[i] % 100 == 50) {
        for (int k = 0; k < 10 && next[i] + 1 < sets[i].rows; ++k, ++next[i]) u.MoveNext();
        readRow(i);
      }
      if (next[i] % 97 == 96 && i + 1 < static_cast<int>(std::size(sets))) {
        ASSERT_EQ(u.SelectByIndex(i + 1), 1);
        readRow(i + 1);
        ASSERT_EQ(u.SelectByIndex(i), 1);
        readRow(i);
      }
    }
    EXPECT_EQ(u.IsEof(), 1);
  }
}

TEST(BinaryPack, LargePacksGrowAndReadBack) {
  Packer p(33);
  p.StartPack();
  p.AddColumn("n", 'S', 16, 0);
  p.AddColumn("blob", 'R', 200000, 0);
  const std::string big(150000, '\xAB');
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(p.AddInt(i), 0);
    ASSERT_EQ(p.AddRaw(big.data(), i == 1500 ? static_cast<int>(big.size()) : i % 7), 1);
  }
  p.FinishPack();
  EXPECT_GE(p.Capacity(), p.Length());
  Unpacked u(p.Bytes());
  ASSERT_TRUE(u);
  ASSERT_EQ(u.RowCount(), 3000);
  for (int i = 0; i < 3000; ++i, u.MoveNext()) {
    ASSERT_EQ(u.Int("n"), i);
    int n = -1;
    const void* raw = u.Raw("blob", &n);
    ASSERT_EQ(n, i == 1500 ? static_cast<int>(big.size()) : i % 7);
    ASSERT_EQ(std::memcmp(raw, big.data(), static_cast<size_t>(n)), 0);
  }
}

// Long data sets of text and "C" columns are checked 64 bytes at a time;
// whatever that check leaves open is walked value by value. Both must agree.
TEST(BinaryPack, LongDatasetsWithCharacterColumns) {
  Packer p(33);
  p.StartPack();
  p.AddColumn("a", 'S', 20, 0);
  p.AddColumn("c", 'C', 1, 0);
  p.AddColumn("b", 'S', 20, 0);
  for (int i = 0; i < 500; ++i) {
    p.AddString(std::string(static_cast<size_t>(i % 13), 'x').c_str());
    p.AddChar(static_cast<char>('A' + i % 26));
    p.AddInt(i);
  }
  p.FinishPack();
  const std::string good = p.Bytes();
  // Where row 16's "C" value lies (the first row with 3 x and Q): after its
  // first text and that text's NUL.
  size_t row16 = good.find(std::string(16 % 13, 'x') + std::string(1, '\0') + "Q");
  ASSERT_NE(row16, std::string::npos);
  const size_t charAt = row16 + 16 % 13 + 1;
  ASSERT_EQ(good[charAt], 'Q');

  {
    Unpacked u(good);
    ASSERT_TRUE(u);
    for (int i = 0; i < 16; ++i) u.MoveNext();
    EXPECT_EQ(u.Char("c"), 'Q');
    EXPECT_EQ(u.Int("b"), 16);
  }
  {
    // The character 0 is a valid "C" value (two NULs in a row).
    std::string zero = good;
    zero[charAt] = '\0';
    Unpacked u(zero);
    ASSERT_TRUE(u);
    for (int i = 0; i < 16; ++i) u.MoveNext();
    EXPECT_EQ(u.Int("c"), 0);
    EXPECT_EQ(u.Int("b"), 16);
    u.MoveNext();
    EXPECT_EQ(u.Char("c"), 'R');
  }
  {
    // A "C" value whose NUL is missing is malformed.
    std::string longer = good;
    longer[charAt + 1] = 'q';
    EXPECT_EQ(OpenResult(33, longer), -5);
    // Even with a NUL more further on, so that there is still one NUL per value.
    const size_t text = longer.find("xxxxxxxxxxxx", charAt);
    ASSERT_NE(text, std::string::npos);
    longer[text + 5] = '\0';
    EXPECT_EQ(OpenResult(33, longer), -5);
  }
}

TEST(BinaryPack, CountByteLimitsWhatIsRead) {
  std::string bytes = LoadFixture("binary_three_datasets.hex");
  bytes[1] = 2;
  Unpacked u(bytes);
  ASSERT_TRUE(u);
  EXPECT_EQ(u.DatasetCount(), 2);
  EXPECT_EQ(u.SelectByName("empty"), 0);
  EXPECT_EQ(u.SelectByName("orders"), 1);
}

// Damage at known places of binary_three_datasets.hex (offsets from its comments).
TEST(BinaryPack, MalformedPacksAreRefused) {
  const std::string good = LoadFixture("binary_three_datasets.hex");
  ASSERT_EQ(good.size(), 175u);
  const struct {
    const char* what;
    size_t offset;
    std::string bytes;
  } cases[] = {
      {"not '!'", 0, "\""},
      {"count 0", 1, std::string(1, '\0')},
      {"count 33", 1, "\x21"},
      {"first offset 2", 2, "\x02"},
      {"first offset past the end", 2, "\xFF"},
      {"negative column count", 4, "\xFF\xFF\xFF\xFF"},
      {"more columns than descriptors", 4, std::string("\0\0\0\x05", 4)},
      {"negative row count", 8, "\xFF\xFF\xFF\xFF"},
      {"one row too many", 8, std::string("\0\0\0\x03", 4)},
      {"rows x columns beyond 32 bits", 4, "\x7F\xFF\xFF\xFF\x7F\xFF\xFF\xFF"},
      {"negative data length", 12, "\x80\0\0\0"},
      {"data length past the buffer", 12, "\x7F\xFF\xFF\xFF"},
      {"values fall short of the data length", 15, "\x4B"},
      {"values run past the data length", 15, "\x49"},
      {"raw length above the width", 79, "\x09"},
      {"negative raw length", 76, "\xFF\xFF\xFF\xFD"},
      {"raw value without its NUL", 83, "\x04"},
      {"character value without its NUL", 75, "X"},
      {"descriptor runs past the data length", 4, std::string("\0\0\0\x01\0\0\0\0\0\0\0\x07", 12)},
      {"data set name runs to the end", 153, "emptyX"},
  };
  for (const auto& c : cases) {
    std::string bytes = good;
    bytes.replace(c.offset, c.bytes.size(), c.bytes);
    EXPECT_EQ(OpenResult(33, bytes), -5) << c.what;
  }
  // The last data set's head must be there in full (16 bytes after the name).
  EXPECT_EQ(OpenResult(33, good.substr(0, 174)), -5);
  EXPECT_EQ(OpenResult(33, good + "trailing bytes are not read"), 0);
  EXPECT_EQ(OpenResult(33, good), 0);
}

TEST(BinaryPack, EveryTruncationIsRefused) {
  for (const char* fixture : {"binary_three_datasets.hex", "binary_empty.hex"}) {
    const std::string pack = LoadFixture(fixture);
    for (size_t n = 0; n < pack.size(); ++n) {
      const std::string cut = pack.substr(0, n);
      EXPECT_EQ(OpenResult(33, cut), -5) << fixture << " cut to " << n;
      Unpacked u(cut);
      EXPECT_FALSE(u) << fixture << " cut to " << n;
    }
  }
}

TEST(BinaryPack, DamagedBytesNeverReadOutOfBounds) {
  const std::string pack = LoadFixture("binary_three_datasets.hex");
  for (size_t i = 0; i < pack.size(); ++i) {
    const unsigned char original = static_cast<unsigned char>(pack[i]);
    const unsigned char values[] = {0x00,
                                    0x01,
                                    0x7F,
                                    0x80,
                                    0xFF,
                                    static_cast<unsigned char>(original ^ 0x01),
                                    static_cast<unsigned char>(original + 1)};
    for (unsigned char b : values) {
      std::string damaged = pack;
      damaged[i] = static_cast<char>(b);
      Unpacked u(damaged);
      if (u) u.Walk();
    }
  }
}

}  // namespace
}  // namespace qx::test
