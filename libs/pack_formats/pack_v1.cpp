#include "libs/pack_formats/pack_v1.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "libs/pack_formats/byte_scan.h"
#include "libs/pack_formats/fixed_format.h"
#include "libs/pack_formats/short_copy.h"
#include "libs/pack_formats/slot_thunk.h"

namespace {

constexpr char kSeparator = '\x01';
constexpr int kTableStep = 1024;

// A count field of the header: decimal, leading blanks or zeros allowed, 0
// when it is not a number. False when it does not fit an int.
bool ParseCount(const char* text, int* value) {
  errno = 0;
  const long long v = std::strtoll(text, nullptr, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// The first separator (0x01, or 0x00 from a buffer parsed before) in [p, end).
char* FindSeparator(char* p, char* end) {
  for (; p != end; ++p) {
    if (static_cast<unsigned char>(*p) <= 1) return p;
  }
  return nullptr;
}

// Splits the fields from pos on: turns each of the first `needed` separators
// into a NUL and records where each field begins (see qx::SplitFields).
__attribute__((target_clones("arch=x86-64-v3", "default"))) bool SplitFields(char* buffer, int length,
                                                                             int pos, int needed,
                                                                             int* fields) {
  return qx::SplitFields<qx::ScanFor::NulOrSoh, true>(buffer, length, pos, needed, fields);
}

}  // namespace

// ---------------------------------------------------------------------------
// CUnPackerV1

const IDataUnPackerVtbl CUnPackerV1::s_vtbl = {
    &qx::SlotThunk<&CUnPackerV1::GetColumnCount>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetColumnName>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetColumnType>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetColumnScale>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetColumnWidth>::Call,
    &qx::SlotThunk<&CUnPackerV1::FindColumn>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetStringByName>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetStringAt>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetCharByName>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetCharAt>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetDoubleByName>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetDoubleAt>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetIntByName>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetIntAt>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetRawByName>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetRawAt>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetReserved>::Call,
    &qx::SlotThunk<&CUnPackerV1::MoveNext>::Call,
    &qx::SlotThunk<&CUnPackerV1::IsEof>::Call,
    &qx::SlotThunk<&CUnPackerV1::IsEmpty>::Call,
    &qx::SlotThunk<&CUnPackerV1::Destroy>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetVersion>::Call,
    &qx::SlotThunk<&CUnPackerV1::Open>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetDatasetCount>::Call,
    &qx::SlotThunk<&CUnPackerV1::SelectDatasetByName>::Call,
    &qx::SlotThunk<&CUnPackerV1::SelectDatasetByIndex>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetBuffer>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetLength>::Call,
    &qx::SlotThunk<&CUnPackerV1::GetRowCount>::Call,
};

CUnPackerV1::CUnPackerV1()
    : IDataUnPacker{&s_vtbl},
      m_reader{},
      m_pBuffer(nullptr),
      m_nLength(0),
      m_pCopy(nullptr),
      m_nCopyCapacity(0) {
  Reset();
}

CUnPackerV1::~CUnPackerV1() {
  std::free(m_reader.pFields);
  std::free(m_pCopy);
}

void CUnPackerV1::Reset() {
  m_reader.nColumnCount = 0;
  m_reader.nRowCount = 0;
  m_reader.nFieldCount = 0;
  m_reader.nCurrentRow = 0;
  m_reader.bEof = 1;
  m_reader.bBof = 1;
}

int CUnPackerV1::Open(char* buffer, int length) {
  Reset();
  m_pBuffer = buffer;
  m_nLength = length;
  if (buffer == nullptr || length <= 0) return kShortData;

  char* p = buffer;
  char* const end = buffer + length;

  // Header: the column count and the row count, each ended by a separator.
  char* sep = FindSeparator(p, end);
  if (sep == nullptr) return kShortData;
  *sep = '\0';
  int columns = 0;
  if (!ParseCount(p, &columns) || columns < 0) return kBadCount;
  p = sep + 1;
  sep = FindSeparator(p, end);
  if (sep == nullptr) return kShortData;
  *sep = '\0';
  int rows = 0;
  if (!ParseCount(p, &rows) || rows < 0) return kBadCount;
  p = sep + 1;

  // Names, then rows x columns values. Every field takes at least its
  // separator, so counts the remaining bytes cannot hold are short data.
  const long long needed = (static_cast<long long>(rows) + 1) * columns;
  if (needed > end - p) return kShortData;
  // One entry more than the fields: the start of what follows them.
  if (needed >= m_reader.nTableCapacity) {
    const long long capacity = (needed + kTableStep) / kTableStep * kTableStep;
    void* table = std::realloc(m_reader.pFields, static_cast<size_t>(capacity) * sizeof(int));
    if (table == nullptr) return kNoMemory;
    m_reader.pFields = static_cast<int*>(table);
    m_reader.nTableCapacity = static_cast<int>(capacity);
  }
  if (!SplitFields(buffer, length, static_cast<int>(p - buffer), static_cast<int>(needed),
                   m_reader.pFields)) {
    return kShortData;
  }

  m_reader.nColumnCount = columns;
  m_reader.nRowCount = rows;
  m_reader.nFieldCount = static_cast<int>(needed);
  m_reader.nCurrentRow = columns;
  m_reader.bEof = m_reader.bBof = rows > 0 ? 0 : 1;
  return kOk;
}

int CUnPackerV1::OpenCopy(const char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return Open(nullptr, 0);
  if (length >= m_nCopyCapacity) {
    void* copy = std::realloc(m_pCopy, static_cast<size_t>(length) + 1);
    if (copy == nullptr) {
      Reset();
      return kNoMemory;
    }
    m_pCopy = static_cast<char*>(copy);
    m_nCopyCapacity = length + 1;
  }
  std::memcpy(m_pCopy, buffer, static_cast<size_t>(length));
  m_pCopy[length] = '\0';
  return Open(m_pCopy, length);
}

int CUnPackerV1::ColumnIndex(const char* name) const {
  if (name == nullptr) return -1;
  for (int i = 0; i < m_reader.nColumnCount; ++i) {
    if (std::strcmp(Field(i), name) == 0) return i;
  }
  return -1;
}

const char* CUnPackerV1::ValueAt(int index) const {
  if (index < 0 || index >= m_reader.nColumnCount || m_reader.nRowCount <= 0) return nullptr;
  const long long field = static_cast<long long>(m_reader.nCurrentRow) + index;
  if (field >= m_reader.nFieldCount) return nullptr;
  return Field(static_cast<int>(field));
}

int CUnPackerV1::GetColumnCount() {
  return m_reader.nColumnCount;
}

const char* CUnPackerV1::GetColumnName(int index) {
  if (index < 0 || index >= m_reader.nColumnCount) return nullptr;
  return Field(index);
}

char CUnPackerV1::GetColumnType(int) {
  return 'S';
}
int CUnPackerV1::GetColumnScale(int) {
  return 0;
}
int CUnPackerV1::GetColumnWidth(int) {
  return 255;
}

int CUnPackerV1::FindColumn(const char* name) {
  return ColumnIndex(name) + 1;
}

const char* CUnPackerV1::GetStringByName(const char* name) {
  return ValueAt(ColumnIndex(name));
}
const char* CUnPackerV1::GetStringAt(int index) {
  return ValueAt(index);
}

char CUnPackerV1::GetCharByName(const char* name) {
  return GetCharAt(ColumnIndex(name));
}
char CUnPackerV1::GetCharAt(int index) {
  const char* v = ValueAt(index);
  return v != nullptr ? v[0] : '\0';
}

double CUnPackerV1::GetDoubleByName(const char* name) {
  return GetDoubleAt(ColumnIndex(name));
}
double CUnPackerV1::GetDoubleAt(int index) {
  const char* v = ValueAt(index);
  return v != nullptr ? std::atof(v) : 0.0;
}

int CUnPackerV1::GetIntByName(const char* name) {
  return GetIntAt(ColumnIndex(name));
}
int CUnPackerV1::GetIntAt(int index) {
  const char* v = ValueAt(index);
  if (v == nullptr) return 0;
  // atoi without its undefined behaviour on values beyond an int: clamp.
  const long long n = std::strtoll(v, nullptr, 10);
  return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

const void* CUnPackerV1::GetRawByName(const char* name, int* length) {
  return GetRawAt(ColumnIndex(name), length);
}
const void* CUnPackerV1::GetRawAt(int index, int* length) {
  const char* v = ValueAt(index);
  if (v != nullptr && length != nullptr) *length = static_cast<int>(std::strlen(v));
  return v;
}

int CUnPackerV1::GetReserved() {
  return 0;
}

void CUnPackerV1::MoveNext() {
  if (static_cast<long long>(m_reader.nCurrentRow) + m_reader.nColumnCount < m_reader.nFieldCount) {
    m_reader.nCurrentRow += m_reader.nColumnCount;
    m_reader.bEof = m_reader.bBof = 0;
  } else {
    m_reader.bEof = 1;
  }
}

int CUnPackerV1::IsEof() {
  return m_reader.bEof;
}
int CUnPackerV1::IsEmpty() {
  return m_reader.nRowCount == 0 ? 1 : 0;
}

int CUnPackerV1::Destroy() {
  delete this;
  return 0;
}

int CUnPackerV1::GetVersion() {
  return PACK_VERSION_TEXT;
}
int CUnPackerV1::GetDatasetCount() {
  return 1;
}
int CUnPackerV1::SelectDatasetByName(const char*) {
  return 0;
}
int CUnPackerV1::SelectDatasetByIndex(int index) {
  return index <= 0 ? 1 : 0;
}
char* CUnPackerV1::GetBuffer() {
  return m_pBuffer;
}
int CUnPackerV1::GetLength() {
  return m_nLength;
}
int CUnPackerV1::GetRowCount() {
  return m_reader.nRowCount;
}

// ---------------------------------------------------------------------------
// CPackerV1

const IDataPackerVtbl CPackerV1::s_vtbl = {
    &qx::SlotThunk<&CPackerV1::AttachBuffer>::Call,   &qx::SlotThunk<&CPackerV1::StartPack>::Call,
    &qx::SlotThunk<&CPackerV1::AddDataset>::Call,     &qx::SlotThunk<&CPackerV1::AddColumn>::Call,
    &qx::SlotThunk<&CPackerV1::AddRawValue>::Call,    &qx::SlotThunk<&CPackerV1::AddCharValue>::Call,
    &qx::SlotThunk<&CPackerV1::AddDoubleValue>::Call, &qx::SlotThunk<&CPackerV1::AddIntValue>::Call,
    &qx::SlotThunk<&CPackerV1::AddStringValue>::Call, &qx::SlotThunk<&CPackerV1::FinishPack>::Call,
    &qx::SlotThunk<&CPackerV1::GetBuffer>::Call,      &qx::SlotThunk<&CPackerV1::GetLength>::Call,
    &qx::SlotThunk<&CPackerV1::GetCapacity>::Call,    &qx::SlotThunk<&CPackerV1::GetVersion>::Call,
    &qx::SlotThunk<&CPackerV1::SetDatasetCode>::Call, &qx::SlotThunk<&CPackerV1::OpenUnpacker>::Call,
};

CPackerV1::CPackerV1()
    : IDataPacker{&s_vtbl},
      m_pBuffer(nullptr),
      m_nCapacity(0),
      m_nLength(0),
      m_bFinished(0),
      m_nColumnCount(0),
      m_nRowCount(0),
      m_nHeadOffset(0),
      m_bDatasetOpen(0),
      m_nValueCount(0),
      m_nPrecision(9),
      m_pUnPacker(nullptr) {}

CPackerV1::~CPackerV1() {
  delete m_pUnPacker;
}

// Makes sure n more bytes fit below the capacity; the pack is unchanged when
// the buffer cannot grow. The buffer grows to 1024 bytes beyond what is
// needed, and once above 8 KB by a quarter at least: steps of a fixed size
// would move a large pack again and again.
bool CPackerV1::MakeRoom(long long n) {
  if (m_nLength + n < m_nCapacity) return true;
  long long capacity = m_nLength + n + 1024;
  if (m_nCapacity > 8192) capacity = std::max(capacity, m_nCapacity + m_nCapacity / 4LL);
  if (capacity > INT_MAX) capacity = std::max<long long>(INT_MAX, m_nLength + n + 1);
  if (capacity > INT_MAX) return false;
  void* buffer = std::realloc(m_pBuffer, static_cast<size_t>(capacity));
  if (buffer == nullptr) return false;
  m_pBuffer = static_cast<char*>(buffer);
  m_nCapacity = static_cast<int>(capacity);
  return true;
}

int CPackerV1::AppendField(const char* text, int n) {
  if (!MakeRoom(static_cast<long long>(n) + 1)) return -1;
  qx::CopyShort(m_pBuffer + m_nLength, text, static_cast<size_t>(n));
  m_pBuffer[m_nLength + n] = kSeparator;
  m_nLength += n + 1;
  return m_nLength;
}

// Where a number's text can be written in place: the end of the pack, when
// the buffer has room beyond it for a short text and its separator, with the
// byte that MakeRoom keeps free; nullptr when not. A text that does not fit
// before the buffer's last two bytes goes through AppendField instead.
char* CPackerV1::RoomForText() {
  return m_nCapacity - m_nLength >= 32 ? m_pBuffer + m_nLength : nullptr;
}

// Accounts for the n bytes of a value's text written at the end of the pack.
int CPackerV1::TextWritten(int n) {
  m_pBuffer[m_nLength + n] = kSeparator;
  m_nLength += n + 1;
  ++m_nValueCount;
  return m_nLength;
}

void CPackerV1::WriteHeader(int offset, int columns, int rows) {
  char header[32];
  std::snprintf(header, sizeof header, "%05d%c%010d%c", columns, kSeparator, rows, kSeparator);
  std::memcpy(m_pBuffer + offset, header, kHeaderSize);
}

int CPackerV1::AttachBuffer(char* buffer, int capacity, int extra) {
  // The finished data must lie inside the buffer.
  if (capacity < 0 || (buffer == nullptr && capacity != 0) || extra > capacity) return -1;
  m_pBuffer = buffer;
  m_nCapacity = capacity;
  m_nLength = m_nHeadOffset = extra > 0 ? extra : 0;
  m_nColumnCount = m_nRowCount = m_nValueCount = m_bDatasetOpen = 0;
  if (extra != 0) m_bFinished = 1;
  return extra;
}

int CPackerV1::StartPack() {
  m_nLength = m_nColumnCount = m_nRowCount = m_nHeadOffset = m_nValueCount = m_bDatasetOpen = 0;
  m_bFinished = 0;
  return 1;
}

int CPackerV1::AddDataset(const char*, int) {
  if (!MakeRoom(32)) return -1;
  // Close the data set this packer opened. Finished data attached to the
  // packer, and values added before any header, have no header to rewrite.
  if (IsDatasetOpen()) {
    if (m_nColumnCount > 0) m_nRowCount = m_nValueCount / m_nColumnCount;
    WriteHeader(m_nHeadOffset, m_nColumnCount, m_nRowCount);
  }
  m_nColumnCount = m_nRowCount = m_nValueCount = 0;
  m_nHeadOffset = m_nLength;
  WriteHeader(m_nLength, 0, 0);
  m_nLength += kHeaderSize;
  m_bDatasetOpen = 1;
  m_bFinished = 0;
  return m_nLength;
}

int CPackerV1::AddColumn(const char* name, char type, int, int scale) {
  if (name == nullptr) name = "";
  const size_t n = std::strlen(name);
  if (n > INT_MAX || std::memchr(name, kSeparator, n) != nullptr) return -1;
  if (type == 'F' && scale > kMaxPrecision) return -1;
  if (!IsDatasetOpen() && AddDataset(nullptr, 0) < 0) return -1;
  if (m_nColumnCount >= kMaxColumns) return -1;
  if (AppendField(name, static_cast<int>(n)) < 0) return -1;
  ++m_nColumnCount;
  if (type == 'F' && scale > m_nPrecision) m_nPrecision = scale;
  return m_nLength;
}

int CPackerV1::AddRawValue(const void*, int) {
  return -1;
}

int CPackerV1::AddCharValue(char c) {
  if (c == kSeparator) return -1;
  if (AppendField(&c, c != '\0' ? 1 : 0) < 0) return -1;
  ++m_nValueCount;
  return m_nLength;
}

int CPackerV1::AddDoubleValue(double v) {
  // Room for the longest text: a sign, 309 digits, the point and the decimals.
  char text[1 + 309 + 1 + kMaxPrecision + 1];
  int n = -1;
  if (std::isfinite(v)) {
    if (char* const at = RoomForText(); at != nullptr) {
      if (const char* end = qx::FormatFixed(at, m_pBuffer + m_nCapacity - 2, v, m_nPrecision))
        return TextWritten(static_cast<int>(end - at));
    }
    if (const char* end = qx::FormatFixed(text, text + sizeof text, v, m_nPrecision))
      n = static_cast<int>(end - text);
  } else {
    n = std::snprintf(text, sizeof text, "%.*f", m_nPrecision, v);  // "inf", "-nan", ...
  }
  if (n < 0 || n >= static_cast<int>(sizeof text)) return -1;
  if (AppendField(text, n) < 0) return -1;
  ++m_nValueCount;
  return m_nLength;
}

int CPackerV1::AddIntValue(int v) {
  // Straight into the buffer when it has room; through a copy otherwise.
  if (char* const at = RoomForText(); at != nullptr) {
    const auto r = std::to_chars(at, m_pBuffer + m_nCapacity - 2, v);
    if (r.ec == std::errc()) return TextWritten(static_cast<int>(r.ptr - at));
  }
  char text[16];
  const auto r = std::to_chars(text, text + sizeof text, v);
  if (AppendField(text, static_cast<int>(r.ptr - text)) < 0) return -1;
  ++m_nValueCount;
  return m_nLength;
}

int CPackerV1::AddStringValue(const char* s) {
  if (s == nullptr) s = "";
  const size_t n = std::strlen(s);
  if (n > INT_MAX || std::memchr(s, kSeparator, n) != nullptr) return -1;
  if (AppendField(s, static_cast<int>(n)) < 0) return -1;
  ++m_nValueCount;
  return m_nLength;
}

int CPackerV1::FinishPack() {
  if (m_bFinished) return m_nLength;
  if (!IsDatasetOpen() && AddDataset(nullptr, 0) < 0) return -1;
  if (m_nColumnCount > 0) {
    m_nRowCount = m_nValueCount / m_nColumnCount;
    WriteHeader(m_nHeadOffset, m_nColumnCount, m_nRowCount);
  }
  return m_nLength;
}

char* CPackerV1::GetBuffer() {
  return m_pBuffer;
}
int CPackerV1::GetLength() {
  return m_nLength;
}
int CPackerV1::GetCapacity() {
  return m_nCapacity;
}
int CPackerV1::GetVersion() {
  return PACK_VERSION_TEXT;
}
void CPackerV1::SetDatasetCode(int) {}

IDataUnPacker* CPackerV1::OpenUnpacker() {
  if (m_pUnPacker == nullptr) {
    m_pUnPacker = new (std::nothrow) CUnPackerV1();
    if (m_pUnPacker == nullptr) return nullptr;
  }
  // Parse a copy: parsing in place would turn the pack's separators into NULs.
  return m_pUnPacker->OpenCopy(m_pBuffer, m_nLength) == CUnPackerV1::kOk ? m_pUnPacker : nullptr;
}
