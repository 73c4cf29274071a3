#pragma once
// The exports of a plug-in module, as the host calls them. Each is looked up
// by name; a module offers the subset it needs.

#include "platform/message.h"
#include "platform/types.h"

using PFN_InitEntity = int (*)();
using PFN_UninitEntity = int (*)();
using PFN_OnFrameNotify = int (*)(int code);
using PFN_GetServiceObject = void* (*)(const char* name, int reserved);
using PFN_GetEntityInstance = void* (*)(const char* name, HWND parent);
using PFN_OnMenuMessage = int (*)(const char* command, const char* param);
using PFN_DLLPreTranslateMsg = int (*)(MSG* msg);

// Frame notification codes given to OnFrameNotify.
constexpr int FRAME_NOTIFY_CLOSING = 1;

// The host program's exports, found through the executable.
using PFN_QxvGetObject = void* (*)(const char* name, int reserved);
using PFN_QxvGetModuleHandle = HMODULE (*)(const char* moduleFileName);
