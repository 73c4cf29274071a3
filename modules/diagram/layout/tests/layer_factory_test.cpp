// The layer factory: layers embedded under a foreign parent window, their
// parameters, moves, securities and linkage, destruction and unload.

#include "modules/diagram/layout/layer_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "libs/bizdialog/qx_biz_dialog.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/linkage/linkage_param.h"
#include "libs/linkage/tests/counting_param.h"
#include "libs/platform/message.h"
#include "libs/platform/window.h"
#include "libs/platform/wnd.h"

namespace {

using qx::test::CountingParam;

// What the holders of one test saw.
struct HolderLog {
  int made = 0;
  int deleted = 0;
  // OnBizInit appends one entry to each of these four vectors, so the same index in all of them
  // belongs to the same holder.
  std::vector<std::string> layoutNames;
  std::vector<std::string> viewClasses;
  std::vector<IMainWnd*> mainWnds;
  std::vector<IBizOwner*> owners;
  int setCodes = 0;
  std::vector<int> linkageIds;
};

class MainWnd : public IMainWnd {
 public:
  int ExecuteCommand(const char*, const char*, const char*) override { return 0; }
};

// A holder dialog built from a template in code: a child pane, or a pop-up
// without parent.
class TestHolder : public CQXBizDialog, public ILayerHolder {
 public:
  // The style has to match the parent passed to Create later: WS_CHILD needs one, WS_POPUP can do
  // without. The template is a member, so the address given to SetTemplate stays valid while the
  // holder lives.
  TestHolder(HolderLog* log, bool child) : CQXBizDialog(0, nullptr, FALSE), m_pLog(log) {
    m_template.style = (child ? WS_CHILD : WS_POPUP) | WS_VISIBLE;
    m_template.rect = RECT{0, 0, 120, 80};
    SetTemplate(&m_template);
    ++m_pLog->made;
  }
  // The window may already have gone with its parent, and then m_hWnd is null and only the count
  // is left to do.
  ~TestHolder() override {
    if (m_hWnd) DestroyWindow();
    ++m_pLog->deleted;
  }
  IBizWindow* GetBizWindow() override { return this; }
  void SetCode(StockUserInfo*) override { ++m_pLog->setCodes; }
  // The fallback "?" tells a parameter that was never set from one set to an empty string, which
  // the unnamed layer relies on.
  BOOL OnBizInit() override {
    m_pLog->layoutNames.push_back(GetParams()->GetString("LayoutName", "?"));
    m_pLog->viewClasses.push_back(GetParams()->GetString("ViewClassName", "?"));
    m_pLog->mainWnds.push_back(GetMainWnd());
    m_pLog->owners.push_back(GetOwner());
    return CQXBizDialog::OnBizInit();
  }
  // Reads the id and does not release the parameter, so a release counted in the tests comes from
  // outside this method.
  BOOL OnLinkageMsg(ILinkageParam* param) override {
    m_pLog->linkageIds.push_back(param->GetMsgId());
    return TRUE;
  }

 private:
  HolderLog* m_pLog;
  qx::DialogTemplate m_template;
};

class LayerFactoryTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        m_parent.CreateEx(0, nullptr, "parent", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr));
    // The factory calls this for each layer it creates. If Create fails, the local pointer deletes
    // the holder, so it still counts as both made and deleted, and the factory gets an empty
    // pointer.
    m_factory = std::make_unique<CDiagramLayerFactory>(&m_main, [this](HWND parent) {
      auto holder = std::make_unique<TestHolder>(&m_log, parent != nullptr);
      if (!holder->Create(0, parent)) return std::unique_ptr<ILayerHolder>();
      return std::unique_ptr<ILayerHolder>(std::move(holder));
    });
  }
  // The factory goes first, because destroying its holders writes to m_log and may destroy child
  // windows of m_parent. One test destroys the parent itself, hence the check.
  void TearDown() override {
    m_factory.reset();
    if (m_parent.m_hWnd) m_parent.DestroyWindow();
  }
  // The cast holds only for layers made by CDiagramLayerFactory. The result is null once the
  // holder's window is gone, though the layer still exists.
  static HWND WindowOf(IDiagramLayer* layer) {
    return static_cast<CDiagramLayerNode*>(layer)->GetHolder()->GetBizWindow()->GetHWnd();
  }

  MainWnd m_main;
  HolderLog m_log;
  qx::CWnd m_parent;
  std::unique_ptr<CDiagramLayerFactory> m_factory;
};

TEST_F(LayerFactoryTest, LayersAreHolderDialogsUnderTheParentWithTheirLayout) {
  IDiagramLayer* layer = m_factory->CreateLayer(m_parent.m_hWnd, "FenShiChart");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(GetParent(WindowOf(layer)), m_parent.m_hWnd);
  EXPECT_EQ(m_log.layoutNames, (std::vector<std::string>{"FenShiChart"}));
  EXPECT_EQ(m_log.viewClasses, (std::vector<std::string>{"DiagramSingleView"}));
  EXPECT_EQ(m_log.mainWnds, (std::vector<IMainWnd*>{&m_main}));
  EXPECT_EQ(m_log.owners, (std::vector<IBizOwner*>{nullptr}));
  // A NULL name reads as empty; a handle that is no window gives no parent.
  IDiagramLayer* unnamed = m_factory->CreateLayer(reinterpret_cast<HWND>(0x1234), nullptr);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(m_log.layoutNames.back(), "");
  // The maker received a null parent and so built a pop-up instead of a child.
  EXPECT_EQ(GetParent(WindowOf(unnamed)), nullptr);
  EXPECT_EQ(m_factory->GetLayerCount(), 2);
}

TEST_F(LayerFactoryTest, OperationsReachTheDialogWhileItsWindowLives) {
  IDiagramLayer* layer = m_factory->CreateLayer(m_parent.m_hWnd, "TechAnalysis");
  ASSERT_NE(layer, nullptr);
  const RECT to{10, 20, 110, 70};
  layer->MoveWindow(&to);
  RECT window;
  GetWindowRect(WindowOf(layer), &window);
  // 110 - 10 gives the width of 100, and 70 - 20 the height of 50.
  EXPECT_EQ(window.right - window.left, 100);
  EXPECT_EQ(window.bottom - window.top, 50);
  // A null rectangle has to be accepted without a crash; nothing is expected of the window.
  layer->MoveWindow(nullptr);
  layer->SetCode(nullptr);
  EXPECT_EQ(m_log.setCodes, 1);

  // A sent parameter stays the caller's; one with the posted flag is the dialog's.
  auto releases = std::make_shared<int>(0);
  CountingParam sent(releases);
  sent.Stamp(1002, LINKAGE_SENT, "caller");
  layer->SendLinkage(&sent);
  auto* posted = new CountingParam(releases);
  posted->Stamp(1003, LINKAGE_POSTED, "caller");
  layer->SendLinkage(posted);
  EXPECT_EQ(m_log.linkageIds, (std::vector<int>{1002, 1003}));
  // The one release is that of the posted parameter; sent is a local object and is used again
  // below.
  EXPECT_EQ(*releases, 1);

  // The parent goes first: the dialog's window goes with it, and every
  // operation is a no-op until the layer is destroyed.
  m_parent.DestroyWindow();
  EXPECT_EQ(WindowOf(layer), nullptr);
  layer->MoveWindow(&to);
  layer->SetCode(nullptr);
  // The holder's OnLinkageMsg returns TRUE and logs the id, so 0 and an unchanged log show that it
  // was not reached.
  EXPECT_EQ(layer->SendLinkage(&sent), 0);
  EXPECT_EQ(m_log.setCodes, 1);
  EXPECT_EQ(m_log.linkageIds.size(), 2u);
  // The layer outlives its window and still has to be destroyed through the factory.
  EXPECT_TRUE(m_factory->DestroyLayer(layer));
}

TEST_F(LayerFactoryTest, DestroyingTakesOnlyLiveLayersOfThisFactory) {
  IDiagramLayer* layer = m_factory->CreateLayer(m_parent.m_hWnd, "FenShiChart");
  ASSERT_NE(layer, nullptr);
  // Read beforehand, since the layer cannot be asked for its window after DestroyLayer.
  const HWND window = WindowOf(layer);
  EXPECT_TRUE(m_factory->DestroyLayer(layer));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(m_log.deleted, 1);
  // The pointer dangles from here on, so the factory has to turn it down by its address, without
  // reading the object. The address of an int below makes the same demand.
  EXPECT_FALSE(m_factory->DestroyLayer(layer));
  EXPECT_FALSE(m_factory->DestroyLayer(nullptr));
  int notOurs = 0;
  EXPECT_FALSE(m_factory->DestroyLayer(reinterpret_cast<IDiagramLayer*>(&notOurs)));

  // Layers left at unload are destroyed with the factory.
  m_factory->CreateLayer(m_parent.m_hWnd, "A");
  m_factory->CreateLayer(m_parent.m_hWnd, "B");
  m_factory.reset();
  // The layer destroyed above plus A and B make three, and resetting the factory brings the
  // deletions from one to three.
  EXPECT_EQ(m_log.made, 3);
  EXPECT_EQ(m_log.deleted, 3);
}

TEST_F(LayerFactoryTest, AHolderThatCannotBeMadeGivesNoLayer) {
  // Returns what the fixture's maker returns when Create fails: an empty holder, which must not
  // leave an entry in the layer count.
  CDiagramLayerFactory failing(&m_main, [](HWND) { return std::unique_ptr<ILayerHolder>(); });
  EXPECT_EQ(failing.CreateLayer(m_parent.m_hWnd, "FenShiChart"), nullptr);
  EXPECT_EQ(failing.GetLayerCount(), 0);
}

}  // namespace
