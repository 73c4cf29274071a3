#pragma once
// Internal to the platform library: the strings and item data of a list box
// or combo box, with their index rules.

#include <string>
#include <vector>

#include "libs/platform/types.h"

namespace qx::controls {

struct ListItem {
  std::string text;  // GBK
  LPARAM data = 0;
};

class ItemList {
 public:
  // Returns the new item's index: at the end, or in order when `sorted`.
  int Add(const char* text, bool sorted);
  // Before `index` (-1: at the end); -1 for an index past the end.
  int Insert(int index, const char* text);
  // The count left, or -1 for an index out of range.
  int Remove(int index);
  void Clear() { m_items.clear(); }
  int Count() const { return static_cast<int>(m_items.size()); }
  ListItem* At(int index);
  const ListItem* At(int index) const;
  // The first item after `start` (-1: from the first), wrapping, whose text
  // begins with `text` (or equals it when `exact`), without case; -1 for none.
  int Find(int start, const char* text, bool exact) const;
  // LB_GETTEXT/CB_GETLBTEXT (and the ...LEN forms with `buffer` 0): copies
  // the item's text with its terminator; `error` for an index out of range.
  LRESULT CopyText(int index, LPARAM buffer, LRESULT error) const;

 private:
  std::vector<ListItem> m_items;
};

}  // namespace qx::controls
