#pragma once
// Text pack, version 1: the packer CPackerV1 and the unpacker CUnPackerV1.
//
// A pack is one or more data sets back to back. A data set is a 17-byte
// header (column count "%05d", 0x01, row count "%010d", 0x01; readers also
// take blank padding), then the column names, then the values row by row,
// each field followed by 0x01. Numbers are decimal text. The byte 0x01 never
// occurs inside a name or value: the packer refuses such texts.
//
// Also built as the static library `pack_v1`, for programs that write or
// read this format without the service.

#include "libs/interfaces/pack_service.h"

class CUnPackerV1 : public IDataUnPacker {
 public:
  using Interface = IDataUnPacker;

  // Return codes of Open.
  static constexpr int kOk = 0;
  static constexpr int kBadCount = -1;  // a negative or out-of-range count
  static constexpr int kNoMemory = -3;
  static constexpr int kShortData = -4;  // the data end before the first data set does

  CUnPackerV1();
  ~CUnPackerV1();
  CUnPackerV1(const CUnPackerV1&) = delete;
  CUnPackerV1& operator=(const CUnPackerV1&) = delete;

  int GetColumnCount();
  const char* GetColumnName(int index);
  char GetColumnType(int index);
  int GetColumnScale(int index);
  int GetColumnWidth(int index);
  int FindColumn(const char* name);  // counted from 1; 0 when unknown
  const char* GetStringByName(const char* name);
  const char* GetStringAt(int index);
  char GetCharByName(const char* name);
  char GetCharAt(int index);
  double GetDoubleByName(const char* name);
  double GetDoubleAt(int index);
  int GetIntByName(const char* name);
  int GetIntAt(int index);
  const void* GetRawByName(const char* name, int* length);
  const void* GetRawAt(int index, int* length);
  int GetReserved();
  void MoveNext();
  int IsEof();
  int IsEmpty();
  int Destroy();
  int GetVersion();
  // Parses the first data set in place: separators become NUL bytes and the
  // unpacker keeps pointers into the buffer.
  int Open(char* buffer, int length);
  int GetDatasetCount();
  int SelectDatasetByName(const char* name);
  int SelectDatasetByIndex(int index);
  char* GetBuffer();
  int GetLength();
  int GetRowCount();

  // Opens over a private copy of the bytes, leaving the caller's buffer as it is.
  int OpenCopy(const char* buffer, int length);
  // The fields of the open data set, the names first and then the values row
  // by row, whatever the current row: FieldAt is NULL outside
  // 0..GetFieldCount()-1.
  int GetFieldCount() const { return m_reader.nFieldCount; }
  const char* FieldAt(int index) const {
    return index >= 0 && index < m_reader.nFieldCount ? Field(index) : nullptr;
  }

  static const IDataUnPackerVtbl s_vtbl;

 private:
  struct Reader {
    int nColumnCount;
    int nRowCount;
    int nFieldCount;
    int nTableCapacity;
    int* pFields;     // offsets in the buffer: names first, then the values row by row
    int nCurrentRow;  // index in pFields of the current row's first value
    int bEof;
    int bBof;
  };

  void Reset();
  const char* Field(int index) const { return m_pBuffer + m_reader.pFields[index]; }
  int ColumnIndex(const char* name) const;  // counted from 0; -1 when unknown
  const char* ValueAt(int index) const;     // NULL when there is no such value

  Reader m_reader;
  char* m_pBuffer;
  int m_nLength;
  char* m_pCopy;  // the private copy of OpenCopy
  int m_nCopyCapacity;
};

class CPackerV1 : public IDataPacker {
 public:
  using Interface = IDataPacker;

  CPackerV1();
  ~CPackerV1();  // the buffer stays the caller's
  CPackerV1(const CPackerV1&) = delete;
  CPackerV1& operator=(const CPackerV1&) = delete;

  int AttachBuffer(char* buffer, int capacity, int extra);
  int StartPack();
  int AddDataset(const char* name, int code);
  int AddColumn(const char* name, char type, int width, int scale);
  int AddRawValue(const void* data, int length);
  int AddCharValue(char c);
  int AddDoubleValue(double v);
  int AddIntValue(int v);
  int AddStringValue(const char* s);
  int FinishPack();
  char* GetBuffer();
  int GetLength();
  int GetCapacity();
  int GetVersion();
  void SetDatasetCode(int code);
  IDataUnPacker* OpenUnpacker();

  static const IDataPackerVtbl s_vtbl;

  static constexpr int kHeaderSize = 17;
  static constexpr int kMaxColumns = 99999;  // what the 5-digit header field holds
  // The most decimals a double is written with: every digit after the 1074th
  // is 0 for every double. AddColumn refuses an "F" column of a larger scale.
  static constexpr int kMaxPrecision = 1074;

 private:
  bool MakeRoom(long long n);
  int AppendField(const char* text, int n);
  char* RoomForText();
  int TextWritten(int n);
  void WriteHeader(int offset, int columns, int rows);
  bool IsDatasetOpen() const { return m_bDatasetOpen != 0; }

  char* m_pBuffer;
  int m_nCapacity;
  int m_nLength;
  int m_bFinished;
  int m_nColumnCount;
  int m_nRowCount;
  int m_nHeadOffset;
  // 1 once AddDataset wrote the header at m_nHeadOffset, until StartPack or
  // AttachBuffer: values added before any header open no data set.
  int m_bDatasetOpen;
  int m_nValueCount;
  int m_nPrecision;
  CUnPackerV1* m_pUnPacker;
};
