#pragma once
// The stand-in host's tools object "SeavoTools.MainInterface": its print
// frame prints a window's pages through the platform's printer context, so
// a print is a PDF file (one page per sheet) that a person can open; a
// preview is the same document written to the preview file. Without printer
// settings (no output file) nothing is printed and the call says so. The
// other operations are recorded in the host's call log. UI thread.

#include <string>

#include "libs/interfaces/main_interface.h"
#include "libs/platform/gdi/recorder.h"
#include "standins/host/host_main_wnd.h"

namespace qx {

struct PrintSettings {
  std::string printer;            // device name given to the printer context
  std::string output;             // PDF of PrintNow; empty: no printer configured
  std::string previewFile;        // PDF of PrintPreview; empty: no preview
  int pages = 1;                  // pages the frame asks for
  DisplayList* record = nullptr;  // when set, what the pages draw is recorded there too
};

class CHostPrintFrame : public IMainInterface {
 public:
  explicit CHostPrintFrame(CHostCallLog* log) : m_log(log) {}
  void Configure(const PrintSettings& settings) { m_settings = settings; }

  BOOL OpenStock(const CodeInfo* code) override;
  BOOL PrintPreview(IPrintFrameNotify* notify) override;
  BOOL PrintNow(IPrintFrameNotify* notify) override;
  void OpenBlockDescription(const CodeInfo* code) override;

 private:
  BOOL Print(IPrintFrameNotify* notify, const std::string& path, const char* what);

  CHostCallLog* m_log;  // borrowed
  PrintSettings m_settings;
};

}  // namespace qx
