/*
 * Keeps ordered lists of raw pointers and of text lines in vectors, and throws EListError for an
 * index out of range. Pointer lists change the vector first and then call Notify; the owning list
 * overrides that hook to free deleted objects, while extracted ones survive.
 */
#include "libs/trading_framework/vcl/lists.h"

#include <algorithm>

#include "libs/trading_framework/vcl/exceptions.h"

namespace qx::vcl {

namespace {
[[noreturn]] void IndexError(int index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}
}  // namespace

TList::~TList() {
  // Descendants clear in their own destructor, while their Notify still runs.
  m_items.clear();
}

void* TList::Items(int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
  return m_items[static_cast<size_t>(index)];
}

int TList::IndexOf(const void* item) const {
  auto it = std::find(m_items.begin(), m_items.end(), item);
  return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

int TList::Add(void* item) {
  m_items.push_back(item);
  if (item != nullptr) Notify(item, lnAdded);
  return Count() - 1;
}

void TList::Insert(int index, void* item) {
  // An index equal to Count() is allowed here and appends.
  if (index < 0 || index > Count()) IndexError(index);
  m_items.insert(m_items.begin() + index, item);
  if (item != nullptr) Notify(item, lnAdded);
}

void TList::Delete(int index) {
  if (index < 0 || index >= Count()) IndexError(index);
  void* item = m_items[static_cast<size_t>(index)];
  // Erased before Notify, so the list no longer holds the pointer while the object is being freed.
  m_items.erase(m_items.begin() + index);
  if (item != nullptr) Notify(item, lnDeleted);
}

int TList::Remove(void* item) {
  const int index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

void* TList::Extract(void* item) {
  const int index = IndexOf(item);
  if (index < 0) return nullptr;
  m_items.erase(m_items.begin() + index);
  Notify(item, lnExtracted);
  return item;
}

// Goes through Delete so that Notify runs for non-null items, and rereads the size on each turn
// because Notify may itself change the list.
void TList::Clear() {
  while (!m_items.empty()) Delete(Count() - 1);
}

TObjectList::~TObjectList() {
  // Must happen here: once this destructor ends, Notify resolves to the base's empty version and
  // owned objects would leak.
  Clear();
}

void TObjectList::Notify(void* item, TListNotification action) {
  if (action == lnDeleted && m_bOwnsObjects) FreeObject(static_cast<TObject*>(item));
}

const std::string& TStrings::Strings(int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
  return m_lines[static_cast<size_t>(index)];
}

int TStrings::Add(const std::string& line) {
  m_lines.push_back(line);
  return Count() - 1;
}

void TStrings::Delete(int index) {
  if (index < 0 || index >= Count()) IndexError(index);
  m_lines.erase(m_lines.begin() + index);
}

int TStrings::IndexOf(const std::string& line) const {
  auto it = std::find(m_lines.begin(), m_lines.end(), line);
  return it == m_lines.end() ? -1 : static_cast<int>(it - m_lines.begin());
}

std::string TStrings::Text() const {
  std::string text;
  // The lines "a" and "b" give "a\r\nb\r\n"; an empty list gives an empty text.
  for (const auto& line : m_lines) text += line + "\r\n";
  return text;
}

}  // namespace qx::vcl
