/*
 * Lays out installation folders for the tests and puts the framework's process-wide state back
 * between them. InstallFolder::Copy fills a folder with built DLLs and Enter points the executable
 * path at it; from then on the exported loader resolves bare DLL names against that folder.
 * StandinFolderTest::SetUp runs that sequence before a test, and FrameworkTest::TearDown undoes it
 * afterwards.
 */
#include "libs/trading_framework/tests/trading_test_support.h"

#include <atomic>
#include <filesystem>
#include <fstream>

#include "libs/platform/msgbox.h"
#include "libs/platform/window.h"
#include "libs/test_support/build_paths.h"
#include "libs/trading_framework/framework_clock.h"
#include "libs/trading_framework/singleton.h"
#include "libs/trading_framework/system_func.h"
#include "libs/trading_framework/vcl/application.h"
#include "libs/trading_framework/vcl/font.h"

namespace {
std::atomic<int> g_exeLoaderCalls{0};
}  // namespace

// The executable's loader, as the trading client's program exports it: DLLs
// of the executable's folder.
extern "C" __attribute__((visibility("default"))) HMODULE TestExeLoadLibraryEx(const char* fileName) __asm__(
    "LoadLibraryEx");
HMODULE TestExeLoadLibraryEx(const char* fileName) {
  // Counted before the name is checked, so a null or empty name and a failed load count as well.
  ++g_exeLoaderCalls;
  if (fileName == nullptr || *fileName == '\0') return nullptr;
  const std::string path = qx::ExecutableFolder() + fileName;
  // A module already loaded from this path is handed back without a second LoadLibraryA call.
  if (HMODULE loaded = GetModuleHandleA(path.c_str())) return loaded;
  return LoadLibraryA(path.c_str());
}

namespace qxtest {

void InstallFolder::Copy(const std::string& nameInFolder, const std::string& builtFile) {
  std::error_code ec;
  std::filesystem::copy_file(builtFile, m_path + nameInFolder,
                             std::filesystem::copy_options::overwrite_existing, ec);
  // A fatal assertion returns only from Copy itself, so CopyFullStandins still goes on to the next
  // DLL.
  ASSERT_FALSE(ec) << builtFile << ": " << ec.message();
}

void InstallFolder::Enter() const {
  // The path is set first, so a reset that reads it sees the new folder.
  qx::SetExecutablePath(ExePath());
  qx::vcl::ResetApplication();
}

std::string StandinModule(const std::string& fileName) {
  return std::string(QX_INSTALL_DIR) + "/" + fileName;
}

std::string TestModule(const std::string& relativePath) {
  return std::string(QX_TESTMOD_DIR) + "/" + relativePath;
}

void CopyFullStandins(InstallFolder& folder) {
  for (const char* dll :
       {"Ambrel.dll", "Nucleo.dll", "Platix.dll", "Param.dll", "Resource.dll", "Debug.dll", "Formwell.dll"}) {
    folder.Copy(dll, StandinModule(dll));
  }
}

int ExeLoaderCalls() {
  return g_exeLoaderCalls.load();
}

HWND CreatePlainWindow() {
  // A window class name can be registered only once, so the static keeps the first result for
  // later calls.
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "QxTestPlainWindow";
    return RegisterClassA(&wc) != 0;
  }();
  if (!registered) return nullptr;
  return CreateWindowExA(0, "QxTestPlainWindow", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                         nullptr);
}

void* ExportOf(const std::string& path, const char* name) {
  HMODULE module = LoadLibraryA(path.c_str());
  return module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
}

void FrameworkTest::TearDown() {
  // Singletons go first, while the injected clock, pump and answer source are still there for
  // their destructors to use.
  FreeAllSingletons();
  TSystemFunc::SetMessagePump(nullptr);
  SetFrameworkClock(nullptr);
  qx::SetMessageBoxAnswerSource(nullptr);
  qx::vcl::SetSystemFontQuery(nullptr);
  qx::vcl::ResetApplication();
  qx::SetExecutablePath("");
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The folder error in ec is not examined: a missing folder leaves the stream unopened, which
  // good() reports here.
  ASSERT_TRUE(out.good()) << path;
}

void StandinFolderTest::SetUp() {
  CopyFullStandins(m_folder);
  m_folder.Copy("Tradwire.dll", StandinModule("Tradwire.dll"));
  m_folder.Enter();
  ASSERT_NE(LoadLibraryA((m_folder.Path() + "Ambrel.dll").c_str()), nullptr);
}

void StandinFolderTest::WriteParam(const std::string& name, const std::string& bytes) {
  WriteFileBytes(m_folder.Path() + "Params/" + name, bytes);
}

}  // namespace qxtest
