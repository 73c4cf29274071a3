#pragma once
// The Win32 subset the system's code is written against.

#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/module.h"
#include "platform/msgbox.h"
#include "platform/path.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "platform/types.h"

#if __has_include("platform/file.h")
#include "platform/file.h"
#endif
#if __has_include("platform/ini.h")
#include "platform/ini.h"
#endif
#if __has_include("platform/process.h")
#include "platform/process.h"
#endif
#if __has_include("platform/window.h")
#include "platform/window.h"
#endif
