#pragma once
// The exports of a plug-in module, as the host calls them. Each is looked up
// by name and each is optional: the host calls what a module offers and does
// without the rest. A module that defines one includes this header, so a
// definition with another signature does not compile; modules define them
// through QX_ENTITY_EXPORT (libs/common/entity_exports.h).
//
// InitEntity          Called once, right after the module is loaded.
//                     ENTITY_DONE: started; ENTITY_FAILED: the start-up
//                     failed. The host logs the result and keeps the module
//                     either way.
// UninitEntity        Called once before the module is unloaded (in reverse
//                     load order). ENTITY_DONE or ENTITY_FAILED, logged only.
// OnFrameNotify       The main frame's state, `code` one of FRAME_NOTIFY_*.
//                     ENTITY_DONE or ENTITY_FAILED, logged only.
// GetServiceObject    The module's service object `name` (what the host
//                     hands out as "<Module>.<name>"); NULL for a name the
//                     module does not know or when it failed. `reserved` is
//                     0. Without it the module offers no object.
// GetEntityInstance   A new window of the module named `name` under `parent`
//                     (an IBizWindow*); NULL for an unknown name or when it
//                     failed.
// OnMenuMessage       Runs a menu command "<Module>.<command>". Nonzero when
//                     the module took the command; 0 when it did not or when
//                     it failed.
// DLLPreTranslateMsg  Sees each message of the UI thread's loop first.
//                     Nonzero when the module took the message (the host
//                     then does not dispatch it); 0 lets it through, also
//                     when the module failed.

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

// Results of InitEntity, UninitEntity and OnFrameNotify. Every module gives
// ENTITY_FAILED when the work failed (an exception stopped it).
constexpr int ENTITY_DONE = 1;
constexpr int ENTITY_FAILED = 0;

// Frame notification codes given to OnFrameNotify.
constexpr int FRAME_NOTIFY_CLOSING = 1;
