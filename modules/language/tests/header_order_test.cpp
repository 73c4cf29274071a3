// The language interface seen by a caller that includes it before the
// platform's menu, icon and resource headers: the slots keep the names every
// other caller uses (the platform defines LoadMenu, LoadIcon and LoadImage
// as macros), so the calls below build and reach the module.
#include "libs/interfaces/language.h"

#include "libs/platform/icon.h"
#include "libs/platform/menu.h"
#include "libs/platform/resource.h"

#include <gtest/gtest.h>

#include "modules/language/tests/language_test_support.h"

namespace {

TEST(LanguageHeaderOrder, SlotsKeepTheirNamesWhateverComesAfterTheInterface) {
  langtest::InstallFolder folder;
  langtest::LoadedMirelle mirelle;
  ASSERT_NE(mirelle.object(), nullptr);
  HMENU menu = mirelle->LoadMenu(3038);
  ASSERT_NE(menu, nullptr);
  EXPECT_GT(GetMenuItemCount(menu), 0);
  EXPECT_TRUE(DestroyMenu(menu));
  HMENU other = mirelle->LoadMenuFrom(mirelle.module(), 3038);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(DestroyMenu(other));
  EXPECT_EQ(mirelle->LoadIcon(1), nullptr);  // no icon ships
  EXPECT_EQ(mirelle->LoadImage(0x10000, IMAGE_BITMAP, 0, 0, 0), nullptr);
}

}  // namespace
