// The message-object table: ids for objects handed to windows by message,
// found only under their kind while registered, from any thread.

#include "libs/platform/message_object.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

TEST(MessageObject, IdsFindTheirObjectOnlyUnderTheirKindWhileRegistered) {
  int a = 1;
  int b = 2;
  EXPECT_EQ(MessageObjectRegister(1, nullptr), 0);
  const LPARAM idA = MessageObjectRegister(1, &a);
  const LPARAM idB = MessageObjectRegister(2, &b);
  ASSERT_NE(idA, 0);
  ASSERT_NE(idB, 0);
  EXPECT_NE(idA, idB);
  struct Row {
    UINT kind;
    LPARAM id;
    const void* found;
  } rows[] = {
      {1, idA, &a},
      {2, idB, &b},
      {2, idA, nullptr},                           // another kind
      {1, reinterpret_cast<LPARAM>(&a), nullptr},  // the object's address is no id
      {1, 0, nullptr},
      {1, -1, nullptr},
      {1, idA + 1, nullptr},
  };
  for (const Row& row : rows) EXPECT_EQ(MessageObjectFind(row.kind, row.id), row.found) << row.id;
  EXPECT_TRUE(MessageObjectRelease(idA));
  EXPECT_FALSE(MessageObjectRelease(idA));
  EXPECT_EQ(MessageObjectFind(1, idA), nullptr);  // stale
  // An id given back is not given out again.
  const LPARAM again = MessageObjectRegister(1, &a);
  EXPECT_NE(again, idA);
  EXPECT_TRUE(MessageObjectRelease(again));
  EXPECT_TRUE(MessageObjectRelease(idB));
}

TEST(MessageObject, ScopeRegistersForItsLifeAndThreadsGetDistinctIds) {
  int value = 3;
  LPARAM id = 0;
  {
    MessageObjectScope scope(7, &value);
    id = scope.Id();
    EXPECT_EQ(MessageObjectFind(7, id), &value);
  }
  EXPECT_EQ(MessageObjectFind(7, id), nullptr);

  std::vector<std::vector<LPARAM>> ids(4);
  std::vector<std::thread> threads;
  for (auto& out : ids) {
    threads.emplace_back([&out, &value] {
      for (int i = 0; i < 200; ++i) out.push_back(MessageObjectRegister(9, &value));
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<LPARAM> all;
  for (const auto& out : ids) all.insert(out.begin(), out.end());
  EXPECT_EQ(all.size(), 800u);
  for (LPARAM each : all) EXPECT_TRUE(MessageObjectRelease(each));
}

}  // namespace
