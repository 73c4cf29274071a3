/*
 * Registers a list of ids with the hub behind a dialog's owner, and remembers that dialog so that
 * a second registration is ignored and the later removal names the same window.
 */
#include "modules/diagram/views/linkage_ids.h"

#include "libs/bizdialog/qx_biz_dialog.h"
#include "libs/interfaces/biz_window.h"

namespace {

IBizOwnerHub* HubOf(CQXBizDialog* owner) {
  if (owner == nullptr) return nullptr;
  IBizOwner* bizOwner = owner->CQXBizDialog::GetOwner();
  return bizOwner != nullptr ? bizOwner->GetHub() : nullptr;
}

}  // namespace

void CViewLinkageIds::Register(CQXBizDialog* owner) {
  if (m_pOwner != nullptr) return;
  IBizOwnerHub* hub = HubOf(owner);
  if (hub == nullptr) return;
  for (int id : m_ids) hub->RegisterNotify(id, owner);
  m_pOwner = owner;
}

void CViewLinkageIds::Unregister() {
  if (m_pOwner == nullptr) return;
  // The hub is looked up afresh through the stored pointer, so the dialog must still exist at this
  // point.
  if (IBizOwnerHub* hub = HubOf(m_pOwner)) {
    for (int id : m_ids) hub->UnregisterNotify(id, m_pOwner);
  }
  m_pOwner = nullptr;
}
