#pragma once
// Test support: vantok.dll bound by its exports as an outside program binds
// it, thin wrappers over its function tables, and hand-written fixtures.

#include <memory>
#include <string>
#include <vector>

#include "libs/interfaces/pack_service.h"

namespace qx::test {

struct PackExports {
  PFN_PackServiceInit PackServiceInit;
  PFN_getPackServiceInstance getPackServiceInstance;
  PFN_getPackServiceInfo getPackServiceInfo;
};
// Loads vantok.dll from the installation folder once; fails the test when it cannot.
const PackExports& Exports();
IPackService* Service();

// A fixture of tests/data: hex bytes and "quoted" ASCII texts, '#' to the end
// of a line is a comment.
std::string LoadFixture(const std::string& name);

// Calls through an unpacker's function table (not owned).
class Reader {
 public:
  explicit Reader(IDataUnPacker* p = nullptr) : m_p(p) {}
  IDataUnPacker* get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

  int ColumnCount() const { return m_p->lpVtbl->GetColumnCount(m_p); }
  const char* ColumnName(int i) const { return m_p->lpVtbl->GetColumnName(m_p, i); }
  char ColumnType(int i) const { return m_p->lpVtbl->GetColumnType(m_p, i); }
  int ColumnScale(int i) const { return m_p->lpVtbl->GetColumnScale(m_p, i); }
  int ColumnWidth(int i) const { return m_p->lpVtbl->GetColumnWidth(m_p, i); }
  int FindColumn(const char* name) const { return m_p->lpVtbl->FindColumn(m_p, name); }
  const char* String(const char* name) const { return m_p->lpVtbl->GetStringByName(m_p, name); }
  const char* String(int i) const { return m_p->lpVtbl->GetStringAt(m_p, i); }
  char Char(const char* name) const { return m_p->lpVtbl->GetCharByName(m_p, name); }
  char Char(int i) const { return m_p->lpVtbl->GetCharAt(m_p, i); }
  double Double(const char* name) const { return m_p->lpVtbl->GetDoubleByName(m_p, name); }
  double Double(int i) const { return m_p->lpVtbl->GetDoubleAt(m_p, i); }
  int Int(const char* name) const { return m_p->lpVtbl->GetIntByName(m_p, name); }
  int Int(int i) const { return m_p->lpVtbl->GetIntAt(m_p, i); }
  const void* Raw(const char* name, int* n) const { return m_p->lpVtbl->GetRawByName(m_p, name, n); }
  const void* Raw(int i, int* n) const { return m_p->lpVtbl->GetRawAt(m_p, i, n); }
  void MoveNext() const { m_p->lpVtbl->MoveNext(m_p); }
  int IsEof() const { return m_p->lpVtbl->IsEof(m_p); }
  int IsEmpty() const { return m_p->lpVtbl->IsEmpty(m_p); }
  int Version() const { return m_p->lpVtbl->GetVersion(m_p); }
  int DatasetCount() const { return m_p->lpVtbl->GetDatasetCount(m_p); }
  int SelectByName(const char* name) const { return m_p->lpVtbl->SelectDatasetByName(m_p, name); }
  int SelectByIndex(int i) const { return m_p->lpVtbl->SelectDatasetByIndex(m_p, i); }
  int RowCount() const { return m_p->lpVtbl->GetRowCount(m_p); }

  // The column names and the values of the current data set's rows from the
  // current row on, as GetStringAt gives them.
  std::vector<std::string> Columns() const;
  std::vector<std::vector<std::string>> Rows() const;
  // Calls every getter on every column, row and data set (for damaged input
  // that opened: nothing may be read out of bounds).
  void Walk() const;

 protected:
  IDataUnPacker* m_p;
};

// An unpacker from the service's GetUnPacker over a private copy of the bytes
// (a heap block of exactly their size, so reads past the end are caught).
class Unpacked : public Reader {
 public:
  explicit Unpacked(const std::string& bytes);
  ~Unpacked();
  Unpacked(const Unpacked&) = delete;
  Unpacked& operator=(const Unpacked&) = delete;

 private:
  std::unique_ptr<char[]> m_buffer;
};

// Opens a fresh unpacker of the given version over a private copy of the
// bytes and returns Open's result.
int OpenResult(int version, const std::string& bytes);

// A packer from the service; frees the packer and then its buffer.
class Packer {
 public:
  explicit Packer(int version);
  ~Packer();
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;

  IDataPacker* get() const { return m_p; }
  int AttachBuffer(char* buffer, int capacity, int extra) {
    return m_p->lpVtbl->AttachBuffer(m_p, buffer, capacity, extra);
  }
  int StartPack() { return m_p->lpVtbl->StartPack(m_p); }
  int AddDataset(const char* name, int code = 0) { return m_p->lpVtbl->AddDataset(m_p, name, code); }
  int AddColumn(const char* name, char type = 'S', int width = 255, int scale = 0) {
    return m_p->lpVtbl->AddColumn(m_p, name, type, width, scale);
  }
  int AddRaw(const void* data, int n) { return m_p->lpVtbl->AddRawValue(m_p, data, n); }
  int AddChar(char c) { return m_p->lpVtbl->AddCharValue(m_p, c); }
  int AddDouble(double v) { return m_p->lpVtbl->AddDoubleValue(m_p, v); }
  int AddInt(int v) { return m_p->lpVtbl->AddIntValue(m_p, v); }
  int AddString(const char* s) { return m_p->lpVtbl->AddStringValue(m_p, s); }
  int FinishPack() { return m_p->lpVtbl->FinishPack(m_p); }
  char* Buffer() { return m_p->lpVtbl->GetBuffer(m_p); }
  int Length() { return m_p->lpVtbl->GetLength(m_p); }
  int Capacity() { return m_p->lpVtbl->GetCapacity(m_p); }
  int Version() { return m_p->lpVtbl->GetVersion(m_p); }
  void SetDatasetCode(int code) { m_p->lpVtbl->SetDatasetCode(m_p, code); }
  Reader OpenUnpacker() { return Reader(m_p->lpVtbl->OpenUnpacker(m_p)); }

  // The pack's bytes.
  std::string Bytes() {
    return Buffer() != nullptr ? std::string(Buffer(), static_cast<size_t>(Length())) : "";
  }

 private:
  IDataPacker* m_p;
};

// Printable form of bytes for failure messages: text as is, other bytes as \xNN.
std::string Printable(const std::string& bytes);

}  // namespace qx::test
