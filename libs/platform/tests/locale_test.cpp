/*
 * Overrides the default language id, checks that the system and user queries both follow it, and
 * restores 2052 with 0.
 */
#include "libs/platform/locale.h"

#include <gtest/gtest.h>

TEST(LocaleTest, DefaultLanguageIsSettableAndRestorable) {
  EXPECT_EQ(GetSystemDefaultLangID(), 2052);
  qx::SetDefaultLangId(3076);
  EXPECT_EQ(GetSystemDefaultLangID(), 3076);
  EXPECT_EQ(GetUserDefaultLangID(), 3076);
  qx::SetDefaultLangId(0);
  EXPECT_EQ(GetSystemDefaultLangID(), 2052);
  EXPECT_EQ(GetUserDefaultLangID(), 2052);
}
