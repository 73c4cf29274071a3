// The singleton registry: get-or-create, unregister, free all, re-entrant
// construction, failing construction and requests from two threads.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/trading_framework/singleton.h"
#include "libs/trading_framework/tests/trading_test_support.h"

namespace {

// The log is a function-local static, so it exists from the first push, however early a
// constructor runs. The vector has no lock of its own.
std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

class TAlpha : public TSingleton {
  QX_SINGLETON_CLASS(TAlpha)

 public:
  TAlpha() { Log().push_back("create TAlpha"); }
  ~TAlpha() override { Log().push_back("free TAlpha"); }
  void InitInstance() override {
    // In a TBeta this inherited method still looks up TAlpha's entry, because Class() is bound
    // here to TAlpha's static. A TBeta therefore logs "(other)".
    ++inits;
    // Reachable through the registry while it initialises.
    Log().push_back(GetSingleton(Class()) == this ? "init TAlpha (registered)" : "init TAlpha (other)");
  }
  int inits = 0;
};

class TBeta : public TAlpha {
  QX_SINGLETON_CLASS(TBeta)

 public:
  TBeta() { Log().push_back("create TBeta"); }
  ~TBeta() override { Log().push_back("free TBeta"); }
};

// Asks for another singleton while it is being made.
class TNeedsAlpha : public TSingleton {
  QX_SINGLETON_CLASS(TNeedsAlpha)

 public:
  TNeedsAlpha() : alpha(SingletonOf<TAlpha>()) { Log().push_back("create TNeedsAlpha"); }
  ~TNeedsAlpha() override { Log().push_back("free TNeedsAlpha"); }
  TAlpha* alpha;
};

class TFailing : public TSingleton {
  QX_SINGLETON_CLASS(TFailing)

 public:
  // The throw comes before the object is complete, so no destructor runs and there is no instance
  // to register.
  TFailing() { throw qx::vcl::Exception("cannot be made"); }
};

// A different class registered under TAlpha's name, in other case.
class TALPHA_Impostor : public TSingleton {
 public:
  // Written out by hand instead of through the macro, since the registered name must differ from
  // the C++ class name and match TAlpha's apart from case.
  static const TSingletonClass& Class() {
    static const TSingletonClass c{"TALPHA", []() -> TSingleton* { return new TALPHA_Impostor; }};
    return c;
  }
};

// Frees another singleton when it goes.
class TFreesAlpha : public TSingleton {
  QX_SINGLETON_CLASS(TFreesAlpha)

 public:
  ~TFreesAlpha() override { FreeSingleton(TAlpha::Class()); }
};

class SingletonTest : public qxtest::FrameworkTest {
 protected:
  void SetUp() override {
    // Freeing comes before the clear because destructors write to the log; the other order would
    // leave "free" entries for the next test.
    FreeAllSingletons();
    Log().clear();
  }
};

TEST_F(SingletonTest, SameInstanceAndOneInitPerClass) {
  TAlpha* a = SingletonOf<TAlpha>();
  EXPECT_EQ(SingletonOf<TAlpha>(), a);
  EXPECT_EQ(a->inits, 1);
  TBeta* b = SingletonOf<TBeta>();
  EXPECT_NE(static_cast<TAlpha*>(b), a);
  // TBeta's part of the log starts with "create TAlpha" because the base constructor runs first.
  EXPECT_EQ(Log(), (std::vector<std::string>{"create TAlpha", "init TAlpha (registered)", "create TAlpha",
                                             "create TBeta", "init TAlpha (other)"}));
}

TEST_F(SingletonTest, UnregisterFreesAndTheNextRequestMakesAFreshOne) {
  FreeSingleton(TAlpha::Class());  // nothing registered: nothing happens
  EXPECT_TRUE(Log().empty());
  TAlpha* first = SingletonOf<TAlpha>();
  // The 7 marks the old object. Comparing addresses would prove nothing, as the new instance may
  // be given the same memory.
  first->inits = 7;
  FreeSingleton(TAlpha::Class());
  EXPECT_EQ(Log().back(), "free TAlpha");
  TAlpha* second = SingletonOf<TAlpha>();
  EXPECT_EQ(second->inits, 1);
}

TEST_F(SingletonTest, FreeAllGoesNewestFirstAndMayRunTwice) {
  SingletonOf<TAlpha>();
  SingletonOf<TNeedsAlpha>();
  SingletonOf<TBeta>();
  Log().clear();
  FreeAllSingletons();
  // Three objects give four entries: TBeta's destructor logs, then its base's. TNeedsAlpha goes
  // before the TAlpha it points to.
  EXPECT_EQ(Log(),
            (std::vector<std::string>{"free TBeta", "free TAlpha", "free TNeedsAlpha", "free TAlpha"}));
  FreeAllSingletons();
  EXPECT_EQ(Log().size(), 4u);
  // A request afterwards starts a new registry.
  EXPECT_NE(SingletonOf<TAlpha>(), nullptr);
}

TEST_F(SingletonTest, ConstructorMayAskForAnotherSingleton) {
  TNeedsAlpha* needs = SingletonOf<TNeedsAlpha>();
  EXPECT_EQ(needs->alpha, SingletonOf<TAlpha>());
  // The member initialiser runs before the constructor body, so TAlpha is logged ahead of
  // TNeedsAlpha.
  EXPECT_EQ(Log().front(), "create TAlpha");
}

TEST_F(SingletonTest, FailingConstructorLeavesTheRegistryUnchanged) {
  TAlpha* a = SingletonOf<TAlpha>();
  EXPECT_THROW(SingletonOf<TFailing>(), qx::vcl::Exception);
  // The second attempt must fail in the same way; an entry left by the first would make it return
  // something instead of throwing.
  EXPECT_THROW(SingletonOf<TFailing>(), qx::vcl::Exception);
  // The lock was released: another thread gets through.
  TAlpha* fromThread = nullptr;
  std::thread([&] { fromThread = SingletonOf<TAlpha>(); }).join();
  EXPECT_EQ(fromThread, a);
}

TEST_F(SingletonTest, NamesIgnoreCaseAndTheCheckedCastRefusesAnImpostor) {
  SingletonOf<TAlpha>();
  // The lookup finds TAlpha's entry under "TALPHA", and the cast to the requested type then
  // throws.
  EXPECT_THROW(SingletonOf<TALPHA_Impostor>(), qx::vcl::EInvalidCast);
}

TEST_F(SingletonTest, DestructorMayFreeAnotherSingleton) {
  SingletonOf<TAlpha>();
  SingletonOf<TFreesAlpha>();
  // TFreesAlpha's destructor calls FreeSingleton again while this call is still running.
  FreeSingleton(TFreesAlpha::Class());
  EXPECT_EQ(Log().back(), "free TAlpha");
  SingletonOf<TAlpha>();
  SingletonOf<TFreesAlpha>();
  Log().clear();
  FreeAllSingletons();  // TAlpha goes while TFreesAlpha is being freed, once
  EXPECT_EQ(Log(), std::vector<std::string>{"free TAlpha"});
}

TEST_F(SingletonTest, TwoThreadsGetOneInstance) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<TBeta*> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread counts itself in and spins until all eight have arrived, so the requests
      // overlap.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      // Each thread writes its own element, so the vector needs no lock; it is read after the
      // joins.
      got[static_cast<size_t>(i)] = SingletonOf<TBeta>();
    });
  }
  for (auto& t : threads) t.join();
  for (TBeta* b : got) EXPECT_EQ(b, got[0]);
  EXPECT_EQ(got[0]->inits, 1);
}

TEST(SingletonListTest, ListOperationsAtTheirEdges) {
  TSingletonList list;
  EXPECT_EQ(list.Find(nullptr), nullptr);
  EXPECT_EQ(list.GetItem(-1), nullptr);
  EXPECT_EQ(list.GetItem(0), nullptr);
  list.Delete(3);
  list.Remove(&TAlpha::Class());
  EXPECT_EQ(list.Add(new TSingleton, "TZeta"), 0);
  // Index 0 again: the new entry goes in front of TZeta, which moves to 1.
  EXPECT_EQ(list.Add(new TSingleton, "tAlpha"), 0);
  EXPECT_EQ(list.Find(&TAlpha::Class()), list.GetItem(0));
  list.RemoveByName("TALPHA");
  EXPECT_EQ(list.Count(), 1);
}

}  // namespace
