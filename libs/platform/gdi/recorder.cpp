// Display lists of what contexts draw.

#include "libs/platform/gdi/recorder.h"

#include "libs/platform/gdi/gdi_internal.h"

namespace qx {

// Keeps display lists of drawn items: StartRecording hangs a caller's list on a context,
// gdi::Record appends to it while it is there, and OfKind and FindText hand back pointers into
// items that hold only until that vector changes.
std::vector<const DrawItem*> DisplayList::OfKind(DrawKind kind) const {
  std::vector<const DrawItem*> out;
  for (const auto& item : items) {
    if (item.kind == kind) out.push_back(&item);
  }
  return out;
}

const DrawItem* DisplayList::FindText(const std::string& gbk) const {
  for (const auto& item : items) {
    if (item.kind == DrawKind::Text && item.text == gbk) return &item;
  }
  return nullptr;
}

BOOL StartRecording(HDC hdc, DisplayList* list) {
  std::lock_guard<std::mutex> lock(gdi::Lock());
  gdi::Dc* dc = gdi::FindDc(hdc);
  if (!dc || !list) return FALSE;
  dc->recorder = list;
  dc->recordOffset = POINT{0, 0};
  return TRUE;
}

BOOL StopRecording(HDC hdc) {
  std::lock_guard<std::mutex> lock(gdi::Lock());
  gdi::Dc* dc = gdi::FindDc(hdc);
  if (!dc) return FALSE;
  dc->recorder = nullptr;
  return TRUE;
}

namespace gdi {
// Takes no lock itself; the text calls reach it with gdi::Lock() already held.
void Record(Dc& dc, DrawItem item) {
  if (dc.recorder) dc.recorder->items.push_back(std::move(item));
}
}  // namespace gdi

}  // namespace qx
