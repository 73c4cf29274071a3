#pragma once
// Lists of the component layer: TList (pointers), TObjectList (objects,
// freed on removal when it owns them) and TStrings (texts).

#include <string>
#include <vector>

#include "libs/trading_framework/vcl/object.h"

namespace qx::vcl {

enum TListNotification { lnAdded, lnExtracted, lnDeleted };

// A list of pointers. Every change passes through Notify, which descendants
// override to own or watch their items. Indexes outside the list raise
// EListError.
class TList : public TObject {
 public:
  TList() = default;
  ~TList() override;

  int Count() const { return static_cast<int>(m_items.size()); }
  void* Items(int index) const;
  int IndexOf(const void* item) const;
  // The index of the new item.
  int Add(void* item);
  void Insert(int index, void* item);
  // Removes the item at the index (deleted: an owning list frees it).
  void Delete(int index);
  // Removes the first occurrence; its former index, or -1.
  int Remove(void* item);
  // Removes the first occurrence without freeing it; the item, or NULL.
  void* Extract(void* item);
  // Deletes every item, the last first.
  void Clear();

 protected:
  virtual void Notify(void* item, TListNotification action) {}

 private:
  std::vector<void*> m_items;
};

// A list of objects that frees them on deletion while OwnsObjects is set.
class TObjectList : public TList {
 public:
  explicit TObjectList(bool ownsObjects = true) : m_bOwnsObjects(ownsObjects) {}
  ~TObjectList() override;

  bool OwnsObjects() const { return m_bOwnsObjects; }
  void SetOwnsObjects(bool owns) { m_bOwnsObjects = owns; }
  TObject* Items(int index) const { return static_cast<TObject*>(TList::Items(index)); }
  int Add(TObject* item) { return TList::Add(item); }
  int Remove(TObject* item) { return TList::Remove(item); }
  int IndexOf(const TObject* item) const { return TList::IndexOf(item); }

 protected:
  void Notify(void* item, TListNotification action) override;

 private:
  bool m_bOwnsObjects;
};

// A list of texts. Text joins the lines, each followed by CR LF.
class TStrings : public TObject {
 public:
  int Count() const { return static_cast<int>(m_lines.size()); }
  const std::string& Strings(int index) const;
  int Add(const std::string& line);
  void Delete(int index);
  void Clear() { m_lines.clear(); }
  int IndexOf(const std::string& line) const;
  std::string Text() const;
  const std::vector<std::string>& Lines() const { return m_lines; }

 private:
  std::vector<std::string> m_lines;
};

}  // namespace qx::vcl
