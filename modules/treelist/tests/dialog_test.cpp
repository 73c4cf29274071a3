// The dialog driven as a user drives it: its buttons clicked, Enter and Esc
// pressed and the About box opened from the system menu by injected input,
// while it runs its modal loop on a UI thread of its own.

#include "modules/treelist/parvex_dlg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "libs/platform/controls/button.h"
#include "libs/platform/gdi/objects.h"
#include "libs/platform/gdi/window_surface.h"
#include "libs/platform/hotkey.h"
#include "libs/platform/icon.h"
#include "libs/platform/input.h"
#include "libs/platform/keys.h"
#include "libs/platform/module.h"
#include "libs/platform/msgbox.h"
#include "modules/treelist/parvex_resource.h"
#include "modules/treelist/tests/parvex_test_support.h"

namespace qx {
namespace {

using test::CRecordedBoxes;
using test::ReadText;
using test::TempFolder;

constexpr DWORD kBound = 10000;  // ms, every wait of these tests

// An owned event handle.
class CEvent {
 public:
  explicit CEvent(BOOL manualReset = FALSE) : m_handle(CreateEventA(nullptr, manualReset, FALSE, nullptr)) {}
  HANDLE Get() const { return m_handle.Get(); }

 private:
  UniqueHandle m_handle;
};

// The dialog's owner on the UI thread: tells when the dialog's modal loop
// runs out of messages.
class CIdleOwner : public CWnd {
 public:
  explicit CIdleOwner(HANDLE idle) : m_idle(idle) {}

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_ENTERIDLE && wParam == MSGF_DIALOGBOX) SetEvent(m_idle);
    return CWnd::WindowProc(message, wParam, lParam);
  }

 private:
  HANDLE m_idle;  // borrowed from the test
};

// The dialog, telling when the About box it owns runs out of messages and
// whether the dialog was enabled then.
class CTestParvexDlg : public CParvexDlg {
 public:
  CTestParvexDlg(std::string folder, CWnd* parent, HANDLE aboutIdle)
      : CParvexDlg(std::move(folder), parent), m_aboutIdle(aboutIdle) {}

  std::atomic<HWND> m_about{nullptr};
  std::atomic<bool> m_enabledWhileAbout{true};

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_ENTERIDLE && wParam == MSGF_DIALOGBOX) {
      m_about = reinterpret_cast<HWND>(lParam);
      m_enabledWhileAbout = ::IsWindowEnabled(m_hWnd) != FALSE;
      SetEvent(m_aboutIdle);
    }
    return CParvexDlg::WindowProc(message, wParam, lParam);
  }

 private:
  HANDLE m_aboutIdle;  // borrowed from the test
};

// Runs the dialog on the folder on a UI thread; the test drives it meanwhile.
class DialogRun {
 public:
  explicit DialogRun(const std::string& folder) : m_owner(m_mainIdle.Get()) {
    m_ui = std::thread([this, folder] {
      m_owner.CreateEx(0, nullptr, "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
      CTestParvexDlg dialog(folder, &m_owner, m_aboutIdle.Get());
      m_dialog = &dialog;
      m_result = dialog.DoModal();
      m_dialog = nullptr;
      m_owner.DestroyWindow();
      SetEvent(m_ended.Get());
    });
  }
  ~DialogRun() {
    if (WaitForSingleObject(m_ended.Get(), kBound) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the dialog did not end";
      PostMessageA(m_hwnd, WM_COMMAND, IDCANCEL, 0);
    }
    m_ui.join();
  }

  // Waits until the dialog's loop is idle; its window.
  HWND WaitIdle() {
    EXPECT_EQ(WaitForSingleObject(m_mainIdle.Get(), kBound), WAIT_OBJECT_0);
    if (m_dialog) m_hwnd = m_dialog.load()->m_hWnd;
    return m_hwnd;
  }
  // Forgets an idle loop seen before.
  void ResetIdle() { ResetEvent(m_mainIdle.Get()); }
  bool WaitAboutIdle() { return WaitForSingleObject(m_aboutIdle.Get(), kBound) == WAIT_OBJECT_0; }
  // Waits until DoModal returned; its result.
  INT_PTR WaitEnded() {
    EXPECT_EQ(WaitForSingleObject(m_ended.Get(), kBound), WAIT_OBJECT_0);
    return m_result;
  }
  CTestParvexDlg* Dialog() const { return m_dialog; }

 private:
  CEvent m_mainIdle;
  CEvent m_aboutIdle;
  CEvent m_ended{TRUE};
  CIdleOwner m_owner;
  std::atomic<CTestParvexDlg*> m_dialog{nullptr};
  HWND m_hwnd = nullptr;
  INT_PTR m_result = 0;
  std::thread m_ui;
};

void Click(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  ASSERT_NE(button, nullptr) << id;
  ClickWindow(button, 4, 4);
}

TEST(ParvexDialog, ButtonsRunTheActionsAndEnterDoesNothing) {
  TempFolder folder;
  test::CopyCase("tree/full", folder);
  folder.Write("SysGuide.xml", "<Item name=\"最新年度\" value=\"\" />\r\n");
  CRecordedBoxes boxes;
  DialogRun run(folder.Path());
  HWND dialog = run.WaitIdle();
  ASSERT_NE(dialog, nullptr);

  PressKey(VK_RETURN);  // the focus is on button 1 ("确定")
  Click(dialog, IDC_BUTTON1);
  Click(dialog, IDC_BUTTON2);
  Click(dialog, IDC_BUTTON3);  // no client in the folder
  PressKey(VK_ESCAPE);
  EXPECT_EQ(run.WaitEnded(), IDCANCEL);

  EXPECT_EQ(ReadText(folder / test::kTreeDocumentOnDisk), test::CaseFile("tree/full/expected.xml"));
  EXPECT_EQ(ReadText(folder / "SysGuide2.txt"), "<Item name=\"2008\" value=\"\" />\n");
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].owner, dialog);
  EXPECT_EQ(shown[0].text, "程序运行错误");
  EXPECT_EQ(shown[0].caption, "Parvex");
  EXPECT_EQ(shown[0].type, MB_OK);
}

TEST(ParvexDialog, FailuresAreShownAndButtonTwoCloses) {
  TempFolder folder;  // no files at all
  CRecordedBoxes boxes;
  DialogRun run(folder.Path());
  HWND dialog = run.WaitIdle();
  ASSERT_NE(dialog, nullptr);
  Click(dialog, IDC_BUTTON1);
  Click(dialog, IDC_BUTTON2);
  Click(dialog, IDCANCEL);
  EXPECT_EQ(run.WaitEnded(), IDCANCEL);
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "找不到文件 宏观行业.xml");
  EXPECT_EQ(shown[1].text, "找不到文件 SysGuide.xml");
  EXPECT_TRUE(test::Listing(folder.Path()).empty());
}

TEST(ParvexDialog, SystemMenuOpensTheAboutBoxWhileTheDialogIsDisabled) {
  TempFolder folder;
  DialogRun run(folder.Path());
  HWND dialog = run.WaitIdle();
  ASSERT_NE(dialog, nullptr);

  PressKey(VK_SPACE, MOD_ALT);  // the system menu
  PressKey('A');                // its "关于 Parvex(&A)..." entry
  ASSERT_TRUE(run.WaitAboutIdle());
  HWND about = run.Dialog()->m_about;
  std::string caption(64, '\0');
  caption.resize(GetWindowTextA(about, caption.data(), static_cast<int>(caption.size())));
  EXPECT_EQ(caption, "关于 Parvex");
  EXPECT_FALSE(run.Dialog()->m_enabledWhileAbout);
  DisplayList list;
  HBITMAP shot = RenderWindow(about, &list);
  ASSERT_NE(shot, nullptr);
  DeleteObject(shot);
  EXPECT_NE(list.FindText("Parvex 1.0 版"), nullptr);
  EXPECT_FALSE(list.OfKind(DrawKind::Blit).empty()) << "the icon";
  EXPECT_TRUE(SaveWindowPng(about, "parvex_about.png"));

  // The dialog's own loop waits inside the About box's until it closes.
  run.ResetIdle();
  PressKey(VK_RETURN);  // closes the About box only
  EXPECT_EQ(run.WaitIdle(), dialog);
  EXPECT_TRUE(IsWindowEnabled(dialog));
  PressKey(VK_ESCAPE);
  EXPECT_EQ(run.WaitEnded(), IDCANCEL);
}

TEST(ParvexDialog, Snapshot) {
  TempFolder folder;
  DialogRun run(folder.Path());
  HWND dialog = run.WaitIdle();
  ASSERT_NE(dialog, nullptr);
  std::string caption(64, '\0');
  caption.resize(GetWindowTextA(dialog, caption.data(), static_cast<int>(caption.size())));
  EXPECT_EQ(caption, "Parvex");
  DisplayList list;
  HBITMAP shot = RenderWindow(dialog, &list);
  ASSERT_NE(shot, nullptr);
  DeleteObject(shot);
  for (const char* text : {"确定", "取消", "Button1", "Button2", "Button3"}) {
    const DrawItem* drawn = list.FindText(text);
    ASSERT_NE(drawn, nullptr) << text;
    EXPECT_EQ(drawn->face, "宋体") << text;
  }
  EXPECT_EQ(SendMessageA(dialog, WM_QUERYDRAGICON, 0, 0),
            reinterpret_cast<LRESULT>(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME))));
  // Written beside the test program, for a person to look at.
  ASSERT_TRUE(SaveWindowPng(dialog, "parvex_dialog.png"));
  EXPECT_EQ(ReadText("parvex_dialog.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  PressKey(VK_ESCAPE);
  EXPECT_EQ(run.WaitEnded(), IDCANCEL);
}

}  // namespace
}  // namespace qx
