// The diagram factory with real diagram modules: binding each module once,
// shared and owned diagrams with their holds, release and unload order.

#include "modules/diagram/core/diagram_factory.h"

#include <gtest/gtest.h>

#include "modules/diagram/core/tests/diagram_module_fixture.h"

namespace qx::test {
namespace {

using FactoryTest = DiagramModules;

struct BindingCase {
  const char* location;
  bool makesDiagram;
  const char* lookedUp;  // the one file name the host is asked for
  int initEntity;        // InitEntity calls of DiagFull
  int uninitEntity;      // UninitEntity calls of DiagFull after the factory goes
};

TEST_F(FactoryTest, BindsEachModuleOnceAndAsksTheHostOnce) {
  const BindingCase cases[] = {
      {"DiagFull.Alpha", true, "DiagFull.dll", 1, 1},
      {"DiagBare.Beta", true, "DiagBare.dll", 0, 0},                // works without the entity exports
      {"DiagNoInstance.Alpha", false, "DiagNoInstance.dll", 0, 0},  // bound, but makes nothing
      {"Missing.Alpha", false, "Missing.dll", 0, 0},                // the host has no such module
      {"Alpha", false, ".dll", 0, 0},                               // no dot: the module with the empty name
      {"DiagFull.Gamma", false, "DiagFull.dll", 1, 1},              // a class the module does not offer
      {"DiagFull.", false, "DiagFull.dll", 1, 1},
  };
  for (const BindingCase& c : cases) {
    SCOPED_TRACE(c.location);
    g_events.clear();
    m_lookups.clear();
    {
      CDiagramFactory factory(Lookup());
      for (int round = 0; round < 2; ++round) {
        int created = 7;
        IDiagram* diagram = factory.CreateDiagram(c.location, FALSE, &created);
        EXPECT_EQ(diagram != nullptr, c.makesDiagram);
        EXPECT_EQ(created, c.makesDiagram ? 1 : 7);  // untouched when nothing was made
        if (diagram) {
          EXPECT_TRUE(factory.ReleaseDiagram(diagram));
        }
      }
      EXPECT_EQ(m_lookups, std::vector<std::string>{c.lookedUp});
      EXPECT_EQ(CountEvents("DiagFull:InitEntity"), c.initEntity);
      EXPECT_EQ(CountEvents("DiagNoInstance:InitEntity"), std::string(c.lookedUp) == "DiagNoInstance.dll");
      EXPECT_EQ(CountEvents("DiagFull:UninitEntity"), 0);
    }
    EXPECT_EQ(CountEvents("DiagFull:UninitEntity"), c.uninitEntity);
  }
}

TEST_F(FactoryTest, SharedInstancesAreOnePerLocationWithAHoldPerRequest) {
  CDiagramFactory factory(Lookup());
  int created = 0;
  IDiagram* first = factory.CreateDiagram("DiagFull.Alpha", TRUE, &created);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(created, 1);
  IDiagram* second = factory.CreateDiagram("DiagFull.Alpha", TRUE, &created);
  EXPECT_EQ(second, first);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(factory.GetHoldCount(first), 2);
  EXPECT_EQ(EventsWith("SetShared"), std::vector<std::string>{"DiagFull:Alpha SetShared 0"});

  // The same class of another module is another diagram.
  IDiagram* other = factory.CreateDiagram("DiagBare.Alpha", TRUE, &created);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, first);
  EXPECT_EQ(created, 1);

  // Owned requests never share.
  IDiagram* ownedA = factory.CreateDiagram("DiagFull.Alpha", FALSE, &created);
  IDiagram* ownedB = factory.CreateDiagram("DiagFull.Alpha", FALSE, &created);
  ASSERT_NE(ownedA, nullptr);
  EXPECT_NE(ownedA, ownedB);
  EXPECT_NE(ownedA, first);
  EXPECT_EQ(factory.GetHoldCount(ownedA), 1);
  EXPECT_EQ(CountEvents("DiagFull:Alpha SetShared 1"), 2);

  // Shared ones are listed first.
  std::vector<IDiagram*> listed;
  EXPECT_EQ(factory.ListDiagrams(&listed), 4);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[2], ownedA);
  EXPECT_EQ(listed[3], ownedB);
}

TEST_F(FactoryTest, ASharedDiagramLivesUntilItsLastHolderReleasesIt) {
  CDiagramFactory factory(Lookup());
  factory.SetDestroyHook([](IDiagram*) { g_events.push_back("hook"); });
  int created = 0;
  IDiagram* shared = factory.CreateDiagram("DiagFull.Alpha", TRUE, &created);
  factory.CreateDiagram("DiagFull.Alpha", TRUE, &created);
  IDiagram* owned = factory.CreateDiagram("DiagFull.Beta", FALSE, &created);
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(owned, nullptr);

  // The last owned diagram going takes no shared diagram with it.
  EXPECT_TRUE(factory.ReleaseDiagram(owned));
  EXPECT_EQ(EventsWith("Beta "),
            (std::vector<std::string>{"DiagFull:Beta SetShared 1", "DiagFull:Beta AttachRegion NULL",
                                      "DiagFull:Beta Destroy"}));
  EXPECT_EQ(CountEvents("DiagFull:Alpha Destroy"), 0);

  // The first holder lets go: still alive for the second.
  EXPECT_TRUE(factory.ReleaseDiagram(shared));
  EXPECT_EQ(CountEvents("DiagFull:Alpha Destroy"), 0);
  EXPECT_EQ(factory.GetHoldCount(shared), 1);

  g_events.clear();
  EXPECT_TRUE(factory.ReleaseDiagram(shared));
  EXPECT_EQ(g_events,
            (std::vector<std::string>{"hook", "DiagFull:Alpha AttachRegion NULL", "DiagFull:Alpha Destroy"}));
  EXPECT_EQ(factory.GetHoldCount(shared), 0);
  EXPECT_FALSE(factory.ReleaseDiagram(shared));  // no hold left to give back

  // A later request makes a new instance.
  created = 0;
  ASSERT_NE(factory.CreateDiagram("DiagFull.Alpha", TRUE, &created), nullptr);
  EXPECT_EQ(created, 1);
}

TEST_F(FactoryTest, ReleaseRefusesWhatTheFactoryDoesNotHold) {
  CDiagramFactory factory(Lookup());
  EXPECT_FALSE(factory.ReleaseDiagram(nullptr));
  int created = 0;
  IDiagram* diagram = factory.CreateDiagram("DiagFull.Alpha", FALSE, &created);
  ASSERT_NE(diagram, nullptr);
  // Forgotten (its Create failed): out of the factory, untouched.
  EXPECT_TRUE(factory.ForgetDiagram(diagram));
  EXPECT_FALSE(factory.ForgetDiagram(diagram));
  EXPECT_EQ(factory.ListDiagrams(nullptr), 0);
  EXPECT_FALSE(factory.ReleaseDiagram(diagram));
  EXPECT_EQ(CountEvents("DiagFull:Alpha Destroy"), 0);
  diagram->Destroy();
}

TEST_F(FactoryTest, UnloadDestroysDiagramsBeforeUninitEntityAndGivesBackItsOwnModuleReference) {
  {
    CDiagramFactory factory(Lookup());
    int created = 0;
    ASSERT_NE(factory.CreateDiagram("DiagFull.Alpha", TRUE, &created), nullptr);
    ASSERT_NE(factory.CreateDiagram("DiagFull.Beta", FALSE, &created), nullptr);
    ASSERT_NE(factory.CreateDiagram("DiagBare.Beta", FALSE, &created), nullptr);
    g_events.clear();
  }
  EXPECT_EQ(g_events, (std::vector<std::string>{"DiagFull:Alpha AttachRegion NULL", "DiagFull:Alpha Destroy",
                                                "DiagFull:Beta AttachRegion NULL", "DiagFull:Beta Destroy",
                                                "DiagBare:Beta AttachRegion NULL", "DiagBare:Beta Destroy",
                                                "DiagFull:UninitEntity"}));
  // The host's reference is still there: the factory freed only its own.
  EXPECT_NE(GetModuleHandleA("DiagFull.dll"), nullptr);
  HMODULE module = m_modules["DiagFull.dll"];
  using SetRecorder = void (*)(void (*)(const char*, void*));
  reinterpret_cast<SetRecorder>(GetProcAddress(module, "SetTestRecorder"))(nullptr);
  FreeLibrary(module);
  m_modules.erase("DiagFull.dll");
  EXPECT_EQ(GetModuleHandleA("DiagFull.dll"), nullptr);
}

}  // namespace
}  // namespace qx::test
