/*
 * Checks threads and the tick count through the Windows-style calls. The thread tests start a
 * small worker, wait on its handle and only then read the exit code, which carries the worker's
 * result back. Workers built on Worker also record their run in two shared atomics, so a test that
 * counts runs zeroes the counter first. The last test swaps the tick source for a fixed one and
 * puts it back before it ends.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "libs/platform/sync.h"
#include "libs/platform/thread.h"
#include "libs/platform/time.h"

namespace {

std::atomic<int> g_ran{0};
std::atomic<DWORD> g_seenId{0};

DWORD WINAPI Worker(LPVOID param) {
  g_seenId = GetCurrentThreadId();
  g_ran++;
  // The pointer is a plain number here, never dereferenced: 42 passed in comes back as exit code
  // 42.
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(param));
}

TEST(Thread, ExitCodeAndWaitableHandle) {
  g_ran = 0;
  DWORD id = 0;
  HANDLE h = CreateThread(nullptr, 0, Worker, reinterpret_cast<LPVOID>(42), 0, &id);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(g_seenId.load(), id);  // the id reported to the creator is the thread's own
  EXPECT_NE(id, GetCurrentThreadId());
  // A finished thread stays signaled.
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  CloseHandle(h);
}

TEST(Thread, SuspendedThreadRunsOnlyAfterResume) {
  g_ran = 0;
  HANDLE h = CreateThread(nullptr, 0, Worker, nullptr, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(g_ran.load(), 0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  // The result is the suspend count before the call: 1 here, and 0 once the thread is no longer
  // suspended.
  EXPECT_EQ(ResumeThread(h), 1u);
  EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(g_ran.load(), 1);
  EXPECT_EQ(ResumeThread(h), 0u);
  CloseHandle(h);
}

unsigned __stdcall BeginWorker(void* arg) {
  return *static_cast<unsigned*>(arg) * 2;
}

TEST(Thread, BeginThreadEx) {
  // Lives on this stack and is read by the thread, so the wait must finish before the test
  // returns; 21 doubled gives 42.
  unsigned value = 21;
  unsigned id = 0;
  auto h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, BeginWorker, &value, 0, &id));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(h, &code);
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(GetThreadId(h), id);
  CloseHandle(h);
}

TEST(Thread, WaitOnThreadAndEventTogether) {
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE h = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 5000); }, stop,
      0, nullptr);
  HANDLE both[] = {h, stop};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 30), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(stop);
  EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
  // Starts at 99 because the expected code is 0, which an untouched zero would match.
  DWORD code = 99;
  GetExitCodeThread(h, &code);
  EXPECT_EQ(code, WAIT_OBJECT_0);
  CloseHandle(h);
  CloseHandle(stop);
}

uint64_t FakeTicks() {
  // Equals 0x100000005, whose low 32 bits are 5.
  return 0xFFFFFFFFull + 6;
}

TEST(Time, TickCountWrapsAt32Bits) {
  qx::SetTickSource(FakeTicks);
  EXPECT_EQ(GetTickCount(), 5u);
  EXPECT_EQ(GetTickCount64(), 0xFFFFFFFFull + 6);
  // Elapsed-time arithmetic across the wrap works in 32 bits.
  DWORD before = 0xFFFFFFF0u;
  // Unsigned subtraction wraps too: 16 ticks up to zero plus 5 after it make 21.
  EXPECT_EQ(GetTickCount() - before, 21u);
  qx::SetTickSource(nullptr);
  EXPECT_NE(GetTickCount64(), 0xFFFFFFFFull + 6);
}

}  // namespace
