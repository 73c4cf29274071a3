// Solvane.dll's own parts beside the framework: the export of the
// time-sliced order frame's class, and "Formwell.dll" of the executable's
// folder, held while the module is loaded.

#include "modules/trading/solvane_module.h"

#include <string>

#include "libs/common/export_guard.h"
#include "libs/platform/module.h"
#include "modules/trading/solvane_frame.h"

namespace {

class CFormwellHold {
 public:
  CFormwellHold() : m_hModule(LoadLibraryA((qx::ExecutableFolder() + "Formwell.dll").c_str())) {}
  ~CFormwellHold() {
    if (m_hModule != nullptr) FreeLibrary(m_hModule);
  }
  CFormwellHold(const CFormwellHold&) = delete;
  CFormwellHold& operator=(const CFormwellHold&) = delete;

 private:
  HMODULE m_hModule;  // NULL when it could not be loaded
};

const CFormwellHold g_formwell;

}  // namespace

QX_EXPORT const TTraderFrameClass* DllSolvaneFrame() {
  return qx::GuardExport("DllSolvaneFrame", static_cast<const TTraderFrameClass*>(nullptr),
                         [] { return &SolvaneFrameClass(); });
}
