// Text pack units: byte-exact writing, reading every data set, the errors of
// bad counts and short data, and the same format read and written by the
// pack service (vantok.dll).

#include <dlfcn.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/interfaces/pack_service.h"
#include "libs/trading_framework/packet.h"
#include "libs/trading_framework/tests/trading_test_support.h"

namespace {

using Strings = std::vector<std::string>;

// Two data sets: 2 columns x 1 row, then 1 column x 0 rows.
const std::string kTwoSets = std::string(
    "    2\x01         1\x01"
    "code\x01name\x01"
    "600000\x01浦发银行\x01"
    "    1\x01         0\x01"
    "error_no\x01");

// Writes the same two data sets that kTwoSets spells out, so the tests can compare bytes and also
// pass the text to the pack service. In each section the header comes first, then the names, then
// the values.
std::string Written() {
  TPack pack;
  // Setting the count discards what has been written, so it comes before any section is filled.
  pack.SetSectionCount(2);
  pack.Section(0).SetHeader(2, 1);
  pack.Section(0).AddNames({"code", "name"});
  pack.Section(0).AddValues({"600000", "浦发银行"});
  // A data set without rows still has its header and names; no values follow.
  pack.Section(1).SetHeader(1, 0);
  pack.Section(1).AddNames({"error_no"});
  // The buffer holds a terminating zero behind the text, which Length() does not count.
  EXPECT_EQ(pack.Buffer()[pack.Length()], '\0');
  return pack.Text();
}

// All values of a section, row by row from the first.
Strings Values(TUnpackSection& s) {
  Strings out;
  // Starts from the first row wherever the section stood before, and leaves it at the end.
  for (s.First(); !s.Eof(); s.Next()) {
    for (int c = 0; c < s.ColCount(); ++c) out.push_back(s.FieldByIndex(c).AsString());
  }
  return out;
}

// The pack service, bound by its exports as an outside program binds it.
IPackService* PackService() {
  // The service is bound once for all tests. The library is not closed again, so the pointer stays
  // valid, and a failure at any step gives null for the callers to check.
  static IPackService* service = [] {
    void* module = dlopen(qxtest::StandinModule("vantok.dll").c_str(), RTLD_NOW);
    auto get = module ? reinterpret_cast<PFN_getPackServiceInstance>(dlsym(module, "getPackServiceInstance"))
                      : nullptr;
    return get != nullptr ? get(nullptr) : nullptr;
  }();
  return service;
}

TEST(PackTest, TwoDataSetsByteExact) {
  const std::string bytes = Written();
  EXPECT_EQ(bytes, kTwoSets);
  // The text ends with the separator of the last field: 8 letters and one byte, with no
  // terminating zero included.
  EXPECT_EQ(bytes.substr(bytes.size() - 9), "error_no\x01");
}

TEST(PackTest, GrowsForLongTextsAndStartsAgainOnSectionCount) {
  TPack pack;
  EXPECT_EQ(pack.Capacity(), 1024);
  const std::string big(5000, 'x');
  // A new pack already has one section, so it can be written without setting a count.
  pack.Section(0).SetHeader(1, 1);
  pack.Section(0).AddNames({"memo"});
  pack.Section(0).AddValues({big});
  // The header is 5 digits, 10 digits and two separators, 17 bytes. The name takes 4 + 1 and the
  // value 5000 + 1, so the length is 5023.
  EXPECT_EQ(pack.Length(), 17 + 5 + 5001);
  // The capacity must be greater than the length and not just equal, to leave room for the
  // terminating zero.
  EXPECT_GT(pack.Capacity(), pack.Length());
  EXPECT_EQ(pack.Buffer()[pack.Length()], '\0');
  TUnpack unpack;
  unpack.Parse(pack.Text());
  EXPECT_EQ(unpack.Section(0).FieldByIndex(0).AsString(), big);

  pack.SetSectionCount(3);
  EXPECT_EQ(pack.Length(), 0);
  EXPECT_EQ(pack.SectionCount(), 3);
  EXPECT_NO_THROW(pack.Section(2));
  EXPECT_THROW(pack.Section(3), qx::vcl::Exception);
}

TEST(PackTest, RefusesWhatWouldBreakTheFraming) {
  TPack pack;
  TPackSection& s = pack.Section(0);
  EXPECT_THROW(s.SetHeader(-1, 0), qx::vcl::Exception);
  // The column count has a field of 5 digits, so 99999 is the largest that fits.
  EXPECT_THROW(s.SetHeader(100000, 0), qx::vcl::Exception);
  EXPECT_THROW(s.SetHeader(1, -1), qx::vcl::Exception);
  // A refused header leaves nothing behind, so a valid one can follow.
  EXPECT_EQ(pack.Length(), 0);
  s.SetHeader(2, 1);
  s.AddNames({"a", "b"});
  const int before = pack.Length();
  // The first value is good and only the second contains the separator. The whole call is refused,
  // as the unchanged length below shows, so no half row is left behind.
  EXPECT_THROW(s.AddValues({"ok", std::string("bad\x01value")}), qx::vcl::Exception);
  // The length of 10 keeps the zero byte inside the string; without it only "nul" would be passed.
  EXPECT_THROW(s.AddValues({std::string("nul\0inside", 10)}), qx::vcl::Exception);
  EXPECT_THROW(s.AddNames({"c"}), qx::vcl::Exception);             // a third name for two columns
  EXPECT_THROW(s.AddValues({"1", "2", "3"}), qx::vcl::Exception);  // three values for one row
  EXPECT_EQ(pack.Length(), before);
  EXPECT_EQ(s.ValuesWritten(), 0);
  // The section can still be used after the refusals, and an empty value is allowed and counted.
  s.AddValues({"1", ""});
  EXPECT_EQ(s.ValuesWritten(), 2);
}

TEST(UnpackTest, ReadsEveryDataSet) {
  TUnpack unpack;
  unpack.Parse(kTwoSets);
  ASSERT_EQ(unpack.SectionCount(), 2);
  TUnpackSection& first = unpack.Section(0);
  EXPECT_EQ(first.ColCount(), 2);
  EXPECT_EQ(first.RowCount(), 1);
  EXPECT_EQ(first.ColumnName(1), "name");
  EXPECT_EQ(Values(first), (Strings{"600000", "浦发银行"}));
  TUnpackSection& second = unpack.Section(1);
  second.First();
  // With no rows the section stands at its beginning and its end at once.
  EXPECT_TRUE(second.Eof());
  EXPECT_TRUE(second.Bof());
  EXPECT_EQ(second.ColumnName(0), "error_no");
  EXPECT_EQ(second.FieldByIndex(0).AsString(), "");  // no rows: empty fields
  EXPECT_THROW(unpack.Section(2), qx::vcl::Exception);
}

TEST(UnpackTest, BlankAndZeroPaddedHeadersAndRowWalk) {
  TUnpack unpack;
  // Each field is a literal of its own because a hexadecimal escape takes in every hexadecimal
  // digit after it: "\x01b" would be the single byte 0x1b.
  unpack.Parse(
      std::string("    2\x01         1\x01"
                  "a\x01"
                  "b\x01"
                  "1\x01"
                  "2\x01"));
  EXPECT_EQ(Values(unpack.Section(0)), (Strings{"1", "2"}));
  // Parsing again on the same object replaces the earlier data sets, so the section is fetched
  // again afterwards.
  unpack.Parse(
      std::string("00001\x01"
                  "0000000003\x01"
                  "n\x01"
                  "x\x01"
                  "y\x01"
                  "z\x01"));
  TUnpackSection& s = unpack.Section(0);
  s.First();
  EXPECT_EQ(s.FieldByIndex(0).AsString(), "x");
  // Two steps lead from "x" to "z", the third of three rows. The end is reported only after one
  // more step.
  s.Next();
  s.Next();
  EXPECT_FALSE(s.Eof());
  EXPECT_EQ(s.FieldByIndex(0).AsString(), "z");
  s.Next();
  EXPECT_TRUE(s.Eof());
  EXPECT_EQ(s.FieldByIndex(0).AsString(), "z");  // stays on the last row
}

TEST(UnpackTest, ColumnIndexesOutsideRaise) {
  TUnpack unpack;
  unpack.Parse(kTwoSets);
  TUnpackSection& s = unpack.Section(0);
  // With two columns 0 and 1 are valid, so these are the nearest indexes outside on either side.
  for (int bad : {-1, 2}) {
    try {
      s.FieldByIndex(bad);
      ADD_FAILURE() << bad;
    } catch (const qx::vcl::Exception& e) {
      EXPECT_EQ(e.Message(), "列号超出范围: " + std::to_string(bad));
    }
    EXPECT_THROW(s.ColumnName(bad), qx::vcl::Exception);
  }
}

TEST(UnpackTest, BadCountsAndShortData) {
  // The last member is the number of data sets that were complete before the error and stay
  // readable. Among the row counts, 9999999999 does not fit an int and is refused as a number.
  // 2147483647 does fit, but times two columns it exceeds an int, and must still be reported as
  // too little data.
  struct Case {
    std::string bytes;
    const char* error;
    int sectionsKept;
  } cases[] = {
      {std::string("    0\x01         0\x01"), "解包列个数错误", 0},
      {std::string("   -1\x01         0\x01"), "解包列个数错误", 0},
      {std::string("  2x \x01         0\x01"), "解包列个数错误", 0},
      {std::string("\x01         0\x01"), "解包列个数错误", 0},
      {std::string("    1\x01        -1\x01x\x01"), "解包记录数错误", 0},
      {std::string("    1\x01 1x\x01x\x01"), "解包记录数错误", 0},
      {std::string("99999\x01 9999999999\x01"), "解包记录数错误", 0},
      {std::string("    2\x01         1\x01"
                   "a\x01"
                   "b\x01"
                   "c\x01"),
       "行、列数与实际不符", 0},
      {std::string("    2"), "行、列数与实际不符", 0},
      {std::string("    2\x01         1"), "行、列数与实际不符", 0},
      {std::string("    2\x01 2147483647\x01"
                   "a\x01"
                   "b\x01"),
       "行、列数与实际不符", 0},
      // A terminating zero counted in the size is read as another data set.
      {kTwoSets + std::string(1, '\0'), "解包列个数错误", 2},
      {kTwoSets + "    3\x01", "行、列数与实际不符", 2},
  };
  for (const Case& c : cases) {
    // A new object for each case, so the sets counted afterwards come from this text alone.
    TUnpack unpack;
    try {
      unpack.Parse(c.bytes);
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const qx::vcl::Exception& e) {
      EXPECT_EQ(e.Message(), c.error) << c.bytes;
    }
    EXPECT_EQ(unpack.SectionCount(), c.sectionsKept) << c.error;
  }
}

TEST(UnpackTest, EveryPrefixEndsCleanly) {
  // Runs from the empty text to the whole one. A cut may be accepted or raise the framework's
  // exception; any other exception fails the test, and no cut may give more sets than the full
  // text has.
  for (size_t n = 0; n <= kTwoSets.size(); ++n) {
    TUnpack unpack;
    try {
      unpack.Parse(kTwoSets.substr(0, n));
    } catch (const qx::vcl::Exception&) {
    }
    EXPECT_LE(unpack.SectionCount(), 2);
  }
}

TEST(UnpackTest, WithoutOwnBufferTheCallersBytesAreSplit) {
  std::string bytes = kTwoSets;
  // Without a buffer of its own the object works in the caller's bytes, which must therefore stay
  // alive and in place as long as fields are read.
  TUnpack unpack(false);
  unpack.Parse(bytes.data(), static_cast<int>(bytes.size()));
  // The separator after the column count has been overwritten with a zero, so each field becomes a
  // terminated string where it lies.
  EXPECT_EQ(bytes.substr(0, 6), std::string("    2\0", 6));
  // The header takes 6 + 11 = 17 bytes, so index 17 is the first letter of "code".
  bytes[17] = 'C';  // the fields point into the caller's buffer
  EXPECT_EQ(unpack.Section(0).ColumnName(0), "Code");
  // A constant string cannot be split in place, so this form of Parse needs the object's own
  // buffer.
  EXPECT_THROW(unpack.Parse(kTwoSets), qx::vcl::EAssertionFailed);
}

TEST(PackServiceFormatTest, ThePackServiceReadsWhatTPackWrites) {
  IPackService* service = PackService();
  ASSERT_NE(service, nullptr);
  std::string bytes = Written();
  IDataUnPacker* reader = service->lpVtbl->GetUnPacker(service, bytes.data(), static_cast<int>(bytes.size()));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->lpVtbl->GetColumnCount(reader), 2);
  EXPECT_EQ(reader->lpVtbl->GetRowCount(reader), 1);
  EXPECT_STREQ(reader->lpVtbl->GetStringByName(reader, "name"), "浦发银行");
  // A reader goes back to the service that made it, before the variable is used for the next one.
  service->lpVtbl->FreeUnPacker(service, reader);
  // The second data set starts right after the first one's last separator.
  std::string second = Written().substr(kTwoSets.find("    1\x01         0\x01"));
  reader = service->lpVtbl->GetUnPacker(service, second.data(), static_cast<int>(second.size()));
  ASSERT_NE(reader, nullptr);
  EXPECT_STREQ(reader->lpVtbl->GetColumnName(reader, 0), "error_no");
  EXPECT_EQ(reader->lpVtbl->IsEmpty(reader), 1);
  service->lpVtbl->FreeUnPacker(service, reader);
}

TEST(PackServiceFormatTest, TUnpackReadsWhatThePackServiceWrites) {
  IPackService* service = PackService();
  ASSERT_NE(service, nullptr);
  IDataPacker* packer = service->lpVtbl->GetPacker(service, PACK_VERSION_TEXT);
  ASSERT_NE(packer, nullptr);
  // The order matters: start, then the columns, then the values, then finish. Values are given row
  // by row, so four of them in two columns make two rows.
  packer->lpVtbl->StartPack(packer);
  packer->lpVtbl->AddColumn(packer, "stock_code", 'S', 6, 0);
  packer->lpVtbl->AddColumn(packer, "amount", 'I', 10, 0);
  packer->lpVtbl->AddStringValue(packer, "600000");
  packer->lpVtbl->AddIntValue(packer, 100);
  packer->lpVtbl->AddStringValue(packer, "000001");
  packer->lpVtbl->AddIntValue(packer, -5);
  packer->lpVtbl->FinishPack(packer);
  char* buffer = packer->lpVtbl->GetBuffer(packer);
  // Buffer and length are both read before the packer is freed. The bytes are copied by length
  // into a string of their own.
  const std::string bytes(buffer, static_cast<size_t>(packer->lpVtbl->GetLength(packer)));
  service->lpVtbl->FreePacker(service, packer);
  // The buffer outlives the packer and belongs to the caller, who releases it with free.
  free(buffer);
  // The service pads its counts with zeros where TPack pads with blanks. The widths of 5 and 10
  // digits are the same, and TUnpack must read both.
  EXPECT_EQ(bytes.substr(0, 17), std::string("00002\x01"
                                             "0000000002\x01"));

  TUnpack unpack;
  unpack.Parse(bytes);
  ASSERT_EQ(unpack.SectionCount(), 1);
  EXPECT_EQ(unpack.Section(0).ColumnName(1), "amount");
  // Numbers travel as plain text, so -5 comes back as the string "-5".
  EXPECT_EQ(Values(unpack.Section(0)), (Strings{"600000", "100", "000001", "-5"}));
}

}  // namespace
