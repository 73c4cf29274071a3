// No exception leaves zephel.dll: members of its exported classes that
// allocate with new, or that run a host's bound function, fail as documented
// when the allocation fails or the function throws.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "modules/script/stringx.h"
#include "modules/script/tests/script_test_support.h"
#include "modules/script/vexo_script.h"

namespace {

// Set: the next allocation through operator new on this thread fails.
thread_local bool t_failNextAllocation = false;

void* Allocate(std::size_t size) {
  if (t_failNextAllocation) {
    t_failNextAllocation = false;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

// The test program's allocation functions replace the standard ones for the
// whole process, the module included.
void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace qx::vexo_test {
namespace {

// Runs `call` with the first allocation in it failing; checks that one did.
template <typename Call>
void WithFailingAllocation(Call&& call) {
  t_failNextAllocation = true;
  call();
  const bool unused = t_failNextAllocation;
  t_failNextAllocation = false;
  EXPECT_FALSE(unused) << "the call allocated nothing";
}

const std::string kLong(80, 'x');  // longer than any string keeps in place

TEST(ZephelExceptions, StringxMembersFailWhenMemoryRunsOut) {
  std::vector<unsigned short> wide(kLong.begin(), kLong.end());
  wide.push_back(0);
  WithFailingAllocation([&] {
    stringx s(wide.data(), -1);
    EXPECT_STREQ(s.c_str(), "");
  });

  stringx text(kLong.c_str());
  WithFailingAllocation([&] { EXPECT_EQ(text.dup(), nullptr); });
  WithFailingAllocation([&] { EXPECT_EQ(text.toAscii(), nullptr); });
  WithFailingAllocation([&] { EXPECT_EQ(text.toUnicode(), nullptr); });
  WithFailingAllocation([&] { EXPECT_EQ(text.toUTF8(), nullptr); });
  WithFailingAllocation([&] { text.Format("%s-%s", kLong.c_str(), kLong.c_str()); });
  EXPECT_EQ(std::string(text.c_str()), kLong) << "a failed Format leaves the text";
  WithFailingAllocation([&] { text.Replace("x", "yy"); });
  EXPECT_EQ(std::string(text.c_str()), kLong) << "a failed Replace leaves the text";

  stringx list("a,b,c");
  int count = -1;
  WithFailingAllocation([&] { EXPECT_EQ(list.splitte(",", count, 3), nullptr); });
  EXPECT_EQ(count, 0);
  EXPECT_STREQ(list.c_str(), "a,b,c");
  // Still usable afterwards.
  stringx** pieces = list.splitte(",", count, 3);
  ASSERT_NE(pieces, nullptr);
  EXPECT_EQ(count, 3);
  stringx::splitte_clean(pieces);
}

TEST(ZephelExceptions, EngineFailsWhenMemoryRunsOut) {
  TempFolder dir;
  std::string error;
  const auto bytes = Assemble(R"(
      var s str
      var n int
      mov s "text"
      mov n 7
  )",
                              &error);
  ASSERT_TRUE(bytes) << error;
  const std::string path = dir / "s.vxs";
  ASSERT_TRUE(WriteFile(path, *bytes));

  CVexoScript e;
  WithFailingAllocation([&] { EXPECT_EQ(e.LoadScript(path.c_str()), 0); });
  EXPECT_EQ(e.IsValid(), 0);
  EXPECT_EQ(e.GetVarCount(), 0);

  ASSERT_EQ(e.LoadScript(path.c_str()), 1);
  WithFailingAllocation([&] { EXPECT_EQ(e.Run(), 0); });
  ASSERT_EQ(e.Run(), 1) << "a run that failed for memory can be repeated";
  EXPECT_EQ(Describe(Var(e, "s")), "s text");
  EXPECT_EQ(Describe(Var(e, "n")), "i 7");

  // A copy into a symbol that has no string yet needs one.
  symtab2 target{};
  target.kind = SYM_VAR;
  WithFailingAllocation([&] { EXPECT_EQ(CVexoScript::VarCopy(&target, Var(e, "s")), 0); });
  CVexoScript::FreeVar(&target);
}

int Throws(symtab2**, int, symtab2*) {
  throw std::runtime_error("bound function failed");
}

TEST(ZephelExceptions, BoundFunctionThatThrowsEndsTheRun) {
  TempFolder dir;
  CVexoScript e;
  ASSERT_TRUE(LoadSource(e, dir, R"(
      var n int
      func boom
      mov n 1
      call boom n
      mov n 2
  )"));
  ASSERT_EQ(e.AddFunc("boom", Throws), 1);
  int rc = -1;
  EXPECT_NO_THROW(rc = e.Run());
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Var(e, "n")->value.nVal, 1) << "nothing after the call ran";
}

}  // namespace
}  // namespace qx::vexo_test
