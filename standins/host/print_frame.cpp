/*
 * Carries out the print frame's operations for the host. Preview and printing share one routine
 * and differ only in the output path and the name logged; it opens a printer context, lets the
 * caller draw each page and closes the document. Each outcome goes to the call log, which the
 * opening operations use as their only effect.
 */
#include "standins/host/print_frame.h"

#include <string>

#include "libs/interfaces/code_info.h"
#include "libs/platform/gdi/gdi.h"

namespace qx {

namespace {

std::string CodeText(const CodeInfo* code) {
  if (code == nullptr) return "(none)";
  // Reads the whole fixed array, since a code that fills it has no terminator, and then cuts at
  // the first zero. The type is printed in decimal: 0x1101 with "600101" gives "4353:600101".
  std::string text(code->m_cCode, sizeof code->m_cCode);
  const size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  return std::to_string(code->m_wType) + ":" + text;
}

}  // namespace

BOOL CHostPrintFrame::OpenStock(const CodeInfo* code) {
  m_log->Add("OpenStock " + CodeText(code));
  return TRUE;
}

void CHostPrintFrame::OpenBlockDescription(const CodeInfo* code) {
  m_log->Add("OpenBlockDescription " + CodeText(code));
}

BOOL CHostPrintFrame::PrintPreview(IPrintFrameNotify* notify) {
  return Print(notify, m_settings.previewFile, "PrintPreview");
}

BOOL CHostPrintFrame::PrintNow(IPrintFrameNotify* notify) {
  return Print(notify, m_settings.output, "PrintNow");
}

BOOL CHostPrintFrame::Print(IPrintFrameNotify* notify, const std::string& path, const char* what) {
  if (notify == nullptr || path.empty()) {
    m_log->Add(std::string(what) + " refused: " + (notify == nullptr ? "nothing to print" : "no printer"));
    return FALSE;
  }
  const std::string printer = m_settings.printer.empty() ? std::string("PDF") : m_settings.printer;
  HDC dc = CreateDCA("WINSPOOL", printer.c_str(), nullptr, nullptr);
  if (dc == nullptr) {
    m_log->Add(std::string(what) + " failed: no printer context");
    return FALSE;
  }
  if (m_settings.record != nullptr) StartRecording(dc, m_settings.record);
  DOCINFOA doc{sizeof(DOCINFOA), "quote", path.c_str(), nullptr, 0};
  BOOL ok = StartDocA(dc, &doc) > 0 ? TRUE : FALSE;
  int printed = 0;
  for (int page = 0; ok && page < m_settings.pages; ++page) {
    ok = StartPage(dc) > 0 ? TRUE : FALSE;
    if (!ok) break;
    // Saving and restoring around Draw keeps objects, clipping or origins set on one page from
    // reaching the next.
    const int saved = SaveDC(dc);
    notify->Draw(dc);
    RestoreDC(dc, saved);
    ok = EndPage(dc) > 0 ? TRUE : FALSE;
    if (ok) ++printed;
  }
  if (ok) {
    ok = EndDoc(dc) > 0 ? TRUE : FALSE;
  } else {
    // After a failed step the document is dropped instead of ended.
    AbortDoc(dc);
  }
  DeleteDC(dc);
  m_log->Add(std::string(what) + " " + (ok ? "printed " + std::to_string(printed) + " page(s)" : "failed"));
  return ok;
}

}  // namespace qx
