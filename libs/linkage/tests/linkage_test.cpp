// The parameter objects: linkage values of every kind read through every
// getter, deep copies, replacement of a key's value, enumeration by
// position, the business-window texts and the diagram parameters, and the
// numbers read from and written to their texts.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "libs/linkage/draw_base_param.h"
#include "libs/linkage/linkage_param.h"
#include "libs/linkage/param_text.h"
#include "libs/linkage/qx_param.h"

namespace {

// The leading zero byte shows that binary values go by their length and do not end at a NUL.
const uint8_t kBytes[] = {0x00, 0x7F, 0xFF, 0x41};

// One value of each kind, and texts the numeric getters parse.
void Fill(CLinkageParam& p) {
  p.SetValue("num", "12abc");
  p.SetValue("word", "abc");
  p.SetValue("real", "3.5");
  // The integer getter skips the blanks and stops at the point with -7; the floating-point getter
  // takes the exponent as well, stops at the "z" and gives -72.5.
  p.SetValue("neg", "  -7.25e1z");
  p.SetValue("empty", "");
  p.SetBinary("bin", kBytes, sizeof kBytes);
  p.SetLongValue("long", 77);
  p.SetDoubleValue("double", 2.25);
}

// Each row holds the answers of all four getters for one key, so refused conversions are checked
// along with working ones: "long" gives 77 as an integer but 0.0 as a double, and "real" gives 3
// and 3.5.
TEST(LinkageParam, EveryGetterOnEveryKind) {
  CLinkageParam p;
  Fill(p);
  struct Row {
    const char* key;
    std::string text;
    LONG number;
    double real;
    int binaryLength;  // -1: no binary value
  } rows[] = {
      {"num", "12abc", 12, 12.0, -1}, {"word", "abc", 0, 0.0, -1},
      {"real", "3.5", 3, 3.5, -1},    {"neg", "  -7.25e1z", -7, -72.5, -1},
      {"empty", "", 0, 0.0, -1},      {"bin", "", 0, 0.0, 4},
      {"long", "", 77, 0.0, -1},      {"double", "", 0, 2.25, -1},
      {"missing", "", 0, 0.0, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(p.GetString(r.key), r.text);
    EXPECT_EQ(p.GetLong(r.key), r.number);
    EXPECT_DOUBLE_EQ(p.GetDouble(r.key), r.real);
    int length = -1;
    const void* bytes = p.GetBinary(r.key, &length);
    EXPECT_EQ(length, r.binaryLength);  // untouched (-1) unless binary
    if (r.binaryLength > 0) {
      ASSERT_NE(bytes, nullptr);
      EXPECT_EQ(std::memcmp(bytes, kBytes, sizeof kBytes), 0);
    } else {
      EXPECT_EQ(bytes, nullptr);
    }
  }
  EXPECT_EQ(p.Reserved(), -1);
  EXPECT_EQ(CLinkageParam().Reserved(), -1);
}

TEST(LinkageParam, CloneCopiesEverythingButEmptyKeysIntoItsOwnStorage) {
  auto* source = new CLinkageParam;
  Fill(*source);
  // CopyTo skips the empty key, so this entry must be absent from the key list below.
  source->SetValue("", "dropped");
  source->Stamp(10003, LINKAGE_POSTED, "holder");
  ILinkageParam* copy = source->Clone();
  // Kept only to compare addresses. After the Release below it points to freed memory and must not
  // be read through.
  const void* sourceBytes = source->GetBinary("bin", nullptr);
  source->Release();  // the copy's bytes must not live in the source

  EXPECT_EQ(copy->GetMsgId(), 10003);
  EXPECT_EQ(copy->GetPostFlag(), LINKAGE_POSTED);
  EXPECT_EQ(copy->GetSender(), "holder");
  EXPECT_EQ(copy->GetReserved(), 0);
  int length = 0;
  const void* bytes = copy->GetBinary("bin", &length);
  ASSERT_EQ(length, 4);
  // Both arrays existed at the same time before the source was released, so equal addresses would
  // mean shared storage.
  EXPECT_NE(bytes, sourceBytes);
  EXPECT_EQ(std::memcmp(bytes, kBytes, sizeof kBytes), 0);
  EXPECT_EQ(copy->GetLong("long"), 77);
  EXPECT_DOUBLE_EQ(copy->GetDouble("double"), 2.25);
  EXPECT_EQ(copy->GetString("num"), "12abc");

  std::vector<std::string> keys;
  std::string key, value;
  // GetNextItem takes -1 as the first entry and sets the position to 0 after the last, which ends
  // the loop.
  for (int pos = -1; pos != 0;) {
    copy->GetNextItem(&pos, &key, &value);
    keys.push_back(key);
  }
  // Byte-wise key order, not the order in which Fill set them.
  EXPECT_EQ(keys, (std::vector<std::string>{"bin", "double", "empty", "long", "neg", "num", "real", "word"}));
  copy->Release();
}

TEST(LinkageParam, SettingAKeyReplacesItsValueWhateverTheKind) {
  CLinkageParam p;
  // SetBinary returns the number of entries: 1 here, still 1 when "k" is replaced below, and 2
  // once "other" is added.
  EXPECT_EQ(p.SetBinary("k", kBytes, 4), 1);
  p.SetValue("k", "text");  // binary -> string: the bytes go
  int length = -1;
  EXPECT_EQ(p.GetBinary("k", &length), nullptr);
  // The refused read leaves the length alone, unlike the binary value without bytes below, which
  // also gives a null pointer but sets the length to 0.
  EXPECT_EQ(length, -1);
  EXPECT_EQ(p.GetString("k"), "text");
  EXPECT_EQ(p.SetBinary("k", kBytes, 2), 1);  // string -> binary
  EXPECT_EQ(p.GetString("k"), "");
  ASSERT_NE(p.GetBinary("k", &length), nullptr);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(p.SetBinary("other", kBytes, 0), 2);  // a binary value without bytes
  EXPECT_EQ(p.GetBinary("other", &length), nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(p.GetKind("other"), LINKAGE_VALUE_BINARY);

  // Bad sizes change nothing.
  EXPECT_EQ(p.SetBinary("k", nullptr, 3), -1);
  EXPECT_EQ(p.SetBinary("k", kBytes, -1), -1);
  // A refused call must not create the key either: the count below would otherwise be 3.
  EXPECT_EQ(p.SetBinary("new", nullptr, 1), -1);
  EXPECT_EQ(p.GetCount(), 2u);
  ASSERT_NE(p.GetBinary("k", &length), nullptr);
  EXPECT_EQ(length, 2);
}

// With "a" as entry 1 and "b" as entry 2, the rows start at the -1 marker, at each entry, and at
// positions outside the range: 0, 3 and -5.
TEST(LinkageParam, GetNextItemByPosition) {
  CLinkageParam two;
  two.SetValue("b", "2");
  two.SetBinary("a", kBytes, 1);  // not a string: empty value
  struct Row {
    int start;
    std::string key, value;
    int next;
  } rows[] = {
      {-1, "a", "", 2},       {1, "a", "", 2},        {2, "b", "2", 0},
      {0, "keep", "keep", 0}, {3, "keep", "keep", 0}, {-5, "keep", "keep", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.start);
    int pos = r.start;
    // Preset texts show whether the call wrote its outputs; rows with a bad position expect them
    // unchanged.
    std::string key = "keep", value = "keep";
    two.GetNextItem(&pos, &key, &value);
    EXPECT_EQ(pos, r.next);
    EXPECT_EQ(key, r.key);
    EXPECT_EQ(value, r.value);
  }
  // In an empty map the same call clears both outputs instead of leaving them.
  CLinkageParam empty;
  int pos = -1;
  std::string key = "x", value = "y";
  empty.GetNextItem(&pos, &key, &value);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(key, "");
  EXPECT_EQ(value, "");
}

// The defaults 9 and 9.5 differ from what any stored text parses to, so a row shows whether a
// getter parsed or fell back: "word" is parsed and gives 0, while "empty" and "missing" give the
// defaults.
TEST(QXParam, TextsWithDefaults) {
  CQXParam p;
  p.SetString("empty", "");
  p.SetString("n", "42x");
  p.SetString("word", "abc");
  p.SetDouble("d", 0.5);
  struct Row {
    const char* key;
    std::string text;
    int number;
    double real;
  } rows[] = {
      {"empty", "", 9, 9.5},  // exists: its empty text, but the numeric defaults
      {"n", "42x", 42, 42.0}, {"word", "abc", 0, 0.0}, {"d", "0.500000", 0, 0.5}, {"missing", "dflt", 9, 9.5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(p.GetString(r.key, "dflt"), r.text);
    EXPECT_EQ(p.GetInt(r.key, 9), r.number);
    EXPECT_DOUBLE_EQ(p.GetDouble(r.key, 9.5), r.real);
  }
  EXPECT_EQ(p.GetXmlData(), "");
  p.SetXmlData("<a/>");
  EXPECT_EQ(p.GetXmlData(), "<a/>");
  // The XML text is an ordinary entry under QXPARAM_XMLDATA, so the general getter finds it too.
  EXPECT_EQ(p.GetString(QXPARAM_XMLDATA, ""), "<a/>");
}

TEST(DrawBaseParam, TypedValuesAndEnumeration) {
  CDrawBaseParam p;
  // An empty map has no first position, so an enumeration loop like the one below would not run at
  // all.
  EXPECT_EQ(p.GetStartPosition(), nullptr);
  EXPECT_TRUE(p.SetDouble("d", 1.5));
  EXPECT_TRUE(p.SetInt("i", -3));
  EXPECT_TRUE(p.SetString("s", "text"));
  EXPECT_TRUE(p.SetString("blank", ""));
  EXPECT_EQ(p.GetString("d", ""), "1.500000");
  EXPECT_EQ(p.GetString("i", ""), "-3");
  EXPECT_EQ(p.GetInt("i", 0), -3);
  EXPECT_DOUBLE_EQ(p.GetDouble("d", 0), 1.5);
  // The key exists, but its empty text gives the numeric default.
  EXPECT_EQ(p.GetInt("blank", 5), 5);
  EXPECT_EQ(p.GetString("missing", "m"), "m");
  EXPECT_TRUE(p.SetInt("i", 4));  // replaces
  EXPECT_EQ(p.GetInt("i", 0), 4);

  std::map<std::string, std::string> seen;
  // GetNextAssoc moves the position itself and sets it to null after the last entry, so the loop
  // has no step of its own.
  for (POSITION pos = p.GetStartPosition(); pos;) {
    std::string key, value;
    p.GetNextAssoc(pos, key, value);
    // emplace refuses a key already in the map, so an entry visited twice fails here.
    EXPECT_TRUE(seen.emplace(key, value).second) << key;
  }
  EXPECT_EQ(seen, (std::map<std::string, std::string>{
                      {"blank", ""}, {"d", "1.500000"}, {"i", "4"}, {"s", "text"}}));
}

// Each text goes through both parsers, which stop at different places: "1e999" gives 1 as an
// integer, because the "e" ends it, and infinity as a double. Twenty nines are clamped to INT_MAX
// but stay about 1e20 as a double.
TEST(ParamText, NumbersInTexts) {
  struct Row {
    const char* text;
    LONG number;
    double real;
  } rows[] = {
      {"12abc", 12, 12.0},
      {"abc", 0, 0.0},
      {"", 0, 0.0},
      {" \t+5", 5, 5.0},
      {"-0012", -12, -12.0},
      {"2147483647", INT_MAX, 2147483647.0},
      {"99999999999999999999", INT_MAX, 1e20},
      {"-99999999999999999999", INT_MIN, -1e20},
      {"1e999", 1, HUGE_VAL},
      {"-1e-999", -1, -0.0},
      {"+-3", 0, 0.0},
      {".5", 0, 0.5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(qx::ParamTextToLong(r.text), r.number);
    EXPECT_DOUBLE_EQ(qx::ParamTextToDouble(r.text), r.real);
  }
  EXPECT_EQ(qx::ParamTextFromDouble(1.5), "1.500000");
  // The value rounds to zero at six decimals, yet its sign stays in the text.
  EXPECT_EQ(qx::ParamTextFromDouble(-0.0000004), "-0.000000");
  // The seventh decimal is rounded, not cut off: .1234567 becomes .123457.
  EXPECT_EQ(qx::ParamTextFromDouble(123456789.1234567), "123456789.123457");
  EXPECT_EQ(qx::ParamTextFromInt(INT_MIN), "-2147483648");
}

}  // namespace
