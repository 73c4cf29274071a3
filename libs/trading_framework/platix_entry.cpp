/*
 * Forwards calls to DLL exports after checking the calling thread; the event list alone is kept
 * between calls.
 */
#include "libs/trading_framework/platix_entry.h"

TPlatixEntry* PlatixEntry() {
  return SingletonOf<TPlatixEntry>();
}

int TPlatixEntry::MessageBox(const std::string& text, const std::string& caption, UINT flags, HWND owner) {
  QX_CHECK_THREAD(m_thread);
  auto fn = GetProcAs<PFN_PlatixMessageBox>("MessageBox");
  return fn != nullptr ? fn(text.c_str(), caption.c_str(), flags, owner) : -1;
}

bool TPlatixEntry::ProtocolConfirm(const std::string& pagePath, HWND owner) {
  QX_CHECK_THREAD(m_thread);
  auto fn = GetProcAs<PFN_ProtocolConfirm>("ProtocolConfirm");
  return fn != nullptr && fn(owner, pagePath.c_str());
}

void TPlatixEntry::EventListIntf(qx::IntfRef<IEventList>& out) {
  QX_CHECK_THREAD(m_thread);
  // An empty field means not fetched yet, so a failed lookup is tried again on the next call. Once
  // filled, callers share the one list.
  if (!m_eventList) {
    if (auto fn = GetProcAs<PFN_EventListIntf>("EventListIntf")) fn(m_eventList.Out());
  }
  out = m_eventList;
}

int PlatixMessageBox(const std::string& text, const std::string& caption, UINT flags, HWND owner) {
  return PlatixEntry()->MessageBox(text, caption, flags, owner);
}
