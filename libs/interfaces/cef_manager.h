#pragma once
// The embedded browser host "cef/Plexor.dll": its manager (the service object
// "Plexor.CefManager"), its browsers and the page-query answer interface, the
// flat API of 21 exports, and the messages a browser sends to its parent.
//
// Ownership: the manager belongs to the module; browsers are made by
// ICefManager::CreateBrowser and live until ICefManager::DestroyBrowser.
// All calls except the two answer calls are made on the host's UI thread.
//
// Page-query handlers are named by small integer ids from the host's
// registry, never by addresses. The id is what the command texts and the
// parent messages carry ("<handler id>&<query id>[&<parameter>]"), and a
// caller that only has the id passes it as the handler argument of
// HandleMessageSuccess_Export / HandleMessageFailure_Export:
//   HandleMessageSuccess_Export(CefHandlerFromId(id), "7&OK", "GetHardInfo");
// The pointer that IPlexor::GetMessageHandler returns is an object of the
// browser, valid until the browser is destroyed. Every answer looks the
// handler up under a lock; unknown or closed handlers are refused (false).

#include <cstdint>

#include "libs/platform/geometry.h"
#include "libs/platform/types.h"

// Slots in order.
class ICefMessageHandler {
 public:
  // `data` is "<query id>&<result>"; `name` a query name or a host event
  // ("Logout", "JYLock", "JYUnlock", "JYZHSwitch", "PageAppear").
  virtual bool HandleMessageSuccess(const char* data, const char* name) = 0;
  // Only "GetTradeTicket" answers the page's failure callback (code -1).
  virtual bool HandleMessageFailure(const char* data, const char* name) = 0;

 protected:
  ~ICefMessageHandler() = default;
};

// The handler argument for a handler known by its registry id.
inline ICefMessageHandler* CefHandlerFromId(int id) {
  return reinterpret_cast<ICefMessageHandler*>(static_cast<intptr_t>(id));
}

// Slots in order; slot 11 is the destructor, slot 12 Destroy.
class IPlexor {
 public:
  // False when parent is NULL or not a window, or the browser was created
  // already, or the engine is not running, or url is neither NULL, empty nor
  // an http or https address.
  virtual bool Create(HWND parent, RECT rect, const char* url) = 0;
  virtual bool SetBounds(RECT rect) = 0;
  // False while the engine's browser does not exist yet; the URL (GBK) then
  // loads as soon as it does. An address that is not http or https is
  // refused (false, nothing kept).
  virtual bool Navigate(const char* url) = 0;
  virtual bool SetVisible(bool visible) = 0;
  virtual bool CanGoBack() = 0;
  virtual void GoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void GoForward() = 0;
  virtual void Reload() = 0;
  virtual void StopLoad() = 0;
  // NULL until the engine's browser exists.
  virtual ICefMessageHandler* GetMessageHandler() = 0;
  virtual ~IPlexor() = default;
  // Destroys the window and closes the engine's browser; deletes the object.
  virtual void Destroy() = 0;
};

// Slots in order; slot 8 is the destructor.
class ICefManager {
 public:
  // False in an engine sub-process (which must exit now) and when the engine
  // fails to start.
  virtual bool Initialize(HINSTANCE instance, bool aloneTrade) = 0;
  virtual void Uninitialize() = 0;
  // *out gets the new browser, or NULL when the engine is not running. A
  // taken name keeps its registered browser; the new one is then handed out
  // unregistered (not counted nor found by name) and DestroyBrowser still
  // destroys it. NULL name = "".
  virtual void CreateBrowser(IPlexor** out, const char* name) = 0;
  virtual void DestroyBrowser(IPlexor* browser) = 0;
  virtual IPlexor* GetBrowserByIndex(int index) = 0;
  virtual IPlexor* GetBrowserByName(const char* name) = 0;
  virtual int GetBrowserCount() = 0;
  virtual bool IsAloneTrade() = 0;

 protected:
  virtual ~ICefManager() = default;
};

// Messages from a browser to its parent window. Their numbers lie outside
// the dialog-manager messages (DM_SETDEFID is 0x401) and the business-window
// messages (2024-2026, 0x83E8), so a parent cannot mistake them.
//   trade ticket: posted; wParam handler id, lParam query id.
//   alone-trade query: sent; wParam handler id, lParam -> "<route code>&<query id>".
//   suit notice: sent; wParam -> parameter text, lParam -> "1026&<query id>".
// Texts are NUL-terminated GBK, valid only during the call.
#define WM_PLEXOR_TRADE_TICKET 0x8B01
#define WM_PLEXOR_ALONE_QUERY 0x8B02
#define WM_PLEXOR_SUIT_NOTICE 0x8B03

// The flat API, as looked up by name.
using PFN_Initialize_Export = bool (*)(HINSTANCE instance, bool aloneTrade);
using PFN_Uninitialize_Export = void (*)();
using PFN_CreateBrowser_Export = void (*)(IPlexor** out, const char* name);
using PFN_DestroyBrowser_Export = void (*)(IPlexor* browser);
using PFN_GetBrowserByIndex_Export = IPlexor* (*)(int index);
using PFN_GetBrowserByName_Export = IPlexor* (*)(const char* name);
using PFN_GetBrowserCount_Export = int (*)();
using PFN_IsAloneTrade_Export = bool (*)();
using PFN_Create_Export = bool (*)(IPlexor* browser, HWND parent, RECT rect, const char* url);
using PFN_SetBounds_Export = bool (*)(IPlexor* browser, RECT rect);
using PFN_Navigate_Export = bool (*)(IPlexor* browser, const char* url);
using PFN_SetVisible_Export = bool (*)(IPlexor* browser, bool visible);
using PFN_CanGoBack_Export = bool (*)(IPlexor* browser);
using PFN_GoBack_Export = void (*)(IPlexor* browser);
using PFN_CanGoForward_Export = bool (*)(IPlexor* browser);
using PFN_GoForward_Export = void (*)(IPlexor* browser);
using PFN_Reload_Export = void (*)(IPlexor* browser);
using PFN_StopLoad_Export = void (*)(IPlexor* browser);
using PFN_GetMessageHandler_Export = ICefMessageHandler* (*)(IPlexor* browser);
using PFN_HandleMessageSuccess_Export = bool (*)(ICefMessageHandler* handler, const char* data,
                                                 const char* name);
using PFN_HandleMessageFailure_Export = bool (*)(ICefMessageHandler* handler, const char* data,
                                                 const char* name);
