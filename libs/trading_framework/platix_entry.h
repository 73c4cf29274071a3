#pragma once
// An entry of the trading client's framework DLLs (dll_entry_base.h): every
// wrapper clears its "out" holder first and leaves it empty, or returns its
// empty value (NULL, 0, false, -1), when the export is missing; none raises.

#include <string>

#include "libs/interfaces/trading_client.h"
// Declares MessageBox as a macro; included here so that every user of this
// header sees TPlatixEntry's method under the same name.
#include "libs/platform/msgbox.h"
#include "libs/trading_framework/dll_entry_base.h"

// "Platix.dll": message boxes and protocol pages.
class TPlatixEntry : public TDLLEntryBase {
  QX_SINGLETON_CLASS(TPlatixEntry)

 public:
  std::string DLLFileName() const override { return "Platix.dll"; }
  // The button pressed (IDYES = 6); -1 without the export.
  int MessageBox(const std::string& text, const std::string& caption, UINT flags, HWND owner);
  bool ProtocolConfirm(const std::string& pagePath, HWND owner);
  // The event list, fetched from the export "EventListIntf" on the first
  // call that finds it and kept from then on; empty without the export.
  void EventListIntf(qx::IntfRef<IEventList>& out);

 private:
  qx::IntfRef<IEventList> m_eventList;  // UI thread only
};

TPlatixEntry* PlatixEntry();
// MessageBox of the TPlatixEntry singleton.
int PlatixMessageBox(const std::string& text, const std::string& caption, UINT flags, HWND owner);
