/*
 * Turns a scripted text into an answer that can be read like a data set. AnswerDataOf has RowOf
 * split the text into attributes, wraps them in a CDataRow and puts that row into a new CDataSet.
 * The data set judges success and error text from row 0 alone, through the row's error_no and
 * error_info attributes. Columns, enumeration, adding, removing and the value searches are stubs
 * that give null, false or nothing. Rows handed out are the set's own objects, so a caller's
 * WriteAttr changes what later readers of the set see.
 */
#include "standins/dlls/trading/nucleo/answer_data.h"

#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace qx::nucleo {
namespace {

// One answer row: attributes by name.
class CDataRow final : public qx::InterfacedObject, public IDataItemBase {
 public:
  explicit CDataRow(std::map<std::string, std::string> attrs) : m_attrs(std::move(attrs)) {}
  QX_IMPLEMENT_INTERFACED

  std::string ReadAttr(const std::string& name) override {
    // Uses find and not operator[], which would add an empty attribute for each unknown name and
    // make it appear in GetXML. A missing attribute therefore reads the same as an empty one.
    auto it = m_attrs.find(name);
    return it != m_attrs.end() ? it->second : std::string();
  }
  void WriteAttr(const std::string& name, const std::string& value) override { m_attrs[name] = value; }
  void GetXML(std::string& text) override {
    text = "<Item";
    // The map is sorted by name, so the output order does not depend on the order of writing:
    // error_info "x" and error_no "1" give <Item error_info="x" error_no="1"/>.
    for (const auto& [name, value] : m_attrs) text += " " + name + "=\"" + value + "\"";
    text += "/>";
  }
  bool Insert() override { return false; }
  bool Delete() override { return false; }
  void Assign(IInterface*) override {}
  std::string Value(int) override { return std::string(); }
  void SetValue(int, const std::string&) override {}
  std::string DisplayValue(int) override { return std::string(); }
  void SetDisplayValue(int, const std::string&) override {}
  std::string ErrorNo() override { return ReadAttr("error_no"); }
  std::string ErrorInfo() override { return ReadAttr("error_info"); }
  std::string TempData() override { return ReadAttr("_TempData_"); }
  void SetTempData(const std::string& value) override { WriteAttr("_TempData_", value); }
  // A missing index reads as an empty string, which atoi turns into 0.
  int UserIndex() override { return std::atoi(ReadAttr("_UserIndex_").c_str()); }
  void SetUserIndex(int value) override { WriteAttr("_UserIndex_", std::to_string(value)); }
  void SetErrorNo(const std::string& value) override { WriteAttr("error_no", value); }
  void SetErrorInfo(const std::string& value) override { WriteAttr("error_info", value); }

 protected:
  void* GetInterface(const TGUID& iid) override {
    // A row answers to its base interface ids too, and all of them get the same IDataItemBase
    // pointer.
    if (iid == IInterface::IID || iid == IDataItem::IID || iid == IDataItemBase::IID)
      return static_cast<IDataItemBase*>(this);
    return nullptr;
  }

 private:
  std::map<std::string, std::string> m_attrs;
};

// An answer's data set: its rows, no column definitions. Success as the
// framework's data sets read it: row 0's error_no is 0 (or empty).
class CDataSet final : public qx::InterfacedObject, public IDataListBase {
 public:
  explicit CDataSet(std::vector<std::map<std::string, std::string>> rows) {
    // Each attribute map is moved into its row, which leaves the by-value parameter's maps spent;
    // the caller's own data is not touched.
    for (auto& attrs : rows)
      m_rows.push_back(qx::IntfRef<IDataItemBase>::Share(new CDataRow(std::move(attrs))));
  }
  QX_IMPLEMENT_INTERFACED

  void Column(int, IColumn** out) override { Clear(out); }
  int ColumnCount() override { return 0; }
  void ItemByColumnValue(int, const std::string&, IDataItem** out) override { Clear(out); }
  void Item(int index, IDataItem** out) override {
    if (out == nullptr) return;
    *out = nullptr;
    // The sign is tested before the cast, since -1 as a size_t would be a huge number. An index
    // outside the rows leaves *out null; a valid one gives the row with a reference the caller
    // must Release.
    if (index < 0 || static_cast<size_t>(index) >= m_rows.size()) return;
    *out = m_rows[static_cast<size_t>(index)].Get();
    (*out)->AddRef();
  }
  int Count() override { return static_cast<int>(m_rows.size()); }
  void GetEnumerator(IDataListEnumerator** out) override { Clear(out); }
  void Append(IInterface*, IDataItem** out) override { Clear(out); }
  void Insert(int, IInterface*, IDataItem** out) override { Clear(out); }
  void Remove(IDataItem*) override {}
  void ItemByAttr(const std::string& name, const std::string& value, IDataItem** out) override {
    Clear(out);
    for (size_t i = 0; i < m_rows.size(); ++i) {
      // The first match wins, and Item adds the caller's reference. Because a missing attribute
      // reads as empty, a search for an empty value also matches a row without that attribute.
      if (m_rows[i]->ReadAttr(name) == value) return Item(static_cast<int>(i), out);
    }
  }
  void FindByValues(const std::vector<std::string>&, const std::vector<std::string>&,
                    IDataItem** out) override {
    Clear(out);
  }
  void FindByItemValue(IDataItem*, const std::string&, IDataItem** out, bool) override { Clear(out); }
  void FindByItem(IDataItem*, const std::vector<std::string>&, IDataItem** out, bool) override { Clear(out); }
  bool Exists(IDataItem*, const std::vector<std::string>&) override { return false; }
  bool IsSuccess() override {
    // A set without rows is not a success, yet GetError reports no error for it either, so a
    // caller that must tell the two apart has to look at Count.
    if (m_rows.empty()) return false;
    const std::string number = m_rows[0]->ErrorNo();
    return number.empty() || std::atoi(number.c_str()) == 0;
  }
  bool GetError(std::string& text) override {
    // Cleared first, so the text is empty whenever the result is false.
    text.clear();
    if (m_rows.empty() || IsSuccess()) return false;
    text = m_rows[0]->ErrorInfo();
    return true;
  }
  bool GetCached() override { return true; }
  void SetCached(bool) override {}
  void ItemBase(int index, IDataItemBase** out) override {
    if (out == nullptr) return;
    *out = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= m_rows.size()) return;
    *out = m_rows[static_cast<size_t>(index)].Get();
    (*out)->AddRef();
  }

 protected:
  void* GetInterface(const TGUID& iid) override {
    if (iid == IInterface::IID || iid == IDataList::IID || iid == IDataListBase::IID)
      return static_cast<IDataListBase*>(this);
    return nullptr;
  }

 private:
  template <typename T>
  static void Clear(T** out) {
    if (out != nullptr) *out = nullptr;
  }
  std::vector<qx::IntfRef<IDataItemBase>> m_rows;
};

// "name=value;name=value" as attributes.
std::map<std::string, std::string> RowOf(const std::string& text) {
  std::map<std::string, std::string> attrs;
  size_t from = 0;
  // Cuts one pair per round. "error_no=0;entrust_no=5" gives "error_no=0" with end at 10, then
  // goes on from 11; the last pair has no ';' and ends at the text's size, which stops the loop.
  while (from < text.size()) {
    size_t end = text.find(';', from);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(from, end - from);
    const size_t eq = pair.find('=');
    // Splits at the first '=', so a value may contain further ones: "a=b=c" stores "b=c" under
    // "a". A piece without '=' is dropped, and a repeated name keeps its last value.
    if (eq != std::string::npos) attrs[pair.substr(0, eq)] = pair.substr(eq + 1);
    from = end + 1;
  }
  return attrs;
}

}  // namespace

qx::IntfRef<IDataListBase> AnswerDataOf(const std::string& row) {
  // An empty text still makes one row, without attributes; its empty error_no counts as success.
  return qx::IntfRef<IDataListBase>::Share(new CDataSet({RowOf(row)}));
}

}  // namespace qx::nucleo
