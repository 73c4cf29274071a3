// How many threads may poll before they sleep follows the processors the
// process may use, not the machine's.

#include "modules/network/poll_briefly.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

namespace {

TEST(PollBrieflyTest, AProcessKeptToFewProcessorsCountsOnlyThose) {
  cpu_set_t saved;
  CPU_ZERO(&saved);
  ASSERT_EQ(sched_getaffinity(getpid(), sizeof saved, &saved), 0);
  const int allowed = CPU_COUNT(&saved);
  EXPECT_EQ(qx::UsableProcessors(), allowed);

  // Kept to one processor: one, whatever the machine has.
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(getpid(), sizeof one, &one), 0);
  const int kept = qx::UsableProcessors();
  ASSERT_EQ(sched_setaffinity(getpid(), sizeof saved, &saved), 0);
  EXPECT_EQ(kept, 1);
}

}  // namespace
