// The dev build's lock-order and thread checks: an order that could
// deadlock, or a call off an object's thread, ends the process at once with
// the names involved; orders and calls that keep the rules pass.

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "libs/platform/kernel_object.h"
#include "libs/platform/sync.h"
#include "libs/platform/thread_checker.h"

#ifndef NDEBUG

namespace {

TEST(LockOrder, RankedSectionsInOrderPass) {
  qx::CriticalSection outer(10, "outer");
  qx::CriticalSection inner(20, "inner");
  qx::CriticalSection unranked;
  {
    qx::CsLock a(outer);
    qx::CsLock again(outer);  // re-entry of a held section is no order
    qx::CsLock b(inner);
    qx::CsLock c(unranked);  // unranked sections are not checked
  }
  // Everything left: the reverse order on its own is fine now.
  { qx::CsLock b(inner); }
  qx::CsLock a(outer);
  // A try never waits, so it may go against the order.
  EXPECT_TRUE(inner.TryEnter());
  inner.Leave();
}

TEST(LockOrder, EachThreadKeepsItsOwnHeldSections) {
  qx::CriticalSection outer(10, "outer");
  qx::CriticalSection inner(20, "inner");
  qx::CsLock b(inner);
  // Another thread may take outer while this one holds inner: the sections
  // held are counted per thread.
  std::thread other([&outer] { qx::CsLock a(outer); });
  other.join();
  SUCCEED();
}

using LockOrderDeathTest = ::testing::Test;

TEST_F(LockOrderDeathTest, OutOfOrderEntryAbortsNamingBoth) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto wrongOrder = [] {
    qx::CriticalSection outer(10, "outer");
    qx::CriticalSection inner(20, "inner");
    qx::CsLock b(inner);
    qx::CsLock a(outer);
  };
  EXPECT_DEATH(wrongOrder(), "lock order: outer \\(rank 10\\) entered while inner \\(rank 20\\) is held");
  auto sameRank = [] {
    qx::CriticalSection one(5, "one");
    qx::CriticalSection two(5, "two");
    qx::CsLock a(one);
    qx::CsLock b(two);
  };
  EXPECT_DEATH(sameRank(), "lock order: two \\(rank 5\\) entered while one \\(rank 5\\) is held");
  // Through the Win32 calls on the section's structure too.
  auto native = [] {
    qx::CriticalSection outer(1, "outer");
    qx::CriticalSection inner(2, "inner");
    EnterCriticalSection(inner.Native());
    EnterCriticalSection(outer.Native());
  };
  EXPECT_DEATH(native(), "lock order: outer");
}

// Waiters are woken once the kernel lock is released: a wake-up asked for
// without the lock could be given late or never.
TEST(LockOrder, AWakeUpAskedForWithoutTheKernelLockEndsTheProcess) {
  class Signal : public qx::KernelObject {
   public:
    bool IsSignaled(DWORD) const override { return false; }
  };
  Signal held;
  {
    std::lock_guard<qx::KernelMutex> lock(qx::KernelLock());
    held.WakeWaiters();
  }
  auto unlocked = [] {
    Signal loose;
    loose.WakeWaiters();
  };
  EXPECT_DEATH(unlocked(), "kernel lock: a wake-up asked for without holding the lock");
}

class Owned {
 public:
  int Touch() {
    QX_CHECK_THREAD(m_thread);
    return ++m_calls;
  }
  void HandOver() { m_thread.Detach(); }

 private:
  qx::ThreadChecker m_thread;
  int m_calls = 0;
};

TEST(ThreadChecker, OwnerThreadAndHandOverPass) {
  Owned owned;
  EXPECT_EQ(owned.Touch(), 1);
  owned.HandOver();
  std::thread other([&owned] { EXPECT_EQ(owned.Touch(), 2); });
  other.join();
}

using ThreadCheckerDeathTest = ::testing::Test;

TEST_F(ThreadCheckerDeathTest, CallFromAnotherThreadAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto offThread = [] {
    Owned owned;
    std::thread other([&owned] { owned.Touch(); });
    other.join();
  };
  EXPECT_DEATH(offThread(), "thread check: m_thread called off its thread at .*lock_order_test.cpp");
}

}  // namespace

#endif
