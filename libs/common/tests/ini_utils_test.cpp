/*
 * Exercises the ini readers and writers on real files in a temporary folder. Before each test the
 * fixture writes one file with two sections and one empty file, and keeps a third path where no
 * file exists, so that calls can be tried on filled, empty and missing files. A test may change
 * the filled file freely, because SetUp writes it anew for the next one.
 */
#include "libs/common/ini_utils.h"

#include <gtest/gtest.h>

#include "libs/platform/module.h"
#include "libs/test_support/temp_folder.h"

namespace {

using qx::test::Exists;
using qx::test::ReadText;
using qx::test::WriteText;

class IniUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(m_path, kText);
    WriteText(m_empty, "");
  }
  static std::string Text() { return kText; }

  static constexpr const char* kText =
      "; settings\r\n"
      "[Main]\r\n"
      "Name = Value\r\n"
      "Max=2147483647\r\n"
      "Neg=-5\r\n"
      "Empty=\r\n"
      "\r\n"
      "[Other]\r\n"
      "Key=1\r\n";
  qx::test::TempFolder m_folder;
  // Members are initialised in the order of their declaration, so m_folder has to stay above the
  // paths built from it.
  std::string m_path = m_folder / "test.ini";
  std::string m_empty = m_folder / "empty.ini";
  std::string m_missing = m_folder / "missing.ini";
};

TEST_F(IniUtilsTest, KeysOfASectionInFileOrder) {
  // The stale entry shows that the list is replaced on success and emptied on failure, not
  // appended to.
  std::vector<std::string> keys = {"stale"};
  EXPECT_TRUE(GetIniKeys("main", keys, m_path.c_str()));
  EXPECT_EQ(keys, (std::vector<std::string>{"Name", "Max", "Neg", "Empty"}));

  for (const char* path : {m_missing.c_str(), m_empty.c_str(), static_cast<const char*>(nullptr)}) {
    keys = {"stale"};
    EXPECT_FALSE(GetIniKeys("Main", keys, path));
    EXPECT_TRUE(keys.empty());
  }
  EXPECT_FALSE(Exists(m_missing));
}

TEST_F(IniUtilsTest, ReadsValuesOfAnyLength) {
  // Section and key match in either case, as "MAIN" and "name" find [Main] and Name.
  EXPECT_EQ(ReadIniString("MAIN", "name", "d", m_path.c_str()), "Value");
  EXPECT_EQ(ReadIniString("Main", "Nope", "d", m_path.c_str()), "d");
  EXPECT_EQ(ReadIniString("Main", "Name", "d", m_missing.c_str()), "d");
  for (size_t length : {255u, 256u, 300u, 511u, 5000u}) {
    SCOPED_TRACE(length);
    std::string value;
    // The letters repeat with a period of 26, so a value that was cut or joined wrongly at a
    // buffer edge would differ from the expected text.
    for (size_t i = 0; i < length; ++i) value += static_cast<char>('a' + i % 26);
    WriteText(m_path, "[Big]\nValue=" + value + "\n");
    EXPECT_EQ(ReadIniString("Big", "Value", "", m_path.c_str()), value);
  }
}

TEST_F(IniUtilsTest, StringNeedsFileAndNonEmptyValue) {
  std::string out = "unchanged";
  EXPECT_FALSE(GetIniString("Main", "Name", out, m_missing.c_str()));
  EXPECT_EQ(out, "unchanged");
  EXPECT_TRUE(GetIniString("Main", "Name", out, m_path.c_str()));
  EXPECT_EQ(out, "Value");
  // A key that is present without a value gives the same FALSE as a key that is absent.
  EXPECT_FALSE(GetIniString("Main", "Empty", out, m_path.c_str()));
  EXPECT_FALSE(GetIniString("Main", "Nope", out, m_path.c_str()));
}

TEST_F(IniUtilsTest, IntegersAndTheMissingMarker) {
  const struct {
    const char* key;
    BOOL result;
    int value;
  } cases[] = {{"Neg", TRUE, -5}, {"Max", FALSE, 0}, {"Nope", FALSE, 0}, {"Empty", FALSE, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    int value = 12345;
    EXPECT_EQ(GetIniInt("Main", c.key, &value, m_path.c_str()), c.result);
    EXPECT_EQ(value, c.value);
  }
  int value = 12345;
  EXPECT_FALSE(GetIniInt("Other", "Key", &value, m_missing.c_str()));
  // Without a file the output stays untouched, whereas a missing key in an existing file sets it
  // to 0.
  EXPECT_EQ(value, 12345);
  EXPECT_FALSE(GetIniInt("Other", "Key", nullptr, m_path.c_str()));
}

TEST_F(IniUtilsTest, WritesOnlyIntoExistingFiles) {
  EXPECT_FALSE(WriteIniString("Main", "Name", "x", m_missing.c_str()));
  EXPECT_FALSE(Exists(m_missing));
  EXPECT_FALSE(WriteIniString("Main", "Name", "x", nullptr));

  // The three writes replace a value, add a key to an existing section and add a new section.
  EXPECT_TRUE(WriteIniString("Main", "Name", "New", m_path.c_str()));
  EXPECT_TRUE(WriteIniString("Other", "Added", "2", m_path.c_str()));
  EXPECT_TRUE(WriteIniString("Third", "K", "v", m_path.c_str()));
  EXPECT_EQ(ReadIniString("Main", "Name", "", m_path.c_str()), "New");
  int added = 0;
  EXPECT_TRUE(GetIniInt("Other", "Added", &added, m_path.c_str()));
  EXPECT_EQ(added, 2);
  EXPECT_EQ(ReadIniString("Third", "K", "", m_path.c_str()), "v");
  // Lines not written keep their bytes.
  const std::string text = ReadText(m_path);
  EXPECT_NE(text.find("; settings\r\n[Main]\r\n"), std::string::npos);
  EXPECT_NE(text.find("Max=2147483647\r\nNeg=-5\r\nEmpty=\r\n"), std::string::npos);
}

TEST_F(IniUtilsTest, BareFileNameLiesInTheExecutablesFolder) {
  qx::SetExecutablePath(m_folder / "qxhost");
  int value = 0;
  EXPECT_TRUE(GetIniInt("Other", "Key", &value, "test.ini"));
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(WriteIniString("Other", "Key", "7", "test.ini"));
  EXPECT_EQ(ReadIniString("Other", "Key", "", m_path.c_str()), "7");
  EXPECT_FALSE(WriteIniString("Other", "Key", "7", "missing.ini"));
  qx::SetExecutablePath("");
}

}  // namespace
