// The strings and item data of a list box or combo box.

#include "libs/platform/controls/item_list.h"

#include <cstring>

#include "libs/platform/controls/control_support.h"

namespace qx::controls {

// Keeps the strings and item data in one vector whose positions are the indices callers use, so an
// insert or removal shifts later items and carries their data along. Null text is stored as an
// empty string. A sorted add scans from the front and lands after items that compare equal, which
// relies on the list already being in order.
int ItemList::Add(const char* text, bool sorted) {
  ListItem item{text ? text : "", 0};
  size_t at = m_items.size();
  if (sorted) {
    at = 0;
    while (at < m_items.size() && CompareNoCase(m_items[at].text, item.text) <= 0) ++at;
  }
  m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  return static_cast<int>(at);
}

int ItemList::Insert(int index, const char* text) {
  if (index < -1 || index > Count()) return -1;
  const size_t at = index < 0 ? m_items.size() : static_cast<size_t>(index);
  m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(at), ListItem{text ? text : "", 0});
  return static_cast<int>(at);
}

int ItemList::Remove(int index) {
  if (index < 0 || index >= Count()) return -1;
  m_items.erase(m_items.begin() + index);
  return Count();
}

ListItem* ItemList::At(int index) {
  return index >= 0 && index < Count() ? &m_items[static_cast<size_t>(index)] : nullptr;
}

const ListItem* ItemList::At(int index) const {
  return index >= 0 && index < Count() ? &m_items[static_cast<size_t>(index)] : nullptr;
}

int ItemList::Find(int start, const char* text, bool exact) const {
  if (!text || m_items.empty()) return -1;
  const std::string wanted = text;
  const int n = Count();
  const int from = start < 0 || start >= n ? n - 1 : start;
  // The scan starts one past `from` and ends on `from` itself, so the start item is tried last.
  // With 5 items, start 3 gives 4, 0, 1, 2, 3; start -1 becomes 4, giving 0 first.
  for (int k = 1; k <= n; ++k) {
    const int i = (from + k) % n;
    const std::string& t = m_items[static_cast<size_t>(i)].text;
    const std::string head = exact ? t : t.substr(0, wanted.size());
    // An item shorter than the wanted prefix gives a short head, which the size test rejects.
    if (head.size() == wanted.size() && CompareNoCase(head, wanted) == 0) return i;
  }
  return -1;
}

LRESULT ItemList::CopyText(int index, LPARAM buffer, LRESULT error) const {
  const ListItem* item = At(index);
  if (!item) return error;
  if (buffer) std::memcpy(reinterpret_cast<char*>(buffer), item->text.c_str(), item->text.size() + 1);
  return static_cast<LRESULT>(item->text.size());
}

}  // namespace qx::controls
