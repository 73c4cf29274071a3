/*
 * Answers questions about the running application and builds the installation's folder paths. The
 * application getters ask Application() on each call and fall back to a neutral value when there
 * is none. Paths form a chain: AppExeName feeds AppPath, AppSubFolder appends a name and creates
 * the folder, and the named folder getters are thin calls to it. The system font is the one cached
 * value, shared through an atomic handle.
 */
#include "libs/trading_framework/system_const.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "libs/platform/module.h"
#include "libs/platform/path.h"
#include "libs/trading_framework/vcl/application.h"

using qx::vcl::Application;

namespace {
// The module's system font, made once.
std::atomic<qx::vcl::HFONT> g_hSysFont{nullptr};
}  // namespace

TSystemConst* SystemConst() {
  return SingletonOf<TSystemConst>();
}

bool TSystemConst::AppTerminated() const {
  const auto* app = Application();
  return app == nullptr || app->Terminated();
}

std::string TSystemConst::AppName() const {
  const auto* app = Application();
  return app != nullptr ? app->Title() : std::string();
}

HWND TSystemConst::AppHandle() const {
  const auto* app = Application();
  return app != nullptr ? app->Handle() : nullptr;
}

// An application object may exist before it has a main form, so both are checked; AppFont does the
// same.
HWND TSystemConst::AppMainFormHandle() const {
  const auto* app = Application();
  if (app == nullptr || app->MainForm() == nullptr) return nullptr;
  return app->MainForm()->Handle();
}

// A NULL name asks for the module of the process's executable, even when this code is linked into
// a library.
HMODULE TSystemConst::AppModuleHandle() const {
  return GetModuleHandleA(nullptr);
}

std::string TSystemConst::AppExeName() const {
  const auto* app = Application();
  return app != nullptr ? app->ExeName() : std::string();
}

qx::vcl::TFont* TSystemConst::AppFont() const {
  const auto* app = Application();
  if (app == nullptr || app->MainForm() == nullptr) return nullptr;
  return app->MainForm()->Font();
}

// The handle lives at module level and not in the object, so it outlasts a freed and recreated
// TSystemConst.
qx::vcl::HFONT TSystemConst::SysFont() const {
  qx::vcl::HFONT font = g_hSysFont.load();
  if (font == nullptr) {
    qx::vcl::TLogFont logFont{};
    if (qx::vcl::QueryIconTitleFont(&logFont)) {
      qx::vcl::HFONT made = qx::vcl::CreateFontIndirect(&logFont);
      // Two first readers may both make one; the first stored stays.
      if (g_hSysFont.compare_exchange_strong(font, made)) {
        font = made;
      } else {
        qx::vcl::DeleteFont(made);
      }
    }
  }
  return font;
}

std::string TSystemConst::AppPath() const {
  std::string folder = qx::NativePath(qx::PathFolder(AppExeName()));
  // Adds the slash only where it is missing: "/opt/app" becomes "/opt/app/", and "/opt/app/"
  // stays.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The name is appended as it stands, so it must not be NULL and must bring its own final slash:
// "/opt/app/" and "DLL/" give "/opt/app/DLL/".
std::string TSystemConst::AppSubFolder(const char* name) const {
  const std::string base = AppPath();
  const std::string path = base + name;
  if (base != "/") {
    // A failure is silent; the path is returned.
    std::string native;
    std::error_code ec;
    // The error_code overload reports a failed creation in ec instead of throwing.
    if (qx::ToNativePath(path.c_str(), native) == ERROR_SUCCESS)
      std::filesystem::create_directories(native, ec);
  }
  return path;
}

std::string TSystemConst::AppDLLPath() const {
  return AppSubFolder("DLL/");
}
std::string TSystemConst::AppLangPath() const {
  return AppSubFolder("Lang/");
}
std::string TSystemConst::AppSkinPath() const {
  return AppSubFolder("Skin/");
}
std::string TSystemConst::AppTempPath() const {
  return AppSubFolder("Temp/");
}
std::string TSystemConst::AppUpdateTempPath() const {
  return AppSubFolder("UpdateTemp/");
}
std::string TSystemConst::ParamPath() const {
  return AppSubFolder("Params/");
}
std::string TSystemConst::SoundPath() const {
  return AppSubFolder("Sound/");
}
std::string TSystemConst::SysLogPath() const {
  return AppSubFolder("Logs/");
}
std::string TSystemConst::PlugInsPath() const {
  return AppSubFolder("PlugIns/");
}
std::string TSystemConst::QxCompManInsPath() const {
  return AppSubFolder("");
}
std::string TSystemConst::UpdateHistoryFile() const {
  return ParamPath() + "UpdateHistory.htm";
}
