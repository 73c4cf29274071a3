#pragma once
// The linkage ids a quote view wants from its owner dialog's hub: registered
// once with the dialog as the receiving window, unregistered once again.
// Nothing happens without an owner dialog, an owner or a hub.

#include <vector>

class CQXBizDialog;

class CViewLinkageIds {
 public:
  explicit CViewLinkageIds(std::vector<int> ids) : m_ids(std::move(ids)) {}
  void Register(CQXBizDialog* owner);
  void Unregister();
  bool IsRegistered() const { return m_pOwner != nullptr; }

 private:
  std::vector<int> m_ids;
  CQXBizDialog* m_pOwner = nullptr;  // the dialog registered with; NULL: none
};
