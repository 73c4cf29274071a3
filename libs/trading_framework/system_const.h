#pragma once
// Where the installation lives and which application objects the module runs
// under. Everything derives from the executable's path (the application
// object's ExeName), never from the module's own location; every property is
// computed on each read.
//
// Paths use '/' and end in exactly one '/'. A sub-folder property creates
// its folder (with missing parents) on every read, unless AppPath is empty
// or the file-system root: without an application object AppPath is a lone
// '/', and nothing is created there.

#include <string>

#include "libs/platform/types.h"
#include "libs/trading_framework/singleton.h"
#include "libs/trading_framework/vcl/font.h"

class TSystemConst : public TSingleton {
  QX_SINGLETON_CLASS(TSystemConst)

 public:
  bool AppTerminated() const;  // true without an application object
  std::string AppName() const;
  HWND AppHandle() const;
  HWND AppMainFormHandle() const;  // makes the main form's window when it has none
  HMODULE AppModuleHandle() const;
  std::string AppExeName() const;
  qx::vcl::TFont* AppFont() const;  // borrowed
  // Made once from the system's icon-title font; NULL while the query fails
  // (the next read asks again). Never deleted.
  qx::vcl::HFONT SysFont() const;

  std::string AppPath() const;
  std::string AppDLLPath() const;
  std::string AppLangPath() const;
  std::string AppSkinPath() const;
  std::string AppTempPath() const;
  std::string AppUpdateTempPath() const;
  std::string ParamPath() const;
  std::string SoundPath() const;
  std::string SysLogPath() const;
  // Read by the browser bridge: AppPath + "PlugIns/" (made on read), AppPath
  // itself (made on read) and ParamPath + "UpdateHistory.htm" (the folder is
  // made, the file is not).
  std::string PlugInsPath() const;
  std::string QxCompManInsPath() const;
  std::string UpdateHistoryFile() const;

  // AppPath + `name` ("Params/"), with the folder created as above.
  std::string AppSubFolder(const char* name) const;
};

TSystemConst* SystemConst();

// Display texts and codes of a Boolean, indexed by it.
inline constexpr const char* kBoolDisplayTexts[2] = {"否", "是"};
inline constexpr const char* kBoolCodes[2] = {"0", "1"};
