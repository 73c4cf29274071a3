// The layout resolver: layers cached per path, documents loaded by the first
// resolver and emptied by the last, single-diagram layouts.

#include "modules/diagram/layout/layout_resolver.h"

#include <gtest/gtest.h>

#include "libs/test_support/temp_folder.h"
#include "modules/diagram/layout/separator_images.h"
#include "modules/diagram/layout/tests/fake_mirelle.h"
#include "modules/diagram/layout/tests/layout_fixture.h"

namespace qx::test {
namespace {

const std::string kDefaultLayout =
    "<root><Template><Two><DiagramLayout><Node location=\"L\"><Diagram caption=\"A\" "
    "location=\"LayoutDiag.X\"/>"
    "</Node><Node location=\"R\"><Diagram caption=\"B\" location=\"LayoutDiag.Y\"/></Node></DiagramLayout>"
    "</Two></Template>"
    "<default><Public><FenShiChart template=\"Two\"/>"
    "<Broken><DiagramLayout><Node location=\"L\"/></DiagramLayout></Broken></Public>"
    "<SH><FenShiChart><DiagramLayout><Node><Diagram caption=\"S\" location=\"LayoutDiag.Z\"/></Node>"
    "</DiagramLayout></FenShiChart></SH></default>"
    "<SingleDiagram><Tick><DiagramLayout><Node><Diagram caption=\"T\" location=\"LayoutDiag.T\"/></Node>"
    "</DiagramLayout></Tick></SingleDiagram></root>";

// The loader is a plain function without a context argument, so the running test hands it its
// folder through this pointer. It is set in SetUp and cleared in TearDown, and is valid only
// between the two.
TempFolder* g_exeDir = nullptr;
int g_loads = 0;

// Runs when the resolver count goes from none to one, and g_loads counts those runs. The fake
// exists only during this call, while the user's file comes from the folder's path.
void LoadTestDocuments(CLayoutDocuments& documents) {
  ++g_loads;
  FakeMirelle mirelle(kDefaultLayout);
  documents.Load(&mirelle, g_exeDir->Path());
}

class LayoutResolverTest : public LayoutFixture {
 protected:
  // The folder pointer must be in place before a resolver is made, because making the first one
  // calls the loader, which dereferences it at once.
  void SetUp() override {
    LayoutFixture::SetUp();
    g_exeDir = &m_exeDir;
    g_loads = 0;
    SetLayoutDocumentLoader(&LoadTestDocuments);
  }
  void TearDown() override {
    m_resolvers.clear();  // layers go before the factory that made their diagrams
    SetLayoutDocumentLoader(nullptr);
    g_exeDir = nullptr;
    LayoutFixture::TearDown();
  }
  static CodeInfo Code(WORD type, const char* text) {
    CodeInfo code;
    TextToCodeInfo(type, text, code);
    return code;
  }
  // The vector owns the resolver and the caller gets a bare pointer. That pointer survives growth
  // of the vector and removal of other entries, since only the unique_ptr moves, but it dies with
  // its own entry.
  CLayoutResolver* Resolver() {
    m_resolvers.push_back(std::make_unique<CLayoutResolver>(&m_view, m_factory.get(), m_requests.get()));
    return m_resolvers.back().get();
  }

  TempFolder m_exeDir;
  std::vector<std::unique_ptr<CLayoutResolver>> m_resolvers;
};

TEST_F(LayoutResolverTest, LayersAreParsedOncePerPathAndAttachedAgainWhenTakenAgain) {
  CLayoutResolver* resolver = Resolver();
  const CodeInfo stock = Code(0x1101, "600000");
  const CodeInfo other = Code(0x1101, "600036");
  const CodeInfo futures = Code(0x4101, "IF2609");
  // A Shanghai stock resolves to default/SH.
  CDiagramLayer* layer = resolver->GetLayer("FenShiChart", &stock);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->GetName(), "FenShiChart");
  ASSERT_NE(layer->GetRoot()->GetActiveDiagram(), nullptr);
  // Drops the events of the first parse, so the counts below cover only the two cached calls.
  ClearEvents();
  EXPECT_EQ(resolver->GetLayer("FenShiChart", &stock), layer);
  EXPECT_EQ(resolver->GetLayer("FenShiChart", &other), layer);  // another code, the same path
  // The SH layout holds the single diagram S, so two calls give two attachments and two SetParam,
  // and no Create.
  EXPECT_EQ(Events("AttachRegion"),
            (std::vector<std::string>{"S:LayoutDiag.Z AttachRegion", "S:LayoutDiag.Z AttachRegion"}));
  EXPECT_EQ(Events("SetParam").size(), 2u);
  EXPECT_TRUE(Events(" Create").empty());
  // Futures resolve to default/Public, the template's two regions.
  CDiagramLayer* publicLayer = resolver->GetLayer("FenShiChart", &futures);
  ASSERT_NE(publicLayer, nullptr);
  EXPECT_NE(publicLayer, layer);
  // The template has an L and an R node, so the root is split and its second region holds diagram
  // B.
  ASSERT_TRUE(publicLayer->GetRoot()->IsSplit());
  EXPECT_NE(publicLayer->GetRoot()->GetSecond()->GetActiveDiagram(), nullptr);
  EXPECT_EQ(resolver->GetLayer("FenShiChart", &futures), publicLayer);
  // A type without layouts, a missing name, a NULL code and a layout that
  // does not parse give none.
  const CodeInfo none = Code(0x3701, "X");
  EXPECT_EQ(resolver->GetLayer("FenShiChart", &none), nullptr);
  EXPECT_EQ(resolver->GetLayer("Missing", &stock), nullptr);
  EXPECT_EQ(resolver->GetLayer("FenShiChart", nullptr), nullptr);
  EXPECT_EQ(resolver->GetLayer("Broken", &stock), nullptr);
}

TEST_F(LayoutResolverTest, TheFirstResolverLoadsTheDocumentsAndTheLastEmptiesThem) {
  // The user's file has to exist before the first resolver is made, because that is when the
  // documents are read.
  m_exeDir.Write(
      "layout/diagram/DiagramLayout.xml",
      "<root><default><Public><FenShiChart><DiagramLayout><Node><Diagram caption=\"U\" "
      "location=\"LayoutDiag.U\"/></Node></DiagramLayout></FenShiChart></Public></default></root>");
  const CodeInfo stock = Code(0x1301, "900901");  // resolves to default/Public
  Resolver();
  CLayoutResolver* second = Resolver();
  EXPECT_EQ(g_loads, 1);
  EXPECT_EQ(CLayoutResolver::LiveCount(), 2);
  ClearEvents();
  ASSERT_NE(second->GetLayer("FenShiChart", &stock), nullptr);
  // The default document would have given A and B for the same path, so a lone U shows that the
  // user's layout wins.
  EXPECT_EQ(Events(" Create"), (std::vector<std::string>{"U:LayoutDiag.U Create"}));  // the user's layout
  // The user file changes: nothing is read again while a resolver lives.
  m_exeDir.Write("layout/diagram/DiagramLayout.xml", "<root/>");
  // Removes the very resolver that triggered the load. The documents hang on the count of live
  // resolvers, now 1, and not on the one that loaded them.
  m_resolvers.erase(m_resolvers.begin());
  ClearEvents();
  ASSERT_NE(second->GetLayer("FenShiChart", &stock), nullptr);
  EXPECT_EQ(g_loads, 1);
  m_resolvers.clear();
  EXPECT_EQ(CLayoutResolver::LiveCount(), 0);
  EXPECT_FALSE(GetLayoutDocuments().HasDefaultDocument());
  EXPECT_FALSE(GetLayoutDocuments().HasUserDocument());
  // A new first resolver reads the changed file.
  CLayoutResolver* fresh = Resolver();
  EXPECT_EQ(g_loads, 2);
  ClearEvents();
  ASSERT_NE(fresh->GetLayer("FenShiChart", &stock), nullptr);
  // The user's document is now an empty root, so the lookup falls through to default/Public and
  // its template, giving A on the left and B on the right.
  EXPECT_EQ(Events(" Create"), (std::vector<std::string>{"A:LayoutDiag.X Create", "B:LayoutDiag.Y Create"}));
}

TEST_F(LayoutResolverTest, SingleDiagramLayoutsAreTheCallersAndNotKept) {
  CLayoutResolver* resolver = Resolver();
  std::unique_ptr<CDiagramLayer> single = resolver->GetSingleDiagramLayer("Tick", &m_view);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->GetName(), "Tick");
  std::unique_ptr<CDiagramLayer> again = resolver->GetSingleDiagramLayer("Tick", &m_view);
  ASSERT_TRUE(again);
  // Both layers are alive here, so different addresses prove two separate objects and not a reused
  // one.
  EXPECT_NE(single.get(), again.get());
  EXPECT_FALSE(resolver->GetSingleDiagramLayer("Nothing", &m_view));
  ClearEvents();
  single.reset();
  again.reset();
  // Each layer holds the one diagram T. Both are destroyed while the resolver still lives, so it
  // kept no hold on them.
  EXPECT_EQ(Events("Destroy").size(), 2u);
}

}  // namespace
}  // namespace qx::test
