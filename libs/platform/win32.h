#pragma once
// The Win32 subset the system's code is written against.

#include "libs/platform/codepage.h"
#include "libs/platform/error.h"
#include "libs/platform/module.h"
#include "libs/platform/msgbox.h"
#include "libs/platform/path.h"
#include "libs/platform/sync.h"
#include "libs/platform/thread.h"
#include "libs/platform/time.h"
#include "libs/platform/types.h"

#if __has_include("libs/platform/file.h")
#include "libs/platform/file.h"
#endif
#if __has_include("libs/platform/ini.h")
#include "libs/platform/ini.h"
#endif
#if __has_include("libs/platform/process.h")
#include "libs/platform/process.h"
#endif
#if __has_include("libs/platform/window.h")
#include "libs/platform/window.h"
#endif
