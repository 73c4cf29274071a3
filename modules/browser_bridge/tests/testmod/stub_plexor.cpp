// A browser host for the bridge's tests: every "_Export" function writes its
// name and arguments to a log that QxStubLog returns, and answers with a
// value the test can tell from "unbound". Built with some names left out
// (QX_STUB_NO_NAVIGATE_GOBACK, QX_STUB_NO_ALONE_RELOAD).

#include <cstdint>
#include <string>

#include "libs/interfaces/cef_manager.h"

namespace {

// Lives as long as the loaded module, so a host that is unloaded and loaded again starts with an
// empty log.
std::string g_log;

// Prints the address in decimal, so 0x1234 becomes 4660; the pointer is never followed.
std::string Word(const void* p) {
  return std::to_string(reinterpret_cast<uintptr_t>(p));
}
std::string Rect(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}
// A null must be caught here, since building a std::string from a null pointer is undefined.
std::string Text(const char* s) {
  return s != nullptr ? s : "(null)";
}
// The closing semicolon separates calls; the tests add the same one to their expected text.
void Log(const std::string& line) {
  g_log += line + ";";
}

}  // namespace

// The pointer is valid only until the next logged call or the unload, so callers copy the text.
QX_EXPORT const char* QxStubLog() {
  return g_log.c_str();
}

// Echoes the flag instead of a fixed true, so that a test can see false travel both ways.
QX_EXPORT bool Initialize_Export(HINSTANCE instance, bool aloneTrade) {
  Log("Initialize " + Word(instance) + " " + std::to_string(aloneTrade));
  return aloneTrade;
}
QX_EXPORT void Uninitialize_Export() {
  Log("Uninitialize");
}
QX_EXPORT void CreateBrowser_Export(IPlexor** out, const char* name) {
  Log("CreateBrowser " + Text(name));
  // A made-up address, not an object; it only has to differ from null.
  if (out != nullptr) *out = reinterpret_cast<IPlexor*>(uintptr_t{0x5000});
}
QX_EXPORT void DestroyBrowser_Export(IPlexor* browser) {
  Log("DestroyBrowser " + Word(browser));
}
QX_EXPORT IPlexor* GetBrowserByIndex_Export(int index) {
  Log("GetBrowserByIndex " + std::to_string(index));
  // The index is added to the base so that the result depends on the argument: index 3 gives
  // 0x5003.
  return reinterpret_cast<IPlexor*>(static_cast<uintptr_t>(0x5000 + index));
}
QX_EXPORT IPlexor* GetBrowserByName_Export(const char* name) {
  Log("GetBrowserByName " + Text(name));
  return reinterpret_cast<IPlexor*>(uintptr_t{0x5000});
}
QX_EXPORT int GetBrowserCount_Export() {
  Log("GetBrowserCount");
  // Any value but 0 would do, as 0 is the unbound answer.
  return 7;
}
QX_EXPORT bool Create_Export(IPlexor* browser, HWND parent, RECT rect, const char* url) {
  // The rectangle arrives by value and is logged as left, top, right, bottom, for example
  // -5,6,700,800.
  Log("Create " + Word(browser) + " " + Word(parent) + " " + Rect(rect) + " " + Text(url));
  return true;
}
QX_EXPORT bool SetBounds_Export(IPlexor* browser, RECT rect) {
  Log("SetBounds " + Word(browser) + " " + Rect(rect));
  return true;
}
#ifndef QX_STUB_NO_NAVIGATE_GOBACK
// Left out together with GoBack, giving a host that lacks one function with a result and one
// without.
QX_EXPORT bool Navigate_Export(IPlexor* browser, const char* url) {
  Log("Navigate " + Word(browser) + " " + Text(url));
  return true;
}
#endif
QX_EXPORT bool SetVisible_Export(IPlexor* browser, bool visible) {
  Log("SetVisible " + Word(browser) + " " + std::to_string(visible));
  // Returns its argument, like Initialize_Export.
  return visible;
}
QX_EXPORT bool CanGoBack_Export(IPlexor* browser) {
  Log("CanGoBack " + Word(browser));
  return true;
}
#ifndef QX_STUB_NO_NAVIGATE_GOBACK
QX_EXPORT void GoBack_Export(IPlexor* browser) {
  Log("GoBack " + Word(browser));
}
#endif
QX_EXPORT bool CanGoForward_Export(IPlexor* browser) {
  Log("CanGoForward " + Word(browser));
  return true;
}
QX_EXPORT void GoForward_Export(IPlexor* browser) {
  Log("GoForward " + Word(browser));
}
#ifndef QX_STUB_NO_ALONE_RELOAD
// Left out together with IsAloneTrade, so that the older host lacks one more name, which must not
// cause a warning.
QX_EXPORT void Reload_Export(IPlexor* browser) {
  Log("Reload " + Word(browser));
}
#endif
QX_EXPORT void StopLoad_Export(IPlexor* browser) {
  Log("StopLoad " + Word(browser));
}
QX_EXPORT ICefMessageHandler* GetMessageHandler_Export(IPlexor* browser) {
  Log("GetMessageHandler " + Word(browser));
  // Differs from the browser addresses, so a mixed-up result would be noticed.
  return reinterpret_cast<ICefMessageHandler*>(uintptr_t{0x6000});
}
// Logs handler, data and name in parameter order; the two texts share a type, so only the log
// would reveal a swap.
QX_EXPORT bool HandleMessageSuccess_Export(ICefMessageHandler* handler, const char* data, const char* name) {
  Log("HandleMessageSuccess " + Word(handler) + " " + Text(data) + " " + Text(name));
  return true;
}
QX_EXPORT bool HandleMessageFailure_Export(ICefMessageHandler* handler, const char* data, const char* name) {
  Log("HandleMessageFailure " + Word(handler) + " " + Text(data) + " " + Text(name));
  return true;
}
#ifndef QX_STUB_NO_ALONE_RELOAD
// Its presence alone decides whether the bridge warns about other missing names.
QX_EXPORT bool IsAloneTrade_Export() {
  Log("IsAloneTrade");
  return true;
}
#endif
