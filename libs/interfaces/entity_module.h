#pragma once
// The exports of a plug-in module, as the host calls them. Each is looked up
// by name; a module offers the subset it needs. A module that defines one
// includes this header, so a definition with another signature does not
// compile.

#include "libs/platform/message.h"
#include "libs/platform/types.h"

extern "C" {

int InitEntity();
int UninitEntity();
int OnFrameNotify(int code);
void* GetServiceObject(const char* name, int reserved);
void* GetEntityInstance(const char* name, HWND parent);
int OnMenuMessage(const char* command, const char* param);
int DLLPreTranslateMsg(MSG* msg);

}  // extern "C"

// Their types for GetProcAddress.
using PFN_InitEntity = decltype(&InitEntity);
using PFN_UninitEntity = decltype(&UninitEntity);
using PFN_OnFrameNotify = decltype(&OnFrameNotify);
using PFN_GetServiceObject = decltype(&GetServiceObject);
using PFN_GetEntityInstance = decltype(&GetEntityInstance);
using PFN_OnMenuMessage = decltype(&OnMenuMessage);
using PFN_DLLPreTranslateMsg = decltype(&DLLPreTranslateMsg);

// Frame notification codes given to OnFrameNotify.
constexpr int FRAME_NOTIFY_CLOSING = 1;
