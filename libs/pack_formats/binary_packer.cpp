#include "libs/pack_formats/binary_packer.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <cpuid.h>
#include <immintrin.h>

#include "libs/pack_formats/byte_scan.h"
#include "libs/pack_formats/fixed_format.h"
#include "libs/pack_formats/short_copy.h"
#include "libs/pack_formats/slot_thunk.h"

namespace {

constexpr int kHeadSize = 16;  // column count, row count, data length, code
constexpr int kHeadColumns = 0;
constexpr int kHeadRows = 1;
constexpr int kHeadDataLength = 2;
constexpr int kHeadCode = 3;

int ReadBigEndian(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<int>((static_cast<unsigned>(b[0]) << 24) | (static_cast<unsigned>(b[1]) << 16) |
                          (static_cast<unsigned>(b[2]) << 8) | b[3]);
}

void WriteBigEndian(char* p, int value) {
  const auto v = static_cast<unsigned>(value);
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

int ReadNative(const char* p) {
  int v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void WriteNative(char* p, int v) {
  std::memcpy(p, &v, sizeof v);
}

// The values of a data set are walked in full by Open, so that reading one
// later needs no checks.

// The exact walk, value by value: the position after the rows, or -1 when a
// value is malformed. *split is set to whether every value ends at its own
// NUL.
int WalkValues(const CUnPackerV2::Column* columns, int columnCount, const char* buffer, int p, int end,
               int rows, bool* split) {
  *split = true;
  for (int r = 0; r < rows; ++r) {
    for (const CUnPackerV2::Column* col = columns; col != columns + columnCount; ++col) {
      if (col->cType == 'R') {
        // A big-endian length n (0 to the width), n bytes, a NUL.
        if (end - p < 5) return -1;
        const int n = ReadBigEndian(buffer + p);
        if (n < 0 || n > col->nWidth || n > end - p - 5 || buffer[p + 4 + n] != '\0') return -1;
        p += n + 5;
        *split = false;
      } else if (col->cType == 'C') {
        // One byte and a NUL.
        if (end - p < 2 || buffer[p + 1] != '\0') return -1;
        if (buffer[p] == '\0') *split = false;
        p += 2;
      } else {
        // A text and its NUL.
        const void* nul = std::memchr(buffer + p, 0, static_cast<size_t>(end - p));
        if (nul == nullptr) return -1;
        p = static_cast<int>(static_cast<const char*>(nul) - buffer) + 1;
      }
    }
  }
  return p;
}

// A quick check of the values of a data set without "R" columns, 64 bytes at
// a time with AVX2, BMI2 and POPCNT. Each value then ends at its own NUL
// unless it is a "C" value whose byte is 0; so the values fill [begin, end)
// exactly, as the exact walk would find them, when the bytes hold one NUL per
// value, the last byte is a NUL, and the NUL that ends each "C" value lies 2
// bytes after the NUL before it. When this says no, the exact walk decides.
//
// charPattern (NULL without "C" columns): entry k has bit i set when value
// k + i of a row (counted on past the row's end) is a "C" value.
__attribute__((target("popcnt,bmi,bmi2,avx2"))) bool ValuesFillExactly(const char* buffer, int begin, int end,
                                                                       long long values, int columns,
                                                                       const uint64_t* charPattern) {
  long long nuls = 0;
  // The previous block's NULs: the value before the first ends at begin - 1.
  uint64_t before = uint64_t{1} << 63;
  uint64_t bad = 0;
  for (int p = begin; p < end; p += 64) {
    const uint64_t m = end - p >= 64 ? qx::NulMask64Avx2(buffer + p)
                                     : qx::SeparatorMask<qx::ScanFor::Nul>(buffer + p, end - p);
    if (charPattern != nullptr) {
      const uint64_t oneBefore = (m << 1) | (before >> 63);
      const uint64_t twoBefore = (m << 2) | (before >> 62);
      const uint64_t afterOneByte = m & twoBefore & ~oneBefore;
      // The NULs that end "C" values: the value of rank `nuls` is the first of this block.
      const uint64_t endsOfChars =
          _pdep_u64(charPattern[static_cast<unsigned long long>(nuls) % static_cast<unsigned>(columns)], m);
      bad |= endsOfChars & ~afterOneByte;
    }
    before = m;
    nuls += __builtin_popcountll(m);
  }
  return bad == 0 && nuls == values && buffer[end - 1] == '\0';
}

bool HasQuickCheck() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx2");
}

// AMD processors before family 19h run pdep in microcode, hundreds of cycles
// each: there the exact walk is the quicker one for data sets with "C" columns.
bool HasFastPdep() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool amd = ebx == 0x68747541 && edx == 0x69746e65 && ecx == 0x444d4163;  // "AuthenticAMD"
  if (!amd) return true;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  unsigned int family = (eax >> 8) & 0xF;
  if (family == 0xF) family += (eax >> 20) & 0xFF;
  return family >= 0x19;
}

const bool g_bQuickCheck = HasQuickCheck();
const bool g_bQuickCheckChars = g_bQuickCheck && HasFastPdep();

int ClampToInt(long long v) {
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// CUnPackerV2

const IDataUnPackerVtbl CUnPackerV2::s_vtbl = {
    &qx::SlotThunk<&CUnPackerV2::GetColumnCount>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetColumnName>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetColumnType>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetColumnScale>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetColumnWidth>::Call,
    &qx::SlotThunk<&CUnPackerV2::FindColumn>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetStringByName>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetStringAt>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetCharByName>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetCharAt>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetDoubleByName>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetDoubleAt>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetIntByName>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetIntAt>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetRawByName>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetRawAt>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetReserved>::Call,
    &qx::SlotThunk<&CUnPackerV2::MoveNext>::Call,
    &qx::SlotThunk<&CUnPackerV2::IsEof>::Call,
    &qx::SlotThunk<&CUnPackerV2::IsEmpty>::Call,
    &qx::SlotThunk<&CUnPackerV2::Destroy>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetVersion>::Call,
    &qx::SlotThunk<&CUnPackerV2::Open>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetDatasetCount>::Call,
    &qx::SlotThunk<&CUnPackerV2::SelectDatasetByName>::Call,
    &qx::SlotThunk<&CUnPackerV2::SelectDatasetByIndex>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetBuffer>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetLength>::Call,
    &qx::SlotThunk<&CUnPackerV2::GetRowCount>::Call,
};

CUnPackerV2::CUnPackerV2()
    : IDataUnPacker{&s_vtbl},
      m_pBizPackHead(nullptr),
      m_datasets{},
      m_nDatasetCount(0),
      m_pCurrentDataset(&m_datasets[0]),
      m_nCurrentIndex(0),
      m_pBuffer(nullptr),
      m_nLength(0) {
  Reset();
}

CUnPackerV2::~CUnPackerV2() {
  for (DatasetReader& ds : m_datasets) {
    std::free(ds.pColumns);
    std::free(ds.pCharPattern);
    std::free(ds.pRow);
    std::free(ds.pStarts);
    std::free(ds.pSortedColumns);
  }
}

void CUnPackerV2::Reset() {
  m_pBizPackHead = nullptr;
  m_nDatasetCount = 0;
  for (DatasetReader& ds : m_datasets) {
    ds.nColumnCount = ds.nRowCount = ds.nDataLength = ds.nCode = 0;
    ds.pszName = "";
    ds.bSorted = 0;
    ds.nDecodedRow = -1;
    ds.bSplit = 0;
    ds.nBlockRows = 0;
    ds.nFirstRowOffset = 0;
    ds.nValuesEnd = 0;
    ds.nCurrentRow = 0;
    ds.bEof = ds.bBof = 1;
  }
  m_pCurrentDataset = &m_datasets[0];
  m_nCurrentIndex = 0;
}

int CUnPackerV2::Open(char* buffer, int length) {
  Reset();
  m_pBuffer = buffer;
  m_nLength = length;
  if (buffer == nullptr || length <= 3) return kMalformed;
  const auto* head = reinterpret_cast<const unsigned char*>(buffer);
  const int count = head[1];
  if (head[0] != '!' || count == 0 || count > MAX_DATASET || head[2] <= 2) return kMalformed;

  int pos = head[2];
  for (int i = 0; i < count; ++i) {
    const int rc = ParseDataset(m_datasets[i], buffer, length, &pos);
    if (rc != kOk) {
      Reset();
      return rc;
    }
  }
  // The rest of the buffer is not looked at.
  m_pBizPackHead = buffer;
  m_nDatasetCount = count;
  for (int i = 0; i < count; ++i) {
    DatasetReader& ds = m_datasets[i];
    ds.nCurrentRow = 0;
    ds.bEof = ds.bBof = ds.nRowCount > 0 ? 0 : 1;
  }
  return kOk;
}

// Reads one data set at *pos. Nothing read from the buffer is trusted: every
// count and length is checked against the bytes that are really there.
int CUnPackerV2::ParseDataset(DatasetReader& ds, const char* buffer, int length, int* pos) {
  int p = *pos;
  if (p >= length) return kMalformed;
  const char* nul = static_cast<const char*>(std::memchr(buffer + p, 0, static_cast<size_t>(length - p)));
  if (nul == nullptr) return kMalformed;
  ds.pszName = buffer + p;
  p = static_cast<int>(nul - buffer) + 1;
  if (length - p < kHeadSize) return kMalformed;
  const int columns = ReadBigEndian(buffer + p);
  const int rows = ReadBigEndian(buffer + p + 4);
  const int dataLength = ReadBigEndian(buffer + p + 8);
  ds.nCode = ReadBigEndian(buffer + p + 12);
  p += kHeadSize;
  if (columns < 0 || rows < 0 || dataLength < 0 || dataLength > length - p) return kMalformed;
  const int dataEnd = p + dataLength;

  // Column descriptors: a name, its NUL, type, width and scale: 7 bytes at least.
  if (columns > dataLength / 7) return kMalformed;
  if (columns > ds.nColumnCapacity) {
    void* table = std::realloc(ds.pColumns, static_cast<size_t>(columns) * sizeof(Column));
    if (table == nullptr) return kNoMemory;
    ds.pColumns = static_cast<Column*>(table);
    table = std::realloc(ds.pRow, static_cast<size_t>(columns) * sizeof(Value));
    if (table == nullptr) return kNoMemory;
    ds.pRow = static_cast<Value*>(table);
    ds.nColumnCapacity = columns;
    std::free(ds.pSortedColumns);
    ds.pSortedColumns = nullptr;
    std::free(ds.pCharPattern);
    ds.pCharPattern = nullptr;
  }
  bool hasRaw = false;
  bool hasChar = false;
  for (int c = 0; c < columns; ++c) {
    const char* end = static_cast<const char*>(std::memchr(buffer + p, 0, static_cast<size_t>(dataEnd - p)));
    if (end == nullptr) return kMalformed;
    Column& col = ds.pColumns[c];
    col.pszName = buffer + p;
    p = static_cast<int>(end - buffer) + 1;
    if (dataEnd - p < 6) return kMalformed;
    col.nIndex = c;
    col.cType = buffer[p];
    col.nWidth = ReadBigEndian(buffer + p + 1);
    col.nScale = static_cast<unsigned char>(buffer[p + 5]);
    p += 6;
    hasRaw |= col.cType == 'R';
    hasChar |= col.cType == 'C';
  }

  // Values: each takes one byte at least, so more than the bytes left is malformed.
  const long long values = static_cast<long long>(rows) * columns;
  if (values > dataEnd - p) return kMalformed;
  ds.nFirstRowOffset = p;
  ds.nValuesEnd = dataEnd;
  if (values > 0) {
    bool whole = false;
    if (g_bQuickCheck && !hasRaw && (!hasChar || g_bQuickCheckChars)) {
      if (hasChar && ds.pCharPattern == nullptr) {
        ds.pCharPattern =
            static_cast<uint64_t*>(std::malloc(static_cast<size_t>(ds.nColumnCapacity) * sizeof(uint64_t)));
      }
      if (!hasChar || ds.pCharPattern != nullptr) {
        if (hasChar) {
          // Entry 0 value by value; each next entry is the one before moved on by a value.
          uint64_t pattern = 0;
          int c = 0;
          for (int i = 0; i < 64; ++i, c = c + 1 == columns ? 0 : c + 1) {
            if (ds.pColumns[c].cType == 'C') pattern |= uint64_t{1} << i;
          }
          for (int k = 0; k < columns; ++k, c = c + 1 == columns ? 0 : c + 1) {
            ds.pCharPattern[k] = pattern;
            pattern = (pattern >> 1) | (uint64_t{ds.pColumns[c].cType == 'C'} << 63);
          }
        }
        whole = ValuesFillExactly(buffer, p, dataEnd, values, columns, hasChar ? ds.pCharPattern : nullptr);
      }
    }
    // The quick check holds only when every value ends at its own NUL.
    bool split = true;
    if (whole) {
      p = dataEnd;
    } else {
      p = WalkValues(ds.pColumns, columns, buffer, p, dataEnd, rows, &split);
      if (p < 0) return kMalformed;
    }
    ds.bSplit = split ? 1 : 0;
  }
  if (p != dataEnd) return kMalformed;

  ds.nColumnCount = columns;
  ds.nRowCount = rows;
  ds.nDataLength = dataLength;
  ds.bSorted = 0;
  ds.nDecodedRow = -1;
  ds.nBlockRows = 0;
  *pos = dataEnd;
  return kOk;
}

// Where each of `needed` values from pos on begins, from their NULs (see
// qx::SplitFields); starts[needed] is where the last one ends.
__attribute__((target_clones("arch=x86-64-v3", "default"))) static bool FindValueStarts(char* buffer, int end,
                                                                                        int pos, int needed,
                                                                                        int* starts) {
  return qx::SplitFields<qx::ScanFor::Nul, false>(buffer, end, pos, needed, starts);
}

// Finds the values of the block of rows that holds the current row, from the
// block before (rows are only ever read forward) or from the first row. Open
// has checked that each value ends at its own NUL within the data. False
// when there is no memory for the block.
bool CUnPackerV2::SplitBlock(DatasetReader& ds) {
  const int columns = ds.nColumnCount;
  const int blockRows = std::max(1, kBlockValues / columns);
  if (ds.pStarts == nullptr || ds.nBlockCapacity < blockRows * columns) {
    void* block = std::realloc(ds.pStarts, (static_cast<size_t>(blockRows) * columns + 1) * sizeof(int));
    if (block == nullptr) return false;
    ds.pStarts = static_cast<int*>(block);
    ds.nBlockCapacity = blockRows * columns;
  }
  int row = 0;
  int pos = ds.nFirstRowOffset;
  if (ds.nBlockRows > 0 && ds.nCurrentRow >= ds.nBlockRow + ds.nBlockRows) {
    row = ds.nBlockRow + ds.nBlockRows;
    pos = ds.nBlockEnd;
  }
  for (;;) {
    const int rows = std::min(blockRows, ds.nRowCount - row);
    const int values = rows * columns;
    if (!FindValueStarts(m_pBuffer, ds.nValuesEnd, pos, values, ds.pStarts)) return false;  // not after Open
    pos = ds.pStarts[values];
    ds.nBlockRow = row;
    ds.nBlockRows = rows;
    ds.nBlockEnd = pos;
    if (ds.nCurrentRow < row + rows) return true;
    row += rows;
  }
}

int CUnPackerV2::ColumnIndex(const char* name) {
  DatasetReader& ds = *m_pCurrentDataset;
  if (name == nullptr || ds.nColumnCount == 0) return -1;
  if (!ds.bSorted) {
    if (ds.pSortedColumns == nullptr) {
      ds.pSortedColumns =
          static_cast<int*>(std::malloc(static_cast<size_t>(ds.nColumnCapacity) * sizeof(int)));
    }
    if (ds.pSortedColumns == nullptr) {
      // No memory for the index: look the name up in column order.
      for (int i = 0; i < ds.nColumnCount; ++i) {
        if (std::strcmp(ds.pColumns[i].pszName, name) == 0) return i;
      }
      return -1;
    }
    for (int i = 0; i < ds.nColumnCount; ++i) ds.pSortedColumns[i] = i;
    // Stable, so that of columns with the same name the first is found.
    std::stable_sort(ds.pSortedColumns, ds.pSortedColumns + ds.nColumnCount, [&ds](int a, int b) {
      return std::strcmp(ds.pColumns[a].pszName, ds.pColumns[b].pszName) < 0;
    });
    ds.bSorted = 1;
  }
  const int* first = ds.pSortedColumns;
  const int* last = first + ds.nColumnCount;
  const int* it = std::lower_bound(first, last, name, [&ds](int c, const char* key) {
    return std::strcmp(ds.pColumns[c].pszName, key) < 0;
  });
  if (it == last || std::strcmp(ds.pColumns[*it].pszName, name) != 0) return -1;
  return *it;
}

const CUnPackerV2::Column* CUnPackerV2::ColumnAt(int index) const {
  const DatasetReader& ds = *m_pCurrentDataset;
  return index >= 0 && index < ds.nColumnCount ? &ds.pColumns[index] : nullptr;
}

// The value when the current row is not in the block found last: the block
// that holds it, or without blocks the row found from the end of the row
// decoded before (rows are only ever read forward) or from the first row.
const CUnPackerV2::Value* CUnPackerV2::FindValue(int index) {
  DatasetReader& ds = *m_pCurrentDataset;
  if (index < 0 || index >= ds.nColumnCount || ds.nCurrentRow >= ds.nRowCount) return nullptr;
  if (ds.bSplit) {
    if (SplitBlock(ds)) {
      // pRow holds this one value, no longer a whole decoded row.
      ds.nDecodedRow = -1;
      Value& v = ds.pRow[index];
      v.pData = m_pBuffer + ds.pStarts[(ds.nCurrentRow - ds.nBlockRow) * ds.nColumnCount + index];
      v.nRawLength = 0;
      return &v;
    }
    ds.nBlockRows = 0;  // no memory for the block: one row at a time below
  }
  if (ds.nDecodedRow != ds.nCurrentRow) {
    int row = 0;
    const char* p = m_pBuffer + ds.nFirstRowOffset;
    if (ds.nDecodedRow >= 0 && ds.nDecodedRow < ds.nCurrentRow) {
      row = ds.nDecodedRow + 1;
      p = ds.pRowEnd;
    }
    // Open has checked every row: each value ends inside the data.
    const char* const end = m_pBuffer + ds.nValuesEnd;
    for (; row <= ds.nCurrentRow; ++row) {
      for (int c = 0; c < ds.nColumnCount; ++c) {
        Value& v = ds.pRow[c];
        switch (ds.pColumns[c].cType) {
          case 'R':
            v.nRawLength = ReadBigEndian(p);
            v.pData = p + 4;
            p += v.nRawLength + 5;
            break;
          case 'C':
            v.pData = p;
            v.nRawLength = 0;
            p += 2;
            break;
          default:
            v.pData = p;
            v.nRawLength = 0;
            p += qx::TextLength(p, end) + 1;
            break;
        }
      }
    }
    ds.nDecodedRow = ds.nCurrentRow;
    ds.pRowEnd = p;
  }
  return &ds.pRow[index];
}

int CUnPackerV2::GetColumnCount() {
  return m_pCurrentDataset->nColumnCount;
}

const char* CUnPackerV2::GetColumnName(int index) {
  const Column* col = ColumnAt(index);
  return col != nullptr ? col->pszName : nullptr;
}

char CUnPackerV2::GetColumnType(int index) {
  const Column* col = ColumnAt(index);
  if (col == nullptr) return '\0';
  return col->cType == 'D' ? 'F' : col->cType;
}

int CUnPackerV2::GetColumnScale(int index) {
  const Column* col = ColumnAt(index);
  return col != nullptr ? col->nScale : 0;
}

int CUnPackerV2::GetColumnWidth(int index) {
  const Column* col = ColumnAt(index);
  return col != nullptr ? col->nWidth : 0;
}

int CUnPackerV2::FindColumn(const char* name) {
  return ColumnIndex(name);
}

const char* CUnPackerV2::GetStringByName(const char* name) {
  return GetStringAt(ColumnIndex(name));
}
const char* CUnPackerV2::GetStringAt(int index) {
  const char* data = DataAt(index);
  return data != nullptr ? data : "";
}

char CUnPackerV2::GetCharByName(const char* name) {
  return GetCharAt(ColumnIndex(name));
}
char CUnPackerV2::GetCharAt(int index) {
  return GetStringAt(index)[0];
}

double CUnPackerV2::GetDoubleByName(const char* name) {
  return GetDoubleAt(ColumnIndex(name));
}
double CUnPackerV2::GetDoubleAt(int index) {
  const char* data = DataAt(index);
  if (data == nullptr) return 0.0;
  if (m_pCurrentDataset->pColumns[index].cType == 'C') return static_cast<unsigned char>(data[0]);
  return std::atof(data);
}

int CUnPackerV2::GetIntByName(const char* name) {
  return GetIntAt(ColumnIndex(name));
}
int CUnPackerV2::GetIntAt(int index) {
  const char* data = DataAt(index);
  if (data == nullptr) return 0;
  if (m_pCurrentDataset->pColumns[index].cType == 'C') return static_cast<unsigned char>(data[0]);
  return ClampToInt(std::strtoll(data, nullptr, 10));
}

const void* CUnPackerV2::GetRawByName(const char* name, int* length) {
  return GetRawAt(ColumnIndex(name), length);
}
const void* CUnPackerV2::GetRawAt(int index, int* length) {
  // Data sets split from their NULs have no "R" values: their length is 0.
  const char* data = DataAt(index);
  if (length != nullptr) {
    *length = data != nullptr && !m_pCurrentDataset->bSplit ? m_pCurrentDataset->pRow[index].nRawLength : 0;
  }
  return data != nullptr ? data : "";
}

int CUnPackerV2::GetReserved() {
  return 0;
}

void CUnPackerV2::MoveNext() {
  DatasetReader& ds = *m_pCurrentDataset;
  if (ds.nCurrentRow + 1 < ds.nRowCount) {
    ++ds.nCurrentRow;
    ds.bEof = ds.bBof = 0;
  } else {
    ds.bEof = 1;
  }
}

int CUnPackerV2::IsEof() {
  return m_pCurrentDataset->bEof;
}
int CUnPackerV2::IsEmpty() {
  return m_pCurrentDataset->nRowCount == 0 ? 1 : 0;
}

int CUnPackerV2::Destroy() {
  delete this;
  return 0;
}

int CUnPackerV2::GetVersion() {
  return PACK_VERSION_BINARY;
}
int CUnPackerV2::GetDatasetCount() {
  return m_nDatasetCount;
}

int CUnPackerV2::SelectDatasetByName(const char* name) {
  if (m_nDatasetCount == 0) return 0;
  if (name == nullptr || name[0] == '\0') return SelectDatasetByIndex(0);
  // The first data set has no name; the others are searched by exact name.
  for (int i = 1; i < m_nDatasetCount; ++i) {
    if (std::strcmp(m_datasets[i].pszName, name) == 0) return SelectDatasetByIndex(i);
  }
  return 0;
}

int CUnPackerV2::SelectDatasetByIndex(int index) {
  if (index < 0 || index >= m_nDatasetCount) return 0;
  m_nCurrentIndex = index;
  m_pCurrentDataset = &m_datasets[index];
  return 1;
}

char* CUnPackerV2::GetBuffer() {
  return m_pBuffer;
}
int CUnPackerV2::GetLength() {
  return m_nLength;
}
int CUnPackerV2::GetRowCount() {
  return m_pCurrentDataset->nRowCount;
}

// ---------------------------------------------------------------------------
// CPackerV2

const IDataPackerVtbl CPackerV2::s_vtbl = {
    &qx::SlotThunk<&CPackerV2::AttachBuffer>::Call,   &qx::SlotThunk<&CPackerV2::StartPack>::Call,
    &qx::SlotThunk<&CPackerV2::AddDataset>::Call,     &qx::SlotThunk<&CPackerV2::AddColumn>::Call,
    &qx::SlotThunk<&CPackerV2::AddRawValue>::Call,    &qx::SlotThunk<&CPackerV2::AddCharValue>::Call,
    &qx::SlotThunk<&CPackerV2::AddDoubleValue>::Call, &qx::SlotThunk<&CPackerV2::AddIntValue>::Call,
    &qx::SlotThunk<&CPackerV2::AddStringValue>::Call, &qx::SlotThunk<&CPackerV2::FinishPack>::Call,
    &qx::SlotThunk<&CPackerV2::GetBuffer>::Call,      &qx::SlotThunk<&CPackerV2::GetLength>::Call,
    &qx::SlotThunk<&CPackerV2::GetCapacity>::Call,    &qx::SlotThunk<&CPackerV2::GetVersion>::Call,
    &qx::SlotThunk<&CPackerV2::SetDatasetCode>::Call, &qx::SlotThunk<&CPackerV2::OpenUnpacker>::Call,
};

CPackerV2::CPackerV2()
    : IDataPacker{&s_vtbl},
      m_bOwnBuffer(0),
      m_pBuffer(nullptr),
      m_nLength(0),
      m_nSize(0),
      m_pColumns(nullptr),
      m_nColumnCapacity(0),
      m_nColumnCount(0),
      m_nCurrentField(0),
      m_nDescriptorBytes(0),
      m_nFieldCount(0),
      m_nDatasetCount(0),
      m_nDatasetHeadOffset(0),
      m_pUnPacker(nullptr),
      m_nExtra(0) {}

CPackerV2::~CPackerV2() {
  std::free(m_pColumns);
  delete m_pUnPacker;
}

// Makes the buffer at least `size` bytes. Small steps are rounded up: by 1024
// bytes up to 8 KB, then by a quarter of the capacity.
bool CPackerV2::Grow(long long size) {
  if (size <= m_nSize) return true;
  long long capacity = size;
  if (size < static_cast<long long>(m_nSize) + 1024) {
    capacity = m_nSize <= 8192 ? static_cast<long long>(m_nSize) + 1024 : m_nSize + m_nSize / 4LL;
  }
  if (capacity > INT_MAX) capacity = INT_MAX;
  if (size > capacity) return false;
  void* buffer = std::realloc(m_pBuffer, static_cast<size_t>(capacity));
  if (buffer == nullptr) return false;
  m_pBuffer = static_cast<char*>(buffer);
  m_nSize = static_cast<int>(capacity);
  return true;
}

int CPackerV2::HeadInt(int field) const {
  return ReadNative(m_pBuffer + m_nDatasetHeadOffset + 4 * field);
}
void CPackerV2::SetHeadInt(int field, int value) {
  WriteNative(m_pBuffer + m_nDatasetHeadOffset + 4 * field, value);
}

int CPackerV2::AttachBuffer(char* buffer, int capacity, int extra) {
  if (m_bOwnBuffer || capacity < 0 || (buffer == nullptr && capacity != 0)) return kRefused;
  m_pBuffer = buffer;
  m_nSize = capacity;
  m_nExtra = extra;
  // Nothing of the old pack refers to the new buffer: the next pack starts with StartPack.
  m_nLength = 0;
  m_nDatasetCount = 0;
  m_nDatasetHeadOffset = 0;
  m_nColumnCount = m_nCurrentField = m_nDescriptorBytes = m_nFieldCount = 0;
  return capacity;
}

int CPackerV2::StartPack() {
  if (m_nSize < 512) {
    void* buffer = std::realloc(m_pBuffer, 512);
    if (buffer == nullptr) return kRefused;
    m_pBuffer = static_cast<char*>(buffer);
    m_nSize = 512;
  }
  if (m_nColumnCapacity < 32) {
    void* table = std::realloc(m_pColumns, 32 * sizeof(Column));
    if (table == nullptr) return kRefused;
    m_pColumns = static_cast<Column*>(table);
    m_nColumnCapacity = 32;
  }
  m_pBuffer[0] = '!';
  m_pBuffer[1] = 0;
  m_pBuffer[2] = 3;
  m_pBuffer[3] = '\0';  // the first data set's empty name
  std::memset(m_pBuffer + 4, 0, kHeadSize);
  m_nDatasetCount = 1;
  m_nDatasetHeadOffset = 4;
  m_nLength = 4 + kHeadSize;
  m_nColumnCount = m_nCurrentField = m_nDescriptorBytes = m_nFieldCount = 0;
  return 1;
}

// Converts the open data set's head and column widths to big-endian. An
// incomplete last row is refused and leaves the data set open.
int CPackerV2::CloseDataset() {
  if (m_nDatasetHeadOffset == 0) return 0;
  if (m_nCurrentField != 0) return kRefused;
  for (int i = 0; i < m_nColumnCount; ++i) {
    WriteBigEndian(m_pBuffer + m_pColumns[i].nDescriptorOffset + 1, m_pColumns[i].nWidth);
  }
  for (int field = kHeadColumns; field <= kHeadCode; ++field) {
    WriteBigEndian(m_pBuffer + m_nDatasetHeadOffset + 4 * field, HeadInt(field));
  }
  m_nDatasetHeadOffset = 0;
  m_nColumnCount = 0;
  return 0;
}

int CPackerV2::AddDataset(const char* name, int code) {
  if (m_nDatasetCount == 0) return kRefused;  // no pack started
  if (m_nDatasetCount >= MAX_DATASET) return kTooManyDatasets;
  if (name == nullptr || name[0] == '\0') return kRefused;
  const int n = static_cast<int>(strnlen(name, MaxDatasetName));
  if (!MakeRoom(544) || CloseDataset() != 0) return kRefused;
  std::memcpy(m_pBuffer + m_nLength, name, static_cast<size_t>(n));
  m_pBuffer[m_nLength + n] = '\0';
  m_nDatasetHeadOffset = m_nLength + n + 1;
  SetHeadInt(kHeadColumns, 0);
  SetHeadInt(kHeadRows, 0);
  SetHeadInt(kHeadDataLength, 0);
  SetHeadInt(kHeadCode, code);
  m_nLength = m_nDatasetHeadOffset + kHeadSize;
  m_nColumnCount = m_nCurrentField = m_nDescriptorBytes = m_nFieldCount = 0;
  return m_nDatasetCount++;
}

int CPackerV2::AddColumn(const char* name, char type, int width, int scale) {
  // Columns come before the values of their data set.
  if (m_nDatasetHeadOffset == 0 || m_nFieldCount > 0) return kRefused;
  if (name == nullptr || name[0] == '\0') return kRefused;
  if (!MakeRoom(MaxColumnName + 7)) return kRefused;
  if (m_nColumnCount == m_nColumnCapacity) {
    void* table = std::realloc(m_pColumns, static_cast<size_t>(m_nColumnCapacity + 32) * sizeof(Column));
    if (table == nullptr) return kRefused;
    m_pColumns = static_cast<Column*>(table);
    m_nColumnCapacity += 32;
  }
  if (type == 'C') width = 1;
  const int n = static_cast<int>(strnlen(name, MaxColumnName));
  char* p = m_pBuffer + m_nLength;
  std::memcpy(p, name, static_cast<size_t>(n));
  p[n] = '\0';
  p[n + 1] = type;
  WriteNative(p + n + 2, width);
  p[n + 6] = static_cast<char>(scale);
  m_pColumns[m_nColumnCount] = Column{m_nLength + n + 1, type, width};
  const int size = n + 7;
  m_nLength += size;
  m_nDescriptorBytes += size;
  SetHeadInt(kHeadColumns, ++m_nColumnCount);
  SetHeadInt(kHeadDataLength, HeadInt(kHeadDataLength) + size);
  return m_nColumnCount - 1;
}

const CPackerV2::Column* CPackerV2::CurrentColumn() const {
  if (m_nDatasetHeadOffset == 0 || m_nColumnCount == 0) return nullptr;
  return &m_pColumns[m_nCurrentField];
}

// Accounts for a value of `bytes` bytes just written; returns its column.
int CPackerV2::ValueWritten(int bytes) {
  const int column = m_nCurrentField;
  m_nLength += bytes;
  SetHeadInt(kHeadDataLength, HeadInt(kHeadDataLength) + bytes);
  ++m_nFieldCount;
  if (++m_nCurrentField == m_nColumnCount) {
    m_nCurrentField = 0;
    SetHeadInt(kHeadRows, HeadInt(kHeadRows) + 1);
  }
  return column;
}

// Writes n bytes and a NUL as the value of the current column.
int CPackerV2::AddBytes(const char* bytes, int n) {
  const Column* col = CurrentColumn();
  if (col == nullptr || n < 0 || n > col->nWidth) return kRefused;
  if (!MakeRoom(static_cast<long long>(n) + 1)) return kRefused;
  qx::CopyShort(m_pBuffer + m_nLength, bytes, static_cast<size_t>(n));
  m_pBuffer[m_nLength + n] = '\0';
  return ValueWritten(n + 1);
}

// Where a number's text can be written in place: the end of the pack, when
// the buffer has room beyond it for a short text and its NUL; nullptr when
// not. A text written there that does not fit before the buffer's last byte
// goes through AddBytes instead, as does one in a full buffer.
char* CPackerV2::RoomForText() {
  return m_nSize - m_nLength >= 32 ? m_pBuffer + m_nLength : nullptr;
}

// Accounts for n bytes that a number's text took at the end of the pack,
// leaving room for the NUL; as AddBytes, a text wider than its column is
// refused.
int CPackerV2::TextWritten(const Column* col, int n) {
  if (n > col->nWidth) return kRefused;
  m_pBuffer[m_nLength + n] = '\0';
  return ValueWritten(n + 1);
}

int CPackerV2::AddStringValue(const char* s) {
  const Column* col = CurrentColumn();
  if (col == nullptr || col->cType == 'R') return kRefused;
  if (s == nullptr) s = "";
  const size_t n = std::strlen(s);
  if (col->cType == 'C') {
    if (n > 1) return kRefused;
    return AddBytes(n == 0 ? "\0" : s, 1);
  }
  if (n > static_cast<size_t>(INT_MAX)) return kRefused;
  return AddBytes(s, static_cast<int>(n));
}

int CPackerV2::AddIntValue(int v) {
  const Column* col = CurrentColumn();
  if (col == nullptr || col->cType == 'R') return kRefused;
  if (col->cType == 'C') {
    if (v < 0 || v > 255) return kRefused;
    const char c = static_cast<char>(v);
    return AddBytes(&c, 1);
  }
  // Straight into the buffer when it has room; through a copy otherwise.
  if (char* const at = RoomForText(); at != nullptr) {
    const auto r = std::to_chars(at, m_pBuffer + m_nSize - 1, v);
    if (r.ec == std::errc()) return TextWritten(col, static_cast<int>(r.ptr - at));
  }
  char text[16];
  const auto r = std::to_chars(text, text + sizeof text, v);
  return AddBytes(text, static_cast<int>(r.ptr - text));
}

int CPackerV2::AddDoubleValue(double v) {
  const Column* col = CurrentColumn();
  if (col == nullptr || col->cType == 'R' || col->cType == 'C') return kRefused;
  char text[512];
  int n;
  const double a = std::fabs(v);
  if (std::isnan(v) || a > 1e22) {
    n = std::snprintf(text, sizeof text, "%.*e", 16, v);
  } else if (a >= 1e-22) {
    // The scale as the descriptor stores it: one byte.
    const int scale = static_cast<unsigned char>(m_pBuffer[col->nDescriptorOffset + 5]);
    if (char* const at = RoomForText(); at != nullptr) {
      if (const char* end = qx::FormatFixed(at, m_pBuffer + m_nSize - 1, v, scale))
        return TextWritten(col, static_cast<int>(end - at));
    }
    const char* end = qx::FormatFixed(text, text + sizeof text, v, scale);
    n = end != nullptr ? static_cast<int>(end - text) : -1;
  } else {
    text[0] = '0';
    n = 1;
  }
  if (n < 0 || n >= static_cast<int>(sizeof text)) return kRefused;
  return AddBytes(text, n);
}

int CPackerV2::AddCharValue(char c) {
  const Column* col = CurrentColumn();
  if (col == nullptr) return kRefused;
  if (col->cType == 'C') return AddBytes(&c, 1);
  // In a text column the character 0 is the empty text: a NUL inside the
  // value would end it early and shift every value after it.
  if (col->cType == 'S') return AddBytes(&c, c != '\0' ? 1 : 0);
  return AddIntValue(static_cast<signed char>(c));
}

int CPackerV2::AddRawValue(const void* data, int length) {
  const Column* col = CurrentColumn();
  if (col == nullptr || col->cType != 'R' || length < 0 || length > col->nWidth) return kRefused;
  if (data == nullptr && length > 0) return kRefused;
  if (!MakeRoom(static_cast<long long>(length) + 5)) return kRefused;
  char* p = m_pBuffer + m_nLength;
  WriteBigEndian(p, length);
  if (length > 0) std::memcpy(p + 4, data, static_cast<size_t>(length));
  p[4 + length] = '\0';
  return ValueWritten(length + 5);
}

void CPackerV2::SetDatasetCode(int code) {
  if (m_nDatasetHeadOffset != 0) SetHeadInt(kHeadCode, code);
}

int CPackerV2::FinishPack() {
  if (m_nDatasetCount < 1 || m_nDatasetCount > MAX_DATASET) return kRefused;
  if (CloseDataset() != 0) return kRefused;
  m_pBuffer[1] = static_cast<char>(m_nDatasetCount);
  return m_nDatasetCount;
}

char* CPackerV2::GetBuffer() {
  return m_pBuffer;
}
int CPackerV2::GetLength() {
  return m_nLength;
}
int CPackerV2::GetCapacity() {
  return m_nExtra > 0 ? m_nExtra : m_nSize;
}
int CPackerV2::GetVersion() {
  return PACK_VERSION_BINARY;
}

IDataUnPacker* CPackerV2::OpenUnpacker() {
  if (m_pUnPacker == nullptr) {
    m_pUnPacker = new (std::nothrow) CUnPackerV2();
    if (m_pUnPacker == nullptr) return nullptr;
  }
  return m_pUnPacker->Open(m_pBuffer, m_nLength) == CUnPackerV2::kOk ? m_pUnPacker : nullptr;
}
