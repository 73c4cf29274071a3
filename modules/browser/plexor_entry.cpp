// Exports of "cef/Plexor.dll": the plug-in entry points and the flat API of
// 21 functions over the module's browser manager. A NULL browser or handler
// gives false, NULL or no effect; handlers are looked up in the registry.

#include <strings.h>

#include "libs/common/export_guard.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/cef_manager.h"
#include "modules/browser/cef3_message_handler.h"
#include "modules/browser/cef_manager.h"
#include "modules/browser/handler_registry.h"

QX_MODULE_LOGGER("Plexor");

// Does nothing but report 0: the browser manager is started by Initialize_Export, so calling this
// entry point first changes nothing.
QX_EXPORT int InitEntity() {
  return 0;
}

// The counterpart of InitEntity, equally empty; the manager is ended by Uninitialize_Export.
QX_EXPORT int UninitEntity() {
  return 0;
}

// The code is ignored and 0 is returned whatever its value.
QX_EXPORT int OnFrameNotify(int code) {
  return 0;
}

// "CefManager"; and "BrowserEngine", the running engine, on which other
// modules show web pages of their own (NULL while it is not running).
QX_EXPORT void* GetServiceObject(const char* name, int reserved) {
  // The result leaves as void*, so the cast to ICefManager* comes first: with base classes the
  // address of the interface part can differ from that of the object. The caller must cast back to
  // exactly ICefManager*. Names match in any letter case.
  if (name && strcasecmp(name, "CefManager") == 0) return static_cast<ICefManager*>(&CCefManager::Instance());
  if (name && strcasecmp(name, "BrowserEngine") == 0) {
    CCefManager& manager = CCefManager::Instance();
    // The running state is asked anew at each call, so a caller that got NULL may ask again later.
    return manager.IsRunning() ? static_cast<qx::IBrowserEngine*>(manager.Engine()) : nullptr;
  }
  return nullptr;
}

// The lambda captures by reference, which needs no copies because the arguments outlive the call;
// both go to the manager unchanged.
QX_EXPORT bool Initialize_Export(HINSTANCE instance, bool aloneTrade) {
  return qx::GuardExport("Initialize_Export", false,
                         [&] { return CCefManager::Instance().Initialize(instance, aloneTrade); });
}

QX_EXPORT void Uninitialize_Export() {
  qx::GuardExportVoid("Uninitialize_Export", [] { CCefManager::Instance().Uninitialize(); });
}

// out and name are handed to the manager as they come; this layer does not test them.
QX_EXPORT void CreateBrowser_Export(IPlexor** out, const char* name) {
  qx::GuardExportVoid("CreateBrowser_Export", [&] { CCefManager::Instance().CreateBrowser(out, name); });
}

// The pointer is passed on without being dereferenced here, so what counts as a known browser is
// decided by the manager.
QX_EXPORT void DestroyBrowser_Export(IPlexor* browser) {
  qx::GuardExportVoid("DestroyBrowser_Export", [&] { CCefManager::Instance().DestroyBrowser(browser); });
}

// The cast gives the second argument the export's pointer type; a bare nullptr has a type of its
// own, std::nullptr_t.
QX_EXPORT IPlexor* GetBrowserByIndex_Export(int index) {
  return qx::GuardExport("GetBrowserByIndex_Export", static_cast<IPlexor*>(nullptr),
                         [&] { return CCefManager::Instance().GetBrowserByIndex(index); });
}

QX_EXPORT IPlexor* GetBrowserByName_Export(const char* name) {
  return qx::GuardExport("GetBrowserByName_Export", static_cast<IPlexor*>(nullptr),
                         [&] { return CCefManager::Instance().GetBrowserByName(name); });
}

QX_EXPORT int GetBrowserCount_Export() {
  return qx::GuardExport("GetBrowserCount_Export", 0,
                         [] { return CCefManager::Instance().GetBrowserCount(); });
}

QX_EXPORT bool IsAloneTrade_Export() {
  return qx::GuardExport("IsAloneTrade_Export", false, [] { return CCefManager::Instance().IsAloneTrade(); });
}

// The && stops at a NULL browser, so Create is not called on it and the result is false. The bool
// exports below use the same form.
QX_EXPORT bool Create_Export(IPlexor* browser, HWND parent, RECT rect, const char* url) {
  return qx::GuardExport("Create_Export", false,
                         [&] { return browser && browser->Create(parent, rect, url); });
}

QX_EXPORT bool SetBounds_Export(IPlexor* browser, RECT rect) {
  return qx::GuardExport("SetBounds_Export", false, [&] { return browser && browser->SetBounds(rect); });
}

QX_EXPORT bool Navigate_Export(IPlexor* browser, const char* url) {
  return qx::GuardExport("Navigate_Export", false, [&] { return browser && browser->Navigate(url); });
}

QX_EXPORT bool SetVisible_Export(IPlexor* browser, bool visible) {
  return qx::GuardExport("SetVisible_Export", false, [&] { return browser && browser->SetVisible(visible); });
}

QX_EXPORT bool CanGoBack_Export(IPlexor* browser) {
  return qx::GuardExport("CanGoBack_Export", false, [&] { return browser && browser->CanGoBack(); });
}

// With no result to give, a plain if takes the place of the && test: a NULL browser makes the call
// do nothing.
QX_EXPORT void GoBack_Export(IPlexor* browser) {
  qx::GuardExportVoid("GoBack_Export", [&] {
    if (browser) browser->GoBack();
  });
}

QX_EXPORT bool CanGoForward_Export(IPlexor* browser) {
  return qx::GuardExport("CanGoForward_Export", false, [&] { return browser && browser->CanGoForward(); });
}

QX_EXPORT void GoForward_Export(IPlexor* browser) {
  qx::GuardExportVoid("GoForward_Export", [&] {
    if (browser) browser->GoForward();
  });
}

QX_EXPORT void Reload_Export(IPlexor* browser) {
  qx::GuardExportVoid("Reload_Export", [&] {
    if (browser) browser->Reload();
  });
}

QX_EXPORT void StopLoad_Export(IPlexor* browser) {
  qx::GuardExportVoid("StopLoad_Export", [&] {
    if (browser) browser->StopLoad();
  });
}

// The raw pointer returned here is what the two HandleMessage exports below take and look up
// again.
QX_EXPORT ICefMessageHandler* GetMessageHandler_Export(IPlexor* browser) {
  return qx::GuardExport("GetMessageHandler_Export", static_cast<ICefMessageHandler*>(nullptr),
                         [&] { return browser ? browser->GetMessageHandler() : nullptr; });
}

// Resolve turns the caller's raw pointer into a shared_ptr before anything is called on it.
// Holding h in the lambda keeps the handler alive until HandleMessageSuccess returns, even if its
// other owners let go meanwhile. An empty result gives false.
QX_EXPORT bool HandleMessageSuccess_Export(ICefMessageHandler* handler, const char* data, const char* name) {
  return qx::GuardExport("HandleMessageSuccess_Export", false, [&] {
    std::shared_ptr<CCef3MessageHandler> h = qx::CHandlerRegistry::Instance().Resolve(handler);
    return h && h->HandleMessageSuccess(data, name);
  });
}

// Follows the same path as the success export, with the same hold on the handler during the call;
// just the method called at the end differs.
QX_EXPORT bool HandleMessageFailure_Export(ICefMessageHandler* handler, const char* data, const char* name) {
  return qx::GuardExport("HandleMessageFailure_Export", false, [&] {
    std::shared_ptr<CCef3MessageHandler> h = qx::CHandlerRegistry::Instance().Resolve(handler);
    return h && h->HandleMessageFailure(data, name);
  });
}
