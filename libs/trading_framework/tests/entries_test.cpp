// The framework DLL entries against the stand-in DLLs, loaded for real from
// temporary installation folders through the loader of Ambrel.dll or of the
// executable.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "libs/trading_framework/ambrel_entry.h"
#include "libs/trading_framework/debug_entry.h"
#include "libs/trading_framework/nucleo_entry.h"
#include "libs/trading_framework/param_entry.h"
#include "libs/trading_framework/platix_entry.h"
#include "libs/trading_framework/res_entry.h"
#include "libs/trading_framework/system_const.h"
#include "libs/trading_framework/tests/trading_test_support.h"
#include "libs/trading_framework/vcl/application.h"
#include "standins/dlls/trading/standin_probe.h"

namespace {

using qxtest::InstallFolder;

std::string Describe(IInterface* object) {
  std::string text;
  auto probe = qx::QueryIntf<IStandinProbe>(object);
  if (probe) probe->Describe(text);
  return text;
}

class EntriesTest : public qxtest::FrameworkTest {};

TEST_F(EntriesTest, ExportsFoundThroughTheContainersLoader) {
  InstallFolder folder;
  qxtest::CopyFullStandins(folder);
  folder.Enter();
  // The client has loaded its container.
  ASSERT_NE(LoadLibraryA((folder.Path() + "Ambrel.dll").c_str()), nullptr);
  // The container exports a count of its own loader calls. Together with the executable's count it
  // shows which of the two loaders served a lookup.
  auto loaderCalls =
      reinterpret_cast<int (*)()>(qxtest::ExportOf(folder.Path() + "Ambrel.dll", "QxAmbrelLoaderCalls"));
  ASSERT_NE(loaderCalls, nullptr);
  // Both counts are taken before the first lookup, so the checks below compare differences and
  // calls made earlier in the process do not matter.
  const int exeCalls = qxtest::ExeLoaderCalls();
  const int before = loaderCalls();

  qx::IntfRef<ILingvane> language;
  GetLanguageEngine(language);
  ASSERT_TRUE(language);
  std::string caption;
  language->GetText(25, caption);
  EXPECT_EQ(caption, "消息");
  // The handle is compared with the full path in this folder, so a Resource.dll loaded from
  // elsewhere would not pass.
  EXPECT_EQ(ResEntry()->Handle(), GetModuleHandleA((folder.Path() + "Resource.dll").c_str()));

  // The difference of 2 is one loader call for the first lookup and one for this repeat, although
  // the DLL is already loaded by now.
  GetLanguageEngine(language);
  EXPECT_EQ(loaderCalls() - before, 2);  // asked again on every lookup
  EXPECT_EQ(qxtest::ExeLoaderCalls(), exeCalls);
}

TEST_F(EntriesTest, EveryWrapperWithItsExport) {
  InstallFolder folder;
  qxtest::CopyFullStandins(folder);
  folder.Enter();
  ASSERT_NE(LoadLibraryA((folder.Path() + "Ambrel.dll").c_str()), nullptr);

  qx::IntfRef<IParamParser> gui, again, free;
  ParamEntry()->DLLParser("GUI.xml", gui);
  ParamEntry()->DLLParser("GUI.xml", again);
  EXPECT_EQ(Describe(gui.Get()), "DLLParser GUI.xml");
  EXPECT_EQ(gui.Get(), again.Get());  // cached per file
  // Removing reports whether there was a cached parser: true the first time, false once the file
  // is gone from the cache.
  EXPECT_TRUE(ParamEntry()->RemoveDLLParser("GUI.xml", 0));
  EXPECT_FALSE(ParamEntry()->RemoveDLLParser("GUI.xml", 0));
  // The variable gui still holds the removed parser, so the new one cannot reuse its address and
  // the comparison below is reliable.
  ParamEntry()->DLLParser("GUI.xml", again);
  EXPECT_NE(gui.Get(), again.Get());
  ParamEntry()->XMLParser(free);
  EXPECT_EQ(Describe(free.Get()), "XMLParser");

  // Each wrapper is paired with the text its object must give, which is the name of the export.
  // The two names may differ: ServiceCheckIntf is served by DoServiceCheckIntf.
  struct Service {
    void (TAmbrelEntry::*wrapper)(qx::IntfRef<IInterface>&);
    const char* exportName;
  } services[] = {
      {&TAmbrelEntry::RegIntf, "RegIntf"},
      {&TAmbrelEntry::RegMaiDanIntf, "RegMaiDanIntf"},
      {&TAmbrelEntry::RegExtIntf, "RegExtIntf"},
      {&TAmbrelEntry::OpenKeyboard, "OpenKeyboard"},
      {&TAmbrelEntry::DoSiteMngIntf, "DoSiteMngIntf"},
      {&TAmbrelEntry::DoChangeCodesIntf, "DoChangeCodesIntf"},
      {&TAmbrelEntry::StrategyTradeIntf, "StrategyTradeIntf"},
      {&TAmbrelEntry::ServiceCheckIntf, "DoServiceCheckIntf"},
  };
  for (const Service& s : services) {
    // The reference is new in each round, so a wrapper that leaves its argument alone gives an
    // empty text and not the previous object's.
    qx::IntfRef<IInterface> service;
    (AmbrelEntry()->*s.wrapper)(service);
    EXPECT_EQ(Describe(service.Get()), s.exportName);
  }
  // Only the address of marker matters: the call must hand back the very pointer it was given.
  int marker = 0;
  EXPECT_EQ(AmbrelEntry()->LoadAmbrel(&marker), &marker);

  HWND biz = AmbrelEntry()->BizHWND();
  ASSERT_NE(biz, nullptr);
  EXPECT_EQ(Describe(AmbrelEntry()->BizForm()), "BizForm");
  qx::IntfRef<IAmbrel> ambrel;
  AmbrelEntry()->AmbrelIntf(ambrel);
  EXPECT_TRUE(ambrel);

  // The request object is made for the interface and function asked.
  qx::IntfRef<IInterface> item;
  TradingEntry()->ItemByID(IStandinProbe::IID, 3028, item);
  EXPECT_EQ(Describe(item.Get()), "ItemByID 3028");
  EXPECT_TRUE(GetTradingItem(IStandinProbe::IID, 3029, item));
  EXPECT_EQ(Describe(item.Get()), "ItemByID 3029");
  EXPECT_FALSE(GetTradingItem(IAmbrel::IID, 3029, item));  // made, but lacks the interface
  // Before the failed lookup item held the object for 3029, so this shows that a failure clears
  // the output and does not leave the old object in it.
  EXPECT_FALSE(item);
  EXPECT_FALSE(GetTradingItem(IStandinProbe::IID, 0, item));  // no object for function 0
  qx::IntfRef<IInterface> accounts;
  NucleonEntry()->AccountMngIntf(accounts);
  EXPECT_EQ(Describe(accounts.Get()), "AccountMng");

  std::string asked;
  // The source answers in place of a real message box. It records what was asked as caption, text
  // and type, in that order, and gives IDNO.
  qx::SetMessageBoxAnswerSource([&](HWND, const std::string& text, const std::string& caption, UINT type) {
    asked = caption + ":" + text + ":" + std::to_string(type);
    return IDNO;
  });
  EXPECT_EQ(PlatixMessageBox("继续？", "选择", 36, nullptr), IDNO);
  EXPECT_EQ(asked, "选择:继续？:36");
  // The confirmation goes through the same answer source, with the page as its text. IDNO becomes
  // false here, while PlatixMessageBox returns the button's identifier itself.
  EXPECT_FALSE(PlatixEntry()->ProtocolConfirm("/x/risk_cn.htm", nullptr));
  EXPECT_EQ(asked, "协议确认:/x/risk_cn.htm:36");

  DebugTrace("begin process", "3028");
  DebugTrace("End process", "");
  EXPECT_TRUE(DebugEntry()->HasTcpDebugIntf());
  auto getDebug =
      reinterpret_cast<PFN_GetDebugIntf>(qxtest::ExportOf(folder.Path() + "Debug.dll", "GetDebugIntf"));
  // The debug object is fetched straight from the DLL's export and not through the entry, so the
  // text below is what really arrived in the DLL.
  ASSERT_NE(getDebug, nullptr);
  qx::IntfRef<IDebug> debug;
  getDebug(debug.Out());
  // Each trace adds its two arguments with a bar between and a line end after them. An empty
  // second argument keeps the bar, as in "End process|".
  EXPECT_EQ(Describe(debug.Get()), "begin process|3028\nEnd process|\n");
}

TEST_F(EntriesTest, MissingExportsGiveEmptyResults) {
  // The container has only its loader; every other DLL has no exports.
  InstallFolder folder;
  folder.Copy("Ambrel.dll", qxtest::TestModule("trading/loader_only/Ambrel.dll"));
  for (const char* dll : {"Resource.dll", "Param.dll", "Nucleo.dll", "Platix.dll", "Debug.dll"}) {
    folder.Copy(dll, qxtest::TestModule("trading/Bare.dll"));
  }
  folder.Enter();
  ASSERT_NE(LoadLibraryA((folder.Path() + "Ambrel.dll").c_str()), nullptr);

  qx::IntfRef<ILingvane> language = qx::IntfRef<ILingvane>();
  GetLanguageEngine(language);
  EXPECT_FALSE(language);
  EXPECT_NE(ResEntry()->Handle(), nullptr);  // the DLL loaded; the export is missing
  qx::IntfRef<IParamParser> parser;
  ParamEntry()->DLLParser("GUI.xml", parser);
  EXPECT_FALSE(parser);
  ParamEntry()->XMLParser(parser);
  EXPECT_FALSE(parser);
  // The answer is the same as for a file that was never cached, so a caller cannot tell the two
  // apart.
  EXPECT_FALSE(ParamEntry()->RemoveDLLParser("GUI.xml", 0));
  qx::IntfRef<IInterface> service;
  AmbrelEntry()->RegIntf(service);
  EXPECT_FALSE(service);
  AmbrelEntry()->ServiceCheckIntf(service);
  EXPECT_FALSE(service);
  int marker = 0;
  // With the export missing the argument is not handed back; null tells the caller that nothing
  // was called.
  EXPECT_EQ(AmbrelEntry()->LoadAmbrel(&marker), nullptr);
  EXPECT_EQ(AmbrelEntry()->BizHWND(), nullptr);
  EXPECT_EQ(AmbrelEntry()->BizForm(), nullptr);
  qx::IntfRef<IAmbrel> ambrel;
  AmbrelEntry()->AmbrelIntf(ambrel);
  EXPECT_FALSE(ambrel);
  EXPECT_FALSE(GetTradingItem(IStandinProbe::IID, 3028, service));
  NucleonEntry()->AccountMngIntf(service);
  EXPECT_FALSE(service);
  // No button has the identifier -1, so callers can tell a box that was never shown from an
  // answer.
  EXPECT_EQ(PlatixMessageBox("text", "caption", 64, nullptr), -1);
  EXPECT_FALSE(PlatixEntry()->ProtocolConfirm("page", nullptr));
  // The trace has no result to check; the call passes by returning normally when there is no debug
  // object to write to.
  DebugTrace("nothing", "happens");
  EXPECT_FALSE(DebugEntry()->HasDebugIntf());
  EXPECT_FALSE(DebugEntry()->HasTcpDebugIntf());
}

TEST_F(EntriesTest, WithoutTheContainerTheExecutablesLoaderAnswers) {
  InstallFolder folder;
  qxtest::CopyFullStandins(folder);
  // The container is deleted from the folder before entering it, so it can neither be found loaded
  // nor be loaded later.
  std::filesystem::remove(folder.Path() + "Ambrel.dll");
  folder.Enter();
  const int before = qxtest::ExeLoaderCalls();
  // A null name asks for the module of the running executable, which is the fallback when no
  // container is loaded.
  EXPECT_EQ(PlatixEntry()->GetLoaderModule(), GetModuleHandleA(nullptr));
  qx::SetMessageBoxAnswerSource([](HWND, const std::string&, const std::string&, UINT) { return IDYES; });
  EXPECT_EQ(PlatixMessageBox("ok?", "", 36, nullptr), IDYES);
  // The count rises by one over both calls above, so choosing the loader module is not itself
  // counted; the one call belongs to the message box.
  EXPECT_EQ(qxtest::ExeLoaderCalls(), before + 1);
  // Ambrel.dll itself is missing: its wrappers are empty.
  EXPECT_EQ(AmbrelEntry()->BizHWND(), nullptr);
}

TEST_F(EntriesTest, ContainerNotLoadedIsNeverLoadedByTheLookup) {
  InstallFolder folder;
  qxtest::CopyFullStandins(folder);
  folder.Enter();
  const std::string ambrel = folder.Path() + "Ambrel.dll";
  // Ambrel.dll lies in the folder but is not loaded, so the executable is chosen. The next check
  // shows that asking did not load it.
  EXPECT_EQ(PlatixEntry()->GetLoaderModule(), GetModuleHandleA(nullptr));
  EXPECT_EQ(GetModuleHandleA(ambrel.c_str()), nullptr);
  // Through the executable's loader the container itself may be reached.
  EXPECT_NE(AmbrelEntry()->BizHWND(), nullptr);
  EXPECT_NE(GetModuleHandleA(ambrel.c_str()), nullptr);
  // The wrapper call has loaded the container, and the same question now gives another module. The
  // choice is therefore made afresh and not remembered from the first answer.
  EXPECT_EQ(PlatixEntry()->GetLoaderModule(), GetModuleHandleA(ambrel.c_str()));
}

TEST_F(EntriesTest, ContainerWithoutLoaderKeepsTheLastHandle) {
  InstallFolder folder;
  qxtest::CopyFullStandins(folder);
  // This copy replaces the full container with one that has no loader export.
  folder.Copy("Ambrel.dll", qxtest::TestModule("trading/no_loader/Ambrel.dll"));
  folder.Enter();
  ASSERT_NE(LoadLibraryA((folder.Path() + "Ambrel.dll").c_str()), nullptr);
  // No loader at all: the first lookup fails, and nothing is loaded.
  EXPECT_EQ(PlatixMessageBox("text", "caption", 64, nullptr), -1);
  // Platix.dll is in the folder, and the executable's loader could have loaded it. The null handle
  // shows that a loaded container without a loader does not lead to that fallback.
  EXPECT_EQ(PlatixEntry()->Handle(), nullptr);
  EXPECT_EQ(GetModuleHandleA((folder.Path() + "Platix.dll").c_str()), nullptr);
}

TEST_F(EntriesTest, EmptyFolderAndNoApplication) {
  InstallFolder folder;
  folder.Enter();
  EXPECT_EQ(PlatixMessageBox("text", "caption", 64, nullptr), -1);
  // Even without an application object the wrappers must give their empty results and not reach
  // through a null pointer.
  qx::vcl::SetApplication(nullptr);
  EXPECT_EQ(PlatixMessageBox("text", "caption", 64, nullptr), -1);
  qx::IntfRef<ILingvane> language;
  GetLanguageEngine(language);
  EXPECT_FALSE(language);
}

TEST_F(EntriesTest, AmbrelIntfIsEmptyForAWindowOfNoControl) {
  InstallFolder folder;
  qxtest::CopyFullStandins(folder);
  folder.Enter();
  const std::string ambrel = folder.Path() + "Ambrel.dll";
  ASSERT_NE(LoadLibraryA(ambrel.c_str()), nullptr);
  auto setWindow = reinterpret_cast<void (*)(HWND)>(qxtest::ExportOf(ambrel, "QxAmbrelSetBizWindow"));
  ASSERT_NE(setWindow, nullptr);

  qx::vcl::TForm plainForm(nullptr);  // a control of this module, without IAmbrel
  HWND plain = qxtest::CreatePlainWindow();
  ASSERT_NE(plain, nullptr);
  // The two windows fail at different steps: the plain one has no control behind it, while the
  // form is found as a control but does not answer for IAmbrel.
  for (HWND window : {plain, plainForm.Handle()}) {
    setWindow(window);
    qx::IntfRef<IAmbrel> intf;
    AmbrelEntry()->AmbrelIntf(intf);
    EXPECT_FALSE(intf);
  }
  // The last round left the form's window set, so the form itself must come back. The cast makes
  // both sides IInterface pointers to the same object.
  EXPECT_EQ(AmbrelEntry()->BizForm(), static_cast<IInterface*>(&plainForm));
  // The DLL is told to drop the window before the plain one is destroyed and the form goes out of
  // scope, so it does not keep a dead handle.
  setWindow(nullptr);
  DestroyWindow(plain);
}

TEST_F(EntriesTest, DebugTraceForgetsAFreedEntry) {
  InstallFolder folder;
  qxtest::CopyFullStandins(folder);
  folder.Enter();
  ASSERT_NE(LoadLibraryA((folder.Path() + "Ambrel.dll").c_str()), nullptr);
  DebugTrace("one", "");
  // Frees the debug entry alone, whereas FreeAllSingletons further down frees the others as well.
  // A trace after either one must make its entry again.
  FreeSingleton(TDebugEntry::Class());
  DebugTrace("two", "");  // a new entry, not the freed one (ASan watches)
  FreeAllSingletons();
  DebugTrace("three", "");
  auto getDebug =
      reinterpret_cast<PFN_GetDebugIntf>(qxtest::ExportOf(folder.Path() + "Debug.dll", "GetDebugIntf"));
  qx::IntfRef<IDebug> debug;
  getDebug(debug.Out());
  // All three lines are in one text, so freeing the entries did not reset the debug object inside
  // the DLL.
  EXPECT_EQ(Describe(debug.Get()), "one|\ntwo|\nthree|\n");
}

}  // namespace
