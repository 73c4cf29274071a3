// Round trips through both formats: random data sets (empty ones, empty
// values, GBK texts, numbers at their limits) packed and read back.

#include <cfloat>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/packer/tests/pack_test_support.h"

namespace qx::test {
namespace {

// The order matters twice: the values index kTypes, and Raw stays last so that text packs, which
// draw from the first four, leave it out.
enum class Kind { Text, Int, Double, Char, Raw };

// One cell as it was written; its column's kind tells which field counts. For Double, i holds the
// index into kDoubles, where Check finds the expected result.
struct Value {
  std::string text;  // Text, Raw
  int i = 0;
  double d = 0;
  char c = 0;
};

struct Column {
  std::string name;
  Kind kind;
  int width;
};

struct Dataset {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::vector<Value>> rows;
};

// Doubles that each format gives back exactly, with what it gives back.
struct DoubleCase {
  double value;
  double text;    // 9 decimals
  double binary;  // scale 3 up to 1e22, 17 digits above, "0" below 1e-22
};
// Values above the tiny ones need at most 3 decimals, so scale 3 loses nothing: 0.125 fits, while
// 0.0625 would not. The comparison uses ==, under which -0.0 equals 0.0, so the sign of zero is
// not checked.
const DoubleCase kDoubles[] = {
    {0.0, 0.0, 0.0},
    {-0.0, -0.0, 0.0},
    {0.125, 0.125, 0.125},
    {-1234.625, -1234.625, -1234.625},
    {0.001, 0.001, 0.001},
    {1e15, 1e15, 1e15},
    {1e22, 1e22, 1e22},
    {-1e23, -1e23, -1e23},
    {DBL_MAX, DBL_MAX, DBL_MAX},
    {-DBL_MAX, -DBL_MAX, -DBL_MAX},
    {DBL_MIN, 0.0, 0.0},
    {DBL_TRUE_MIN, 0.0, 0.0},
    {1e-23, 0.0, 0.0},
};
const int kInts[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX};
// GBK characters: 中 文 浦 发 and a trail byte equal to '\\' (0x5C) and '|' (0x7C).
const char* const kPieces[] = {"中", "文", "浦", "发", "\x95\x5C", "\x81\x7C",
                               "a",  "Z",  "0",  " ",  "~",        "\xFF\x40"};

// Makes random data sets from one seeded engine, so a seed and format repeat the same data. Any
// draw added, removed or moved changes everything generated after it.
class Generator {
 public:
  Generator(unsigned seed, bool binary) : m_rng(seed), m_binary(binary) {}

  std::vector<Dataset> Pack() {
    std::vector<Dataset> sets(Pick(m_binary ? 32 : 4) + 1);
    for (size_t s = 0; s < sets.size(); ++s) {
      Dataset& ds = sets[s];
      // The first set has no name because the binary test writes it straight after StartPack,
      // without AddDataset. The others are distinct, as SelectByName must find each one.
      ds.name = s == 0 ? "" : "set" + std::to_string(s);
      const int columns = Pick(8) == 0 ? 0 : Pick(7) + 1;
      for (int c = 0; c < columns; ++c) {
        const Kind kind = static_cast<Kind>(Pick(m_binary ? 5 : 4));
        // With at most 7 columns the number is one digit, so names stay distinct whatever text
        // follows: column 1 may become "col10", but there is no column 10 to clash with.
        // FindColumn relies on this.
        ds.columns.push_back({"col" + std::to_string(c) + Text(2), kind, kind == Kind::Char ? 1 : 40});
      }
      // Rows need columns, so a set without columns gets none; one in six of the others is also
      // left empty.
      const int rows = columns == 0 || Pick(6) == 0 ? 0 : Pick(12) + 1;
      for (int r = 0; r < rows; ++r) {
        std::vector<Value> row;
        for (const Column& col : ds.columns) row.push_back(Make(col.kind));
        ds.rows.push_back(std::move(row));
      }
    }
    return sets;
  }

 private:
  // Gives 0 to n - 1; n must be positive.
  int Pick(int n) { return static_cast<int>(m_rng() % static_cast<unsigned>(n)); }

  std::string Text(int maxPieces) {
    std::string s;
    // No piece holds a zero byte, so c_str() passes the whole text. Twelve pieces of at most three
    // bytes make 36, under the column width of 40.
    for (int n = Pick(maxPieces + 1); n > 0; --n) s += kPieces[Pick(std::size(kPieces))];
    return s;
  }

  Value Make(Kind kind) {
    Value v;
    switch (kind) {
      case Kind::Text:
        v.text = Text(12);
        break;
      case Kind::Int:
        // Half the draws take a limit value, which plain random integers would hardly ever hit.
        v.i = Pick(2) ? kInts[Pick(std::size(kInts))] : static_cast<int>(m_rng());
        break;
      case Kind::Double:
        v.i = Pick(std::size(kDoubles));
        v.d = kDoubles[v.i].value;
        break;
      case Kind::Char:
        // Any byte; the text format has no room for its separator 0x01.
        do v.c = static_cast<char>(Pick(256));
        while (!m_binary && v.c == '\x01');
        break;
      case Kind::Raw:
        // Up to 40 bytes, the full column width, zero bytes included.
        for (int n = Pick(41); n > 0; --n) v.text.push_back(static_cast<char>(Pick(256)));
        break;
    }
    return v;
  }

  std::mt19937 m_rng;
  bool m_binary;
};

// Column type letters, indexed by Kind.
const char kTypes[] = {'S', 'I', 'F', 'C', 'R'};

// Declares the columns first, then adds values row by row in column order. A failed ASSERT returns
// only from this function; the calling test goes on.
void Write(Packer& p, const Dataset& ds, bool binary) {
  for (const Column& col : ds.columns) {
    ASSERT_GE(p.AddColumn(col.name.c_str(), kTypes[static_cast<int>(col.kind)], col.width, 3), 0);
  }
  for (const auto& row : ds.rows) {
    for (size_t c = 0; c < row.size(); ++c) {
      const Value& v = row[c];
      int rc = -1;
      switch (ds.columns[c].kind) {
        case Kind::Text:
          rc = p.AddString(v.text.c_str());
          break;
        case Kind::Int:
          rc = p.AddInt(v.i);
          break;
        case Kind::Double:
          rc = p.AddDouble(v.d);
          break;
        case Kind::Char:
          rc = p.AddChar(v.c);
          break;
        case Kind::Raw:
          rc = p.AddRaw(v.text.data(), static_cast<int>(v.text.size()));
          break;
      }
      ASSERT_GE(rc, 0) << "column " << c;
      if (binary) {
        // A binary pack returns the index of the column just filled; for text only a negative
        // result counts as failure.
        ASSERT_EQ(rc, static_cast<int>(c));
      }
    }
  }
}

// Expects the cursor on the first row of the data set and leaves it past the last, so a reader can
// be checked once per selection.
void Check(const Reader& r, const Dataset& ds, bool binary) {
  ASSERT_EQ(r.ColumnCount(), static_cast<int>(ds.columns.size()));
  ASSERT_EQ(r.RowCount(), static_cast<int>(ds.rows.size()));
  EXPECT_EQ(r.IsEmpty(), ds.rows.empty() ? 1 : 0);
  for (size_t c = 0; c < ds.columns.size(); ++c) {
    EXPECT_EQ(r.ColumnName(static_cast<int>(c)), ds.columns[c].name);
    // Binary packs count found columns from 0, text packs from 1: the third column is 2 in one and
    // 3 in the other.
    EXPECT_EQ(r.FindColumn(ds.columns[c].name.c_str()), static_cast<int>(c) + (binary ? 0 : 1));
  }
  for (size_t row = 0; row < ds.rows.size(); ++row, r.MoveNext()) {
    ASSERT_EQ(r.IsEof(), 0) << "row " << row;
    for (size_t c = 0; c < ds.columns.size(); ++c) {
      SCOPED_TRACE("row " + std::to_string(row) + " column " + ds.columns[c].name);
      const int i = static_cast<int>(c);
      const Value& v = ds.rows[row][c];
      switch (ds.columns[c].kind) {
        case Kind::Text:
          EXPECT_EQ(Printable(r.String(i)), Printable(v.text));
          EXPECT_STREQ(r.String(ds.columns[c].name.c_str()), r.String(i));
          break;
        case Kind::Int:
          EXPECT_EQ(r.Int(i), v.i);
          EXPECT_EQ(r.Double(i), v.i);
          break;
        case Kind::Double:
          EXPECT_EQ(r.Double(i), binary ? kDoubles[v.i].binary : kDoubles[v.i].text) << r.String(i);
          break;
        case Kind::Char:
          if (binary) {
            // Int gives the byte unsigned, so 0xFF reads as 255 whatever the sign of char.
            EXPECT_EQ(r.Int(i), static_cast<unsigned char>(v.c));
            EXPECT_EQ(r.Char(i), v.c);
          } else {
            // A zero byte reads back from the text format as an empty string.
            EXPECT_EQ(Printable(r.String(i)), Printable(v.c == '\0' ? "" : std::string(1, v.c)));
          }
          break;
        case Kind::Raw: {
          int n = -1;
          const void* raw = r.Raw(i, &n);
          // Must stop here on a mismatch, since memcmp below reads the expected length from raw.
          ASSERT_EQ(n, static_cast<int>(v.text.size()));
          EXPECT_EQ(std::memcmp(raw, v.text.data(), v.text.size()), 0);
          break;
        }
      }
    }
  }
  // Holds for a set without rows too, where the loop never runs.
  EXPECT_EQ(r.IsEof(), 1);
}

TEST(RoundTrip, BinaryPacks) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<Dataset> sets = Generator(seed, true).Pack();
    Packer p(33);
    p.StartPack();
    for (size_t s = 0; s < sets.size(); ++s) {
      if (s > 0) {
        // Set 0 is the one StartPack opened, so added sets are numbered from 1.
        ASSERT_EQ(p.AddDataset(sets[s].name.c_str(), static_cast<int>(s)), static_cast<int>(s));
      }
      Write(p, sets[s], true);
    }
    ASSERT_EQ(p.FinishPack(), static_cast<int>(sets.size()));

    Unpacked u(p.Bytes());
    ASSERT_TRUE(u);
    ASSERT_EQ(u.DatasetCount(), static_cast<int>(sets.size()));
    for (size_t s = 0; s < sets.size(); ++s) {
      ASSERT_EQ(u.SelectByName(sets[s].name.c_str()), 1);
      Check(u, sets[s], true);
    }
    // The packer's own unpacker reads the same.
    Reader own = p.OpenUnpacker();
    ASSERT_TRUE(own);
    // Picks the last set, so that the packer's own unpacker is also tried away from the first one.
    own.SelectByIndex(static_cast<int>(sets.size()) - 1);
    Check(own, sets.back(), true);
  }
}

TEST(RoundTrip, TextPacks) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<Dataset> sets = Generator(seed, false).Pack();
    Packer p(1);
    p.StartPack();
    std::vector<int> offsets;
    for (const Dataset& ds : sets) {
      // Taken before AddDataset, so the offset points at the start of the set. Unlike in the
      // binary test, the first set is added explicitly too.
      offsets.push_back(p.Length());
      ASSERT_GT(p.AddDataset(ds.name.c_str(), 0), 0);
      Write(p, ds, false);
    }
    ASSERT_GT(p.FinishPack(), 0);

    // The unpacker reads the first data set of a buffer; each is read from its offset.
    const std::string bytes = p.Bytes();
    for (size_t s = 0; s < sets.size(); ++s) {
      // The slice runs to the end of the pack, so later sets still follow the one being read and
      // must not leak into its rows.
      Unpacked u(bytes.substr(static_cast<size_t>(offsets[s])));
      ASSERT_TRUE(u) << "data set " << s;
      Check(u, sets[s], false);
    }
    Reader own = p.OpenUnpacker();
    ASSERT_TRUE(own);
    Check(own, sets.front(), false);
  }
}

}  // namespace
}  // namespace qx::test
