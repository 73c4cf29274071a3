#pragma once
// The folders of the checkout and of the build, for test programs and
// benchmarks. They are known at run time (from a source generated into the
// build folder) instead of being compiled into each test's text, so that a
// checkout in another folder compiles the same text and the compiler cache
// serves it.
//
// The macros the tests use:
//   QX_SOURCE_DIR, QX_INSTALL_DIR, QX_TESTMOD_DIR  the checkout, the
//       installation folder and the folder of modules built for tests;
//   QX_TEST_DATA_DIR    <checkout>/<QX_TEST_DATA_SUBDIR>, the test folder's data;
//   QX_TEST_OUTPUT_DIR  <build>/<QX_TEST_OUTPUT_SUBDIR>, where a test leaves output;
//   QX_QT_TEST_DIR      <build>/<QX_QT_TEST_SUBDIR>, the Qt tests' build folder;
// each a `const char*` that stays valid for the life of the program.

namespace qx::test {

// Absolute folders, without a trailing slash.
const char* SourceDir();
const char* BuildDir();
const char* InstallDir();
const char* TestModDir();

// The folder (or file) `relative` (no leading slash) under the checkout or
// the build folder. The text is kept for the life of the program: the same
// pointer for the same `relative`.
const char* SourcePath(const char* relative);
const char* BuildPath(const char* relative);

}  // namespace qx::test

#define QX_SOURCE_DIR (::qx::test::SourceDir())
#define QX_INSTALL_DIR (::qx::test::InstallDir())
#define QX_TESTMOD_DIR (::qx::test::TestModDir())
#ifdef QX_TEST_DATA_SUBDIR
#define QX_TEST_DATA_DIR (::qx::test::SourcePath(QX_TEST_DATA_SUBDIR))
#endif
#ifdef QX_TEST_OUTPUT_SUBDIR
#define QX_TEST_OUTPUT_DIR (::qx::test::BuildPath(QX_TEST_OUTPUT_SUBDIR))
#endif
#ifdef QX_QT_TEST_SUBDIR
#define QX_QT_TEST_DIR (::qx::test::BuildPath(QX_QT_TEST_SUBDIR))
#endif
