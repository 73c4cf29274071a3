// Loading compiled files: the layout pinned by hand-made fixtures, damaged
// and hostile files refused, and a failed load leaving the engine empty.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "libs/test_support/build_paths.h"
#include "modules/script/tests/script_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer run time: hooks called on every allocation and free.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
// Defined only when the compiler sets __SANITIZE_ADDRESS__. The hooks further down and the body of
// the hostile-length test both depend on it; in other builds that test compiles to a skip.
#define QX_WATCH_ALLOCATIONS 1
#endif

namespace qx::vexo_test {
namespace {

// Exposes the error flag.
struct Probe : CVexoScript {
  // Separates two failures that LoadScript reports alike as 0: a file that was opened and refused
  // (1) and a path that could not be opened (0).
  int Error() const { return m_nError; }
};

// Turns a fixture's hex text into bytes. A fixture that does not parse is recorded as a failure
// but the test goes on with an empty string, so a loop over its length would run zero times and
// only this check would show the problem.
std::string Fixture(const char* name) {
  auto bytes = ParseHex(ReadFile(std::string(QX_TEST_DATA_DIR) + "/" + name));
  EXPECT_TRUE(bytes.has_value()) << name;
  return bytes.value_or("");
}

// The variable count matters as much as the other two checks: a file without instructions is not
// valid and does not run either, but it keeps its variables.
void ExpectEmpty(Probe& e) {
  EXPECT_EQ(e.IsValid(), 0);
  EXPECT_EQ(e.GetVarCount(), 0);
  EXPECT_EQ(e.Run(), 0);
}

TEST(VexoLoader, HandWrittenFilesLoadAndRun) {
  TempFolder dir;
  {
    Probe e;
    ASSERT_EQ(LoadBytes(e, dir, Fixture("minimal.hex")), 1);
    EXPECT_EQ(e.IsValid(), 1);
    // ASSERT rather than EXPECT, because the lines below index the list at 0.
    ASSERT_EQ(e.GetVarCount(), 1);
    EXPECT_STREQ(e.GetVarList()[0].name, "x");
    EXPECT_EQ(e.GetVarList()[0].kind, SYM_VAR);
    EXPECT_EQ(e.GetVarList()[0].type, TYPE_INT);
    EXPECT_EQ(e.GetVarList()[0].value.nVal, 0) << "variables start at zero";
    ASSERT_EQ(e.Run(), 1);
    // The type a file declares is only the starting type. Here the run leaves a double in a symbol
    // that was loaded as an integer.
    EXPECT_EQ(e.GetVarList()[0].type, TYPE_DOUBLE);
    EXPECT_DOUBLE_EQ(e.GetVarList()[0].value.dVal, 9.5);
  }
  {
    Probe e;
    ASSERT_EQ(LoadBytes(e, dir, Fixture("strings.hex")), 1);
    ASSERT_EQ(e.Run(), 1);
    EXPECT_EQ(StrOf(Var(e, "s")), "abcd");
    ASSERT_NE(Var(e, "n"), nullptr);
    EXPECT_EQ(Var(e, "n")->type, TYPE_INT);
    EXPECT_EQ(Var(e, "n")->value.nVal, 4);
  }
  {
    // Unused fields filled, an ignored integer length, a constant of an
    // unknown type without value bytes, an empty string constant.
    Probe e;
    ASSERT_EQ(LoadBytes(e, dir, Fixture("loop.hex")), 1);
    ASSERT_EQ(e.Run(), 1);
    EXPECT_EQ(Var(e, "i")->value.nVal, 5);
    EXPECT_EQ(StrOf(Var(e, "e")), "");
  }
}

TEST(VexoLoader, AssemblerWritesTheHandWrittenLayout) {
  auto bytes = Assemble(R"(
      var s str
      var n int
      func len
      mov s "ab"
      add s "cd"
      push s
      call len n
      popf
  )");
  ASSERT_TRUE(bytes.has_value());
  // The fixture does not come from the assembler, so equality byte for byte keeps the assembler
  // and the loader from agreeing on a shared mistake.
  EXPECT_EQ(*bytes, Fixture("strings.hex"));
}

TEST(VexoLoader, DamagedHeadersAndTablesAreRefused) {
  // Builds a fresh image for each case, with one entry in each symbol table and one instruction
  // that uses two of them, so that every field the cases damage exists.
  auto base = [] {
    ImageBuilder b;
    b.AddVar("x", 1);
    b.AddConstInt(1);
    b.AddFunc("len");
    b.Add(2, {kVar, 0}, {kConst, 0});
    return b;
  };
  struct Case {
    const char* name;
    // Each function changes one field of the image. The lambdas capture nothing, which is what
    // lets them convert to a plain function pointer. The magic texts are built with an explicit
    // length of 16, because a string made from the literal alone would stop at the first zero
    // byte.
    void (*damage)(ImageBuilder&);
  } cases[] = {
      {"version 1.1", [](ImageBuilder& b) { b.magic = std::string("VEXOSCRIPT 1.1  ", 16); }},
      {"magic without blanks", [](ImageBuilder& b) { b.magic = std::string("VEXOSCRIPT 1.0\0\0", 16); }},
      {"table mark", [](ImageBuilder& b) { b.mark = "SYMTABEX"; }},
      {"301 variables", [](ImageBuilder& b) { b.varCount = 301; }},
      {"301 constants", [](ImageBuilder& b) { b.constCount = 301; }},
      {"301 functions", [](ImageBuilder& b) { b.funcCount = 301; }},
      {"opcode 0", [](ImageBuilder& b) { b.code[0].opcode = 0; }},
      {"opcode 31", [](ImageBuilder& b) { b.code[0].opcode = 31; }},
      {"variable index 300",
       [](ImageBuilder& b) {
         // The first index outside the table, as 299 is still accepted.
         b.code[0].a = {kVar, 300};
       }},
      {"variable index -1",
       [](ImageBuilder& b) {
         // Indices are signed, so a check of the upper bound alone would let this one through.
         b.code[0].a = {kVar, -1};
       }},
      {"constant index 300",
       [](ImageBuilder& b) {
         b.code[0].b = {kConst, 300};
       }},
      {"constant index -1",
       [](ImageBuilder& b) {
         b.code[0].b = {kConst, -1};
       }},
      {"temporary index 300",
       [](ImageBuilder& b) {
         b.code[0].b = {kTemp, 300};
       }},
      {"temporary index -1",
       [](ImageBuilder& b) {
         b.code[0].a = {kTemp, -1};
       }},
      {"function index 300",
       [](ImageBuilder& b) {
         b.code[0].a = {kFunc, 300};
       }},
      {"function index -1",
       [](ImageBuilder& b) {
         b.code[0].a = {kFunc, INT32_MIN};
       }},
      {"more instructions than written", [](ImageBuilder& b) { b.codeCount = 2; }},
  };
  TempFolder dir;
  Probe good;
  // Without this check, a base image that never loads would make every case below pass for the
  // wrong reason.
  ASSERT_EQ(LoadBytes(good, dir, base().Bytes()), 1) << "the undamaged file loads";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuilder b = base();
    c.damage(b);
    Probe e;
    EXPECT_EQ(LoadBytes(e, dir, b.Bytes()), 0);
    EXPECT_EQ(e.Error(), 1);
    ExpectEmpty(e);
  }
}

TEST(VexoLoader, IndicesAreBoundByTheTableSize) {
  // Index 299 is inside every table even where the file declares fewer
  // symbols; temporaries are never declared at all. Kinds other than 1 to 4
  // link to nothing whatever their index.
  ImageBuilder b;
  b.AddVar("x", 1);
  b.AddConstInt(3);
  // The value passes through the last slot of two tables: the constant 3 goes to variable 299,
  // from there to temporary 299 and then to x. The 3 expected at the end shows that all three
  // steps took effect.
  b.Add(1, {kVar, 299}, {kConst, 0});
  b.Add(2, {kTemp, 299}, {kVar, 299});
  b.Add(1, {kVar, 0}, {kTemp, 299});
  b.Add(10, {kFunc, 299}, {kVar, 0});  // an undeclared function: nothing
  b.Add(1, {kConst, 299}, {kVar, 0});  // a constant is not written
  b.Add(28, {7, 123456}, {9, -5});
  TempFolder dir;
  Probe e;
  ASSERT_EQ(LoadBytes(e, dir, b.Bytes()), 1);
  ASSERT_EQ(e.Run(), 1);
  EXPECT_EQ(e.GetVarList()[0].value.nVal, 3);
}

TEST(VexoLoader, UnopenableFileFailsWithoutTheErrorFlag) {
  TempFolder dir;
  Probe e;
  EXPECT_EQ(e.LoadScript((dir / "missing.vxs").c_str()), 0);
  EXPECT_EQ(e.Error(), 0);
  EXPECT_EQ(e.LoadScript(nullptr), 0);
  EXPECT_EQ(e.LoadScript((dir / "").c_str()), 0) << "a folder";
  ExpectEmpty(e);
}

TEST(VexoLoader, GbkPathNamesTheFileOfItsUtf8Name) {
  // The caller's path is GBK ("\u6d4b\u8bd5", test); the file system's name is UTF-8.
  ImageBuilder b;
  b.AddVar("x", 1);
  b.AddConstInt(3);
  b.Add(1, {kVar, 0}, {kConst, 0});
  TempFolder dir;
  ASSERT_TRUE(WriteFile(dir / "\xE6\xB5\x8B\xE8\xAF\x95.vxs", b.Bytes()));
  Probe e;
  // The file exists only under the UTF-8 bytes, so a loader that handed the GBK bytes to the file
  // system unchanged would not find it.
  ASSERT_EQ(e.LoadScript((dir / "\xB2\xE2\xCA\xD4.vxs").c_str()), 1);
  ASSERT_EQ(e.Run(), 1);
  EXPECT_EQ(e.GetVarList()[0].value.nVal, 3);
}

TEST(VexoLoader, ZeroInstructionsLoadButAreNotValid) {
  ImageBuilder b;
  b.AddVar("x", 1);
  TempFolder dir;
  Probe e;
  // A return of 1 means only that the file was well formed. Whether there is anything to run has
  // to be asked from IsValid or seen from the result of Run.
  EXPECT_EQ(LoadBytes(e, dir, b.Bytes()), 1);
  EXPECT_EQ(e.Error(), 0);
  EXPECT_EQ(e.IsValid(), 0);
  EXPECT_EQ(e.GetVarCount(), 1);
  EXPECT_EQ(e.Run(), 0);
}

TEST(VexoLoader, EveryPrefixOfAValidFileFails) {
  TempFolder dir;
  for (const char* name : {"loop.hex", "strings.hex"}) {
    std::string bytes = Fixture(name);
    // Starts at the empty file and stops one byte short of the whole, since the whole file loads.
    for (size_t n = 0; n < bytes.size(); ++n) {
      SCOPED_TRACE(std::string(name) + " prefix " + std::to_string(n));
      Probe e;
      ASSERT_EQ(LoadBytes(e, dir, bytes.substr(0, n)), 0);
      ExpectEmpty(e);
    }
  }
}

TEST(VexoLoader, AFailedLoadEmptiesAnEngineThatHeldAScript) {
  TempFolder dir;
  Probe e;
  // Run first, so that the engine holds string values made by the script, and not just loaded
  // tables, when the bad file arrives.
  ASSERT_EQ(LoadBytes(e, dir, Fixture("strings.hex")), 1);
  ASSERT_EQ(e.Run(), 1);
  std::string damaged = Fixture("loop.hex");
  damaged.resize(damaged.size() - 1);
  EXPECT_EQ(LoadBytes(e, dir, damaged), 0);
  ExpectEmpty(e);
  // A later good load starts from clean tables.
  ASSERT_EQ(LoadBytes(e, dir, Fixture("minimal.hex")), 1);
  // An error flag raised by an earlier load must not carry over, and the count of 1 below shows
  // that s and n of the first script are gone.
  EXPECT_EQ(e.Error(), 0);
  ASSERT_EQ(e.Run(), 1);
  EXPECT_EQ(e.GetVarCount(), 1);
  EXPECT_DOUBLE_EQ(Var(e, "x")->value.dVal, 9.5);
}

#ifdef QX_WATCH_ALLOCATIONS
// Atomic because the hooks run on whichever thread allocates.
std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};
void OnMalloc(const volatile void*, size_t size) {
  if (!g_watching.load(std::memory_order_relaxed)) return;
  size_t seen = g_largest.load(std::memory_order_relaxed);
  // When another thread changes the maximum first, the exchange fails and reloads seen. With size
  // 100 and seen 40, a concurrent 200 makes seen 200 and ends the loop without lowering the
  // maximum.
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
}
// The hooks are installed as a pair, but a free cannot change the largest request.
void OnFree(const volatile void*) {}
#endif

TEST(VexoLoader, HostileLengthsAreRefusedWithoutALargeAllocation) {
#ifndef QX_WATCH_ALLOCATIONS
  GTEST_SKIP() << "allocations are watched through the sanitizer allocator (dev preset)";
#else
  // Static, so that repeating the test in one process installs the hooks once. They stay installed
  // afterwards and g_watching keeps them idle.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  ASSERT_TRUE(installed);
  struct Case {
    const char* name;
    // Each case raises a declared length or count while the file itself stays small. Several
    // values sit at the edges of 32-bit arithmetic: 0x7FFFFFFF is the largest that stays positive
    // when read as signed, and 0xFFFFFFF0 becomes 0 when 16 is added.
    void (*damage)(ImageBuilder&);
  } cases[] = {
      {"variable name", [](ImageBuilder& b) { b.vars[0].length = 0xFFFFFFF0u; }},
      {"variable name 2 GiB", [](ImageBuilder& b) { b.vars[0].length = 0x7FFFFFFFu; }},
      {"string constant", [](ImageBuilder& b) { b.consts[1].length = 0xFFFFFFFFu; }},
      {"string constant one past",
       [](ImageBuilder& b) { b.consts[1].length = static_cast<uint32_t>(b.consts[1].value.size() + 200); }},
      {"function name", [](ImageBuilder& b) { b.funcs[0].length = 0x80000000u; }},
      {"instruction count", [](ImageBuilder& b) { b.codeCount = 0xFFFFFFFFu; }},
      {"instruction count 2^27", [](ImageBuilder& b) { b.codeCount = 1u << 27; }},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuilder b;
    b.AddVar("x", 1);
    b.AddConstInt(1);
    // Has to follow the integer constant, because the cases above damage the string as consts[1].
    b.AddConstString("text");
    b.AddFunc("len");
    b.Add(2, {kVar, 0}, {kConst, 0});
    c.damage(b);
    std::string path = dir / "hostile.vxs";
    // Written as a separate step, so that only LoadScript runs while allocations are watched and
    // building the file does not count.
    ASSERT_TRUE(WriteFile(path, b.Bytes()));
    Probe e;
    g_largest = 0;
    g_watching = true;
    int loaded = e.LoadScript(path.c_str());
    g_watching = false;
    EXPECT_EQ(loaded, 0);
    // The limit of 1 MiB tells nothing about the string that is declared only 200 bytes too long;
    // that case rests on the refusal checked above.
    EXPECT_LT(g_largest.load(), 1u << 20) << "largest allocation while loading";
    ExpectEmpty(e);
  }
#endif
}

}  // namespace
}  // namespace qx::vexo_test
