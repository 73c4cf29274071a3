// A host program without the exports QxvGetObject and QxvGetModuleHandle.
#include <string>

#include <gtest/gtest.h>

#include "libs/platform/win32.h"
#include "libs/test_support/build_paths.h"

namespace {

TEST(FrameWithoutHostExports, LookupsAnswerNullAndTextsFallBack) {
  HMODULE m = LoadLibraryA((std::string(QX_TESTMOD_DIR) + "/FrameModA.dll").c_str());
  ASSERT_NE(m, nullptr) << qx::LastLoadError();
  auto find = reinterpret_cast<void* (*)(const char*)>(GetProcAddress(m, "FrameHostObject"));
  auto module = reinterpret_cast<HMODULE (*)(const char*)>(GetProcAddress(m, "FrameHostModule"));
  auto getText = reinterpret_cast<int (*)(int, const char*, char*, int)>(GetProcAddress(m, "FrameGetText"));
  ASSERT_TRUE(find && module && getText);
  for (int i = 0; i < 2; ++i) {  // the second round runs on the cached "no export" answer
    EXPECT_EQ(find("Cantrel.QuoteConfig"), nullptr);
    EXPECT_EQ(module("q9sdk.dll"), nullptr);
    char out[16];
    getText(10013, "", out, sizeof out);
    EXPECT_STREQ(out, "");
  }
  FreeLibrary(m);
}

}  // namespace
