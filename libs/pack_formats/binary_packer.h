#pragma once
// Binary pack, version 33: the packer CPackerV2 and the unpacker CUnPackerV2.
//
// Layout (integers are 32-bit big-endian):
//   '!'  data-set count (1..32)  offset of the first data set (3)
//   per data set: name (NUL-terminated, at most 32 characters; the first data
//   set's is empty), column count, row count, data length, code, then the
//   column descriptors and the values (data length = their bytes).
//   Column descriptor: name (NUL-terminated, at most 64 characters), type,
//   width, scale (one byte).
//   Value: type 'R' length + bytes + NUL; type 'C' one byte + NUL; any other
//   type its text + NUL.
//
// Also built as the static library `binary_packer`.

#include <cstdint>

#include "libs/interfaces/pack_service.h"

class CUnPackerV2 : public IDataUnPacker {
 public:
  using Interface = IDataUnPacker;

  static constexpr int kOk = 0;
  static constexpr int kNoMemory = -1;
  static constexpr int kMalformed = -5;

  CUnPackerV2();
  ~CUnPackerV2();
  CUnPackerV2(const CUnPackerV2&) = delete;
  CUnPackerV2& operator=(const CUnPackerV2&) = delete;

  int GetColumnCount();
  const char* GetColumnName(int index);
  char GetColumnType(int index);
  int GetColumnScale(int index);
  int GetColumnWidth(int index);
  int FindColumn(const char* name);  // counted from 0; -1 when unknown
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
  // Checks the whole structure; keeps pointers into the buffer.
  int Open(char* buffer, int length);
  int GetDatasetCount();
  int SelectDatasetByName(const char* name);
  int SelectDatasetByIndex(int index);
  char* GetBuffer();
  int GetLength();
  int GetRowCount();

  static const IDataUnPackerVtbl s_vtbl;
  static constexpr int MAX_DATASET = 32;
  // Values found per block when rows are split from their NULs.
  static constexpr int kBlockValues = 1024;

  // A column descriptor as read from the pack.
  struct Column {
    const char* pszName;
    int nIndex;
    char cType;
    int nWidth;
    int nScale;
  };

 private:
  struct Value {
    const char* pData;
    int nRawLength;  // for type 'R'; 0 otherwise
  };
  struct DatasetReader {
    // Head, in the machine's order.
    int nColumnCount;
    int nRowCount;
    int nDataLength;
    int nCode;
    const char* pszName;
    Column* pColumns;
    int nColumnCapacity;
    uint64_t* pCharPattern;  // for the quick check of the values (see binary_packer.cpp)
    int nFirstRowOffset;     // of the first value
    int nValuesEnd;          // offset of the first byte after the values
    Value* pRow;             // the values of row nDecodedRow, found when first read
    int nDecodedRow;
    const char* pRowEnd;  // where row nDecodedRow ends
    // When every value ends at its own NUL (no "R" column, no "C" value of
    // byte 0), rows are found a block at a time from the NULs, 64 bytes at a
    // time: the values of rows [nBlockRow, nBlockRow + nBlockRows), row by row.
    int bSplit;
    int* pStarts;  // offsets of the values; kBlockValues entries, or one row when that is longer
    int nBlockCapacity;
    int nBlockRow;
    int nBlockRows;
    int nBlockEnd;        // offset of the first byte after the block's values
    int* pSortedColumns;  // column indexes sorted by name, made on first lookup by name
    int bSorted;
    int nCurrentRow;
    int bEof;
    int bBof;
  };

  void Reset();
  int ParseDataset(DatasetReader& ds, const char* buffer, int length, int* pos);
  bool SplitBlock(DatasetReader& ds);
  int ColumnIndex(const char* name);
  const Column* ColumnAt(int index) const;
  // The data of the current row's column, NULL when there is none.
  const char* DataAt(int index) {
    const DatasetReader& ds = *m_pCurrentDataset;
    const int inBlock = ds.nCurrentRow - ds.nBlockRow;
    // A row of the block found last (nBlockRows is 0 unless bSplit).
    if (index >= 0 && index < ds.nColumnCount && inBlock >= 0 && inBlock < ds.nBlockRows) [[likely]]
      return m_pBuffer + ds.pStarts[inBlock * ds.nColumnCount + index];
    const Value* v = FindValue(index);
    return v != nullptr ? v->pData : nullptr;
  }
  const Value* FindValue(int index);

  const char* m_pBizPackHead;
  DatasetReader m_datasets[MAX_DATASET];
  int m_nDatasetCount;
  DatasetReader* m_pCurrentDataset;
  int m_nCurrentIndex;
  char* m_pBuffer;
  int m_nLength;
};

class CPackerV2 : public IDataPacker {
 public:
  using Interface = IDataPacker;

  static constexpr int kRefused = -1;  // no memory, misuse, or a value its column refuses
  static constexpr int kTooManyDatasets = -2;

  CPackerV2();
  ~CPackerV2();  // the buffer stays the caller's
  CPackerV2(const CPackerV2&) = delete;
  CPackerV2& operator=(const CPackerV2&) = delete;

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

  static constexpr int MAX_DATASET = 32;
  static constexpr int MaxDatasetName = 32;
  static constexpr int MaxColumnName = 64;

 private:
  struct Column {
    int nDescriptorOffset;  // offset of the type byte; the width follows it
    char cType;
    int nWidth;
  };

  bool Grow(long long size);
  bool MakeRoom(long long n) { return Grow(static_cast<long long>(m_nLength) + n); }
  int CloseDataset();
  int HeadInt(int field) const;
  void SetHeadInt(int field, int value);
  const Column* CurrentColumn() const;
  int AddBytes(const char* bytes, int n);
  char* RoomForText();
  int TextWritten(const Column* col, int n);
  int ValueWritten(int bytes);

  int m_bOwnBuffer;
  char* m_pBuffer;
  int m_nLength;
  int m_nSize;
  Column* m_pColumns;
  int m_nColumnCapacity;
  int m_nColumnCount;
  int m_nCurrentField;
  int m_nDescriptorBytes;
  int m_nFieldCount;
  int m_nDatasetCount;
  int m_nDatasetHeadOffset;  // of the current data set's column count; 0 when none is open
  CUnPackerV2* m_pUnPacker;
  int m_nExtra;
};
