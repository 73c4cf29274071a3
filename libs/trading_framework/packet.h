#pragma once
// Version-1 text packs as trading answers arrive and request bodies leave:
// TPack writes data sets one after another with blank-padded headers
// ("%5d" 0x01 "%10d" 0x01), TUnpack reads every data set of a buffer.
// The format is the pack service's (libs/pack_formats/pack_v1.h), whose reader
// splits each data set here.
//
// Errors raise qx::vcl::Exception with the texts below; an unpacker keeps the
// data sets it read before the error.

#include <memory>
#include <string>
#include <vector>

#include "libs/trading_framework/vcl/exceptions.h"

class CUnPackerV1;
class TPack;

// One data set of a pack being written.
class TPackSection {
 public:
  // Writes the header for the counts at the pack's end and starts counting
  // the names and values written against them. Counts that do not fit the
  // header's fields (columns 0..99999, rows 0 and up) raise.
  void SetHeader(int colCount, int rowCount);
  // Each text followed by 0x01. A text holding 0x00 or 0x01, or more names or
  // values than the header declared, raises and writes nothing of the list.
  void AddNames(const std::vector<std::string>& names);
  void AddValues(const std::vector<std::string>& values);

  int ColCount() const { return m_nColCount; }
  int RowCount() const { return m_nRowCount; }
  int NamesWritten() const { return m_nNamesWritten; }
  int ValuesWritten() const { return m_nValuesWritten; }

 private:
  friend class TPack;
  explicit TPackSection(TPack* pack) : m_pPack(pack) {}
  void AddTexts(const std::vector<std::string>& texts, int& written, long long limit);

  TPack* m_pPack;  // the owner
  int m_nColCount = 0;
  int m_nRowCount = 0;
  int m_nNamesWritten = 0;
  int m_nValuesWritten = 0;
};

// Writes into a buffer of its own (1024 bytes at first); a zero byte always
// follows the written data without counting in Length.
class TPack {
 public:
  TPack();
  TPack(const TPack&) = delete;
  TPack& operator=(const TPack&) = delete;

  // Sections 0..n-1 exist afterwards; a new pack starts (Length 0).
  void SetSectionCount(int n);
  int SectionCount() const { return m_nSectionCount; }
  // Raises for an index outside 0..SectionCount-1.
  TPackSection& Section(int index);
  void Grow(int n);

  const char* Buffer() const { return m_buffer.data(); }
  int Length() const { return m_nLength; }
  int Capacity() const { return static_cast<int>(m_buffer.size()); }
  std::string Text() const { return std::string(m_buffer.data(), static_cast<size_t>(m_nLength)); }

 private:
  friend class TPackSection;
  // Appends the bytes (and 0x01 when `separator`), growing first as needed.
  void Append(const char* bytes, int n, bool separator);

  std::vector<char> m_buffer;  // Capacity bytes
  int m_nLength = 0;
  std::vector<std::unique_ptr<TPackSection>> m_sections;
  int m_nSectionCount = 1;
};

// One field's text inside an unpacker's buffer.
class TField {
 public:
  explicit TField(const char* text = nullptr) : m_pText(text) {}
  std::string AsString() const { return m_pText != nullptr ? std::string(m_pText) : std::string(); }
  const char* Text() const { return m_pText != nullptr ? m_pText : ""; }

 private:
  const char* m_pText;  // in the unpacker's buffer; NULL for no field
};

// One data set read: the column names, then the values row by row.
class TUnpackSection {
 public:
  TUnpackSection();
  ~TUnpackSection();
  TUnpackSection(const TUnpackSection&) = delete;
  TUnpackSection& operator=(const TUnpackSection&) = delete;

  int ColCount() const { return m_nColCount; }
  int RowCount() const { return m_nRowCount; }
  bool Eof() const { return m_bEof; }
  bool Bof() const { return m_bBof; }
  // To the first row; Eof and Bof when there is none.
  void First();
  void Next();
  // The field I of the current row; I outside 0..ColCount-1 raises
  // "列号超出范围: I". A section without rows gives empty fields.
  TField FieldByIndex(int index) const;
  std::string ColumnName(int index) const;
  int FieldCount() const { return m_nFieldCount; }

 private:
  friend class TUnpack;
  void CheckColumn(int index) const;

  std::unique_ptr<CUnPackerV1> m_reader;  // its fields are in the unpacker's buffer
  int m_nFieldCount = 0;                  // names and values
  int m_nColCount = 0;
  int m_nRowCount = 0;
  int m_nCursor = 0;  // index among the fields of the current row's first value
  bool m_bEof = true;
  bool m_bBof = true;
};

// Reads every data set of a buffer until its end. An owning unpacker copies
// the bytes; one that does not works in the caller's buffer, which it
// changes (separators become zero bytes) and which must outlive it.
class TUnpack {
 public:
  explicit TUnpack(bool ownsBuffer = true);
  ~TUnpack();
  TUnpack(const TUnpack&) = delete;
  TUnpack& operator=(const TUnpack&) = delete;

  // Raises "解包列个数错误" for a column count of 0 or less (or not a number),
  // "解包记录数错误" for a row count below 0 (or not a number), and
  // "行、列数与实际不符" when the bytes end before the data set's fields do.
  void Parse(char* buffer, int size);
  // For an owning unpacker.
  void Parse(const std::string& bytes);

  int SectionCount() const { return m_nSectionCount; }
  // Raises for an index outside 0..SectionCount-1.
  TUnpackSection& Section(int index);

 private:
  bool m_bOwnsBuffer;
  std::vector<char> m_buffer;  // the copy of an owning unpacker
  std::vector<std::unique_ptr<TUnpackSection>> m_sections;
  int m_nSectionCount = 0;
};
