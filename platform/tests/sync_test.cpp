/*
 * Checks events, semaphores, mutexes, critical sections and interlocked operations, together with
 * the owning wrappers UniqueHandle, CriticalSection and CsLock. Waits with a zero time-out probe a
 * state without blocking, while longer ones meet a signal from a second thread. Threads are joined
 * before their results are judged and before the handles they use are closed. Results are shared
 * through atomics, or through a plain variable read only after the join.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "platform/unique_handle.h"

namespace {

// One row of the event table: how the event is created, then what two waits in a row must return.
struct WaitCase {
  const char* name;
  BOOL manual;
  BOOL initial;
  DWORD timeout;
  DWORD expectFirst;
  DWORD expectSecond;  // a second wait right after the first
};

TEST(Sync, EventWaitsTable) {
  const WaitCase cases[] = {
      {"auto signaled", FALSE, TRUE, 0, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"manual signaled", TRUE, TRUE, 0, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {"auto unsignaled", FALSE, FALSE, 20, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"manual unsignaled", TRUE, FALSE, 0, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE e = CreateEventA(nullptr, c.manual, c.initial, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, c.timeout), c.expectFirst);
    // This wait tells the two kinds apart: an auto-reset event was consumed by the first wait and
    // times out, while a manual-reset one is still signaled.
    EXPECT_EQ(WaitForSingleObject(e, 0), c.expectSecond);
    EXPECT_TRUE(CloseHandle(e));
  }
}

TEST(Sync, TimedOutWaitTakesAboutItsTime) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD start = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(e, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  // The bound is 45 rather than 50 to allow for coarse ticks. The unsigned subtraction stays right
  // even if the tick count wraps between the two readings.
  EXPECT_GE(GetTickCount() - start, 45u);
  CloseHandle(e);
}

TEST(Sync, SetFromAnotherThreadWakesWaiter) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Either order works: if SetEvent runs before the wait begins, the event stays signaled until
  // that wait consumes it.
  std::thread t([e] { SetEvent(e); });
  EXPECT_EQ(WaitForSingleObject(e, 5000), WAIT_OBJECT_0);
  t.join();
  CloseHandle(e);
}

TEST(Sync, AutoResetWakesExactlyOneWaiter) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Counts the threads that have started, so that the event is set only after all four have
  // reported in.
  HANDLE ready = CreateSemaphoreA(nullptr, 0, 10, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // This comes just before the wait, so a thread may not be waiting yet when the event is set.
      // The result is still one wake-up, because the signal stays until one wait takes it.
      ReleaseSemaphore(ready, 1, nullptr);
      // The time-out is what ends the three threads that do not get the signal; with an infinite
      // wait the joins below would hang.
      if (WaitForSingleObject(e, 300) == WAIT_OBJECT_0) woken++;
    });
  }
  // Each wait takes one count from the semaphore, so four successes mean four releases.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
  SetEvent(e);
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken.load(), 1);
  CloseHandle(e);
  CloseHandle(ready);
}

TEST(Sync, ManualResetWakesAllWaiters) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (WaitForSingleObject(e, 5000) == WAIT_OBJECT_0) woken++;
    });
  }
  // No start-up count is needed here: a manual-reset event stays signaled, so a thread that
  // arrives late passes as well.
  SetEvent(e);
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken.load(), 4);
  CloseHandle(e);
}

TEST(Sync, WaitForMultipleAnyAndAll) {
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE b = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE both[] = {a, b};
  // Only b, at index 1, is signaled, so the result is WAIT_OBJECT_0 + 1.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), static_cast<DWORD>(WAIT_TIMEOUT));
  std::thread t([a] { SetEvent(a); });
  // b is already signaled, so the wait-all completes as soon as the other thread sets a.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 5000), WAIT_OBJECT_0);
  t.join();
  // With both signaled, "any" reports the lowest index.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Sync, WaitAllOnAutoResetEventsConsumesBothAtOnce) {
  HANDLE a = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE b = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE both[] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // The failed wait-all must not have consumed a.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  // The single wait above consumed a, so both events have to be set for the wait-all to succeed.
  SetEvent(a);
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  // Both probes time out because the successful wait-all reset the two events together.
  EXPECT_EQ(WaitForSingleObject(a, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(b, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Sync, InvalidHandles) {
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(CloseHandle(e));
  EXPECT_FALSE(CloseHandle(e));  // closing twice fails instead of freeing twice
  // The closed value no longer names an object, so setting it and waiting on it both fail.
  EXPECT_FALSE(SetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
}

TEST(Sync, NamedEventIsShared) {
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, "qx-test-named");
  ASSERT_NE(a, nullptr);
  // The last error is the only sign of whether the name was new, since creation returns a usable
  // handle in both cases. It must be read before the next call.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE b = CreateEventA(nullptr, TRUE, FALSE, "qx-test-named");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  SetEvent(a);
  // The signal set through a is seen through b, so the two handles lead to one event.
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Sync, CriticalSectionIsReentrant) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  std::atomic<bool> otherGotIt{false};
  // The attempt has to come from another thread, because the owner would simply enter once more.
  std::thread t([&] { otherGotIt = TryEnterCriticalSection(&cs) != 0; });
  t.join();
  EXPECT_FALSE(otherGotIt.load());
  LeaveCriticalSection(&cs);
  // Two enters need two leaves; after the first one the section is still held.
  LeaveCriticalSection(&cs);
  std::thread t2([&] {
    otherGotIt = TryEnterCriticalSection(&cs) != 0;
    // Leaving here means the section is free when it is deleted below.
    if (otherGotIt) LeaveCriticalSection(&cs);
  });
  t2.join();
  EXPECT_TRUE(otherGotIt.load());
  DeleteCriticalSection(&cs);
}

TEST(Sync, MutexIsReentrantAndOwned) {
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  // Creation with TRUE already gave this thread one level of ownership, so this wait raises it to
  // two.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owner may take it again
  std::atomic<DWORD> other{0};
  std::thread t([&] {
    other = WaitForSingleObject(m, 0);
    EXPECT_FALSE(ReleaseMutex(m));  // not the owner
    // The check runs inside the thread because the last error belongs to the thread that made the
    // failing call.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  });
  t.join();
  EXPECT_EQ(other.load(), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  // The two levels are used up by the releases above, so a third one finds no ownership and fails.
  EXPECT_FALSE(ReleaseMutex(m));
  std::thread t2([&] {
    other = WaitForSingleObject(m, 1000);
    ReleaseMutex(m);
  });
  t2.join();
  EXPECT_EQ(other.load(), WAIT_OBJECT_0);
  CloseHandle(m);
}

// Increment and decrement return the new value, while the exchange calls return the old one. In
// the compare-exchange the second argument is the new value and the third the expected one.
TEST(Sync, Interlocked) {
  volatile LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);  // no change
  EXPECT_EQ(v, 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 1);
  EXPECT_EQ(v, 11);
}

}  // namespace

TEST(OwnershipTypes, UniqueHandleClosesOnceAndReleaseGivesUp) {
  HANDLE raw = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    qx::UniqueHandle owner(raw);
    qx::UniqueHandle moved(std::move(owner));
    // Moving empties the source, so just one of the two owners closes the handle at the end of the
    // block.
    EXPECT_FALSE(owner.Valid());
    EXPECT_EQ(moved.Get(), raw);
  }
  // Closed by the owner that held it last: a second close fails.
  EXPECT_FALSE(CloseHandle(raw));

  HANDLE kept = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  {
    qx::UniqueHandle owner(kept);
    EXPECT_EQ(owner.Release(), kept);
    qx::UniqueHandle invalid(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(invalid.Valid());
  }
  // The handle still works after its former owner is gone, so Release passed the duty to close it
  // back to the caller.
  EXPECT_TRUE(SetEvent(kept));
  EXPECT_TRUE(CloseHandle(kept));
}

TEST(OwnershipTypes, CriticalSectionIsReentrantAndExcludesOthers) {
  qx::CriticalSection cs;
  qx::CsLock outer(cs);
  {
    qx::CsLock inner(cs);  // re-entrant on the owning thread
  }
  // Starts as true so that the final check can pass only if the thread really ran and TryEnter
  // failed.
  bool otherGotIt = true;
  std::thread other([&] { otherGotIt = cs.TryEnter(); });
  other.join();
  EXPECT_FALSE(otherGotIt);
}
