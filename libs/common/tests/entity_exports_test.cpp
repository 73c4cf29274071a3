// The entity exports a module defines with QX_ENTITY_EXPORT, called by name
// as the host does: each passes its body's result on, and gives its own
// failure result when the body throws.

#include <string>

#include <gtest/gtest.h>

#include "libs/interfaces/entity_module.h"
#include "libs/platform/win32.h"
#include "libs/test_support/build_paths.h"

namespace {

using PFN_SetFailing = void (*)(int);

// The fixture loads the module afresh for each test and looks up its exports by name, so the test
// bodies call plain function pointers and link against none of the module's entry points.
class EntityExports : public ::testing::Test {
 protected:
  void SetUp() override {
    m_module = LoadLibraryA((std::string(QX_TESTMOD_DIR) + "/EntityMod.dll").c_str());
    ASSERT_NE(m_module, nullptr) << qx::LastLoadError();
    setFailing = Fn<PFN_SetFailing>("EntitySetFailing");
    init = Fn<PFN_InitEntity>("InitEntity");
    uninit = Fn<PFN_UninitEntity>("UninitEntity");
    frame = Fn<PFN_OnFrameNotify>("OnFrameNotify");
    service = Fn<PFN_GetServiceObject>("GetServiceObject");
    instance = Fn<PFN_GetEntityInstance>("GetEntityInstance");
    menu = Fn<PFN_OnMenuMessage>("OnMenuMessage");
    preTranslate = Fn<PFN_DLLPreTranslateMsg>("DLLPreTranslateMsg");
    // Fn records a missing export only as a non-fatal failure, so that one run names every missing
    // export. This assertion makes it fatal, and GoogleTest then skips the test body, which would
    // otherwise call a null pointer.
    ASSERT_FALSE(HasFailure());
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when the module may never have loaded.
    if (m_module) FreeLibrary(m_module);
  }
  template <class F>
  F Fn(const char* name) {
    auto f = reinterpret_cast<F>(GetProcAddress(m_module, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

  HMODULE m_module = nullptr;
  PFN_SetFailing setFailing = nullptr;
  PFN_InitEntity init = nullptr;
  PFN_UninitEntity uninit = nullptr;
  PFN_OnFrameNotify frame = nullptr;
  PFN_GetServiceObject service = nullptr;
  PFN_GetEntityInstance instance = nullptr;
  PFN_OnMenuMessage menu = nullptr;
  PFN_DLLPreTranslateMsg preTranslate = nullptr;
};

TEST_F(EntityExports, PassTheirBodysResultOn) {
  setFailing(0);
  EXPECT_EQ(init(), ENTITY_DONE);
  EXPECT_EQ(uninit(), ENTITY_DONE);
  EXPECT_EQ(frame(FRAME_NOTIFY_CLOSING), ENTITY_DONE);
  EXPECT_EQ(frame(99), 7);
  EXPECT_NE(service("Any", 0), nullptr);
  // The handle is a made-up number that the test only compares. Getting the same value back shows
  // that the argument and the result both pass through unchanged.
  HWND parent = reinterpret_cast<HWND>(0x1234);
  EXPECT_EQ(instance("Any", parent), parent);
  EXPECT_EQ(menu("Command", "param"), 1);
  MSG taken{};
  taken.message = WM_USER;
  MSG other{};
  // The two messages differ only in their number, so the results 1 and 2 show that the body saw
  // the message it was given.
  other.message = WM_USER + 1;
  EXPECT_EQ(preTranslate(&taken), 1);
  EXPECT_EQ(preTranslate(&other), 2);
}

TEST_F(EntityExports, AThrowingBodyGivesTheExportsFailureResult) {
  setFailing(1);
  EXPECT_EQ(init(), ENTITY_FAILED);
  EXPECT_EQ(uninit(), ENTITY_FAILED);
  EXPECT_EQ(frame(FRAME_NOTIFY_CLOSING), ENTITY_FAILED);
  // Exports that return a pointer report failure as null, while the menu and pre-translate exports
  // below use 0.
  EXPECT_EQ(service("Any", 0), nullptr);
  EXPECT_EQ(instance("Any", reinterpret_cast<HWND>(0x1234)), nullptr);
  EXPECT_EQ(menu("Command", "param"), 0);
  MSG msg{};
  msg.message = WM_USER;
  EXPECT_EQ(preTranslate(&msg), 0);
}

}  // namespace
