#pragma once
// Exports of "PlexorForD.dll", the browser forwarding bridge.
//
// DLLLoad loads "cef\Plexor.dll" of the application folder once (a second
// call while it is loaded does nothing) and binds its 21 "..._Export"
// functions by name; each forwarder below calls its bound function with its
// arguments unchanged and returns its result. A forwarder whose function is
// not bound (before DLLLoad, after DLLFree, or missing from the module)
// returns 0 (false, NULL) or does nothing. DLLFree unloads the module,
// unbinds everything and returns the unload's result (FALSE when nothing was
// loaded). All of them run on the caller's one thread; none takes a lock.

#include "libs/interfaces/cef_manager.h"
#include "libs/platform/types.h"

QX_EXPORT void DLLLoad();
QX_EXPORT BOOL DLLFree();
// Frees every singleton of the module.
QX_EXPORT void ClearSingletons();

QX_EXPORT bool Initialize(HINSTANCE instance, bool aloneTrade);
QX_EXPORT void Uninitialize();
QX_EXPORT void CreateBrowser(IPlexor** out, const char* name);
QX_EXPORT void DestroyBrowser(IPlexor* browser);
QX_EXPORT IPlexor* GetBrowserByIndex(int index);
QX_EXPORT IPlexor* GetBrowserByName(const char* name);
QX_EXPORT int GetBrowserCount();
QX_EXPORT bool Create(IPlexor* browser, HWND parent, RECT rect, const char* url);
QX_EXPORT bool SetBounds(IPlexor* browser, RECT rect);
QX_EXPORT bool Navigate(IPlexor* browser, const char* url);
QX_EXPORT bool SetVisible(IPlexor* browser, bool visible);
QX_EXPORT bool CanGoBack(IPlexor* browser);
QX_EXPORT void GoBack(IPlexor* browser);
QX_EXPORT bool CanGoForward(IPlexor* browser);
QX_EXPORT void GoForward(IPlexor* browser);
QX_EXPORT void Reload(IPlexor* browser);
QX_EXPORT void StopLoad(IPlexor* browser);
QX_EXPORT ICefMessageHandler* GetMessageHandler(IPlexor* browser);
QX_EXPORT bool HandleMessageSuccess(ICefMessageHandler* handler, const char* data, const char* name);
QX_EXPORT bool HandleMessageFailure(ICefMessageHandler* handler, const char* data, const char* name);
QX_EXPORT bool IsAloneTrade();

// The bridge's own exports, as looked up by name.
using PFN_DLLLoad = void (*)();
using PFN_DLLFree = BOOL (*)();
