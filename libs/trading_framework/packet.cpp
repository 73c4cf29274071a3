/*
 * Writes and reads packs of data sets, each a column count and a row count followed by the names
 * and values as separated texts. All sections of a TPack append to its one buffer, so the order of
 * the calls is the order of the data: SetSectionCount first, then SetHeader, AddNames and
 * AddValues for one section before the next. TUnpack::Parse walks a buffer from one data set to
 * the next and lets a CUnPackerV1 split each in place. The resulting TUnpackSection is a cursor
 * over those fields, moved by First and Next and read by FieldByIndex.
 */
#include "libs/trading_framework/packet.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "libs/pack_formats/pack_v1.h"

using qx::vcl::Exception;

namespace {

constexpr char kSeparator = '\x01';
// 5 digits, a separator, 10 digits and a separator: 5 + 1 + 10 + 1 = 17.
constexpr int kHeaderSize = 17;
// The largest count that fits the header's five-character column field.
constexpr int kMaxColumns = 99999;

const char kColumnCountError[] = "解包列个数错误";
const char kRowCountError[] = "解包记录数错误";
const char kShortDataError[] = "行、列数与实际不符";

// Zero bytes count too, so a header whose separators were already replaced by zeros is still read.
// Without the unsigned cast, GBK bytes could be negative and pass as separators.
bool IsSeparator(char c) {
  return static_cast<unsigned char>(c) <= 1;
}

// A count field: blanks, an optional sign, decimal digits, blanks. False for
// anything else and for values beyond 18 digits.
bool ParseCount(const char* p, const char* end, long long* value) {
  while (p < end && *p == ' ') ++p;
  while (end > p && end[-1] == ' ') --end;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  // Blank text and a lone sign both end here with nothing left. Eighteen digits stay below 10^18,
  // which a long long holds, so the loop below cannot overflow.
  if (p == end || end - p > 18) return false;
  long long v = 0;
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  *value = negative ? -v : v;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// TPack

TPack::TPack() : m_buffer(1024, '\0') {
  // Four sections are made in advance, but Section accepts only index 0 until SetSectionCount
  // allows more.
  for (int i = 0; i < 4; ++i) m_sections.emplace_back(new TPackSection(this));
}

void TPack::SetSectionCount(int n) {
  // Sections are added but never removed, so references handed out by Section stay valid when the
  // count shrinks. Their own counts stay as they were until the next SetHeader.
  if (n < 0) throw Exception("打包段数错误: " + std::to_string(n));
  while (static_cast<int>(m_sections.size()) < n) m_sections.emplace_back(new TPackSection(this));
  m_nSectionCount = n;
  m_nLength = 0;
  m_buffer[0] = '\0';
}

TPackSection& TPack::Section(int index) {
  if (index < 0 || index >= m_nSectionCount) throw Exception("打包段号超出范围: " + std::to_string(index));
  return *m_sections[static_cast<size_t>(index)];
}

// Adds n bytes to the capacity rather than setting it to n. The resize may move the data, so a
// pointer taken from Buffer earlier must not be used afterwards.
void TPack::Grow(int n) {
  const long long capacity = static_cast<long long>(m_buffer.size()) + n;
  if (n < 0 || capacity > INT_MAX) throw Exception("打包数据过长");
  m_buffer.resize(static_cast<size_t>(capacity), '\0');
}

// With capacity 1024 and length 1000, 22 bytes and a separator still fit, the zero byte landing on
// index 1023. For 23 bytes, 24 >= 24 holds and the buffer grows by 23 + 1 + 1024 to 2072.
void TPack::Append(const char* bytes, int n, bool separator) {
  // Room for the bytes, the separator and the zero byte that ends the data.
  if (static_cast<long long>(n) + 1 >= Capacity() - m_nLength) Grow(n + 1 + 1024);
  std::memcpy(m_buffer.data() + m_nLength, bytes, static_cast<size_t>(n));
  m_nLength += n;
  if (separator) m_buffer[static_cast<size_t>(m_nLength++)] = kSeparator;
  m_buffer[static_cast<size_t>(m_nLength)] = '\0';
}

void TPackSection::SetHeader(int colCount, int rowCount) {
  if (colCount < 0 || colCount > kMaxColumns) throw Exception("打包列个数错误: " + std::to_string(colCount));
  if (rowCount < 0) throw Exception("打包记录数错误: " + std::to_string(rowCount));
  m_nColCount = colCount;
  m_nRowCount = rowCount;
  m_nNamesWritten = m_nValuesWritten = 0;
  char header[32];
  // The largest int has ten digits, so a row count cannot widen its field and the size stays 17.
  // Counts 3 and 12 give four blanks and "3", then eight blanks and "12".
  std::snprintf(header, sizeof header, "%5d%c%10d%c", colCount, kSeparator, rowCount, kSeparator);
  m_pPack->Append(header, kHeaderSize, false);
}

// `written` is the section's own counter of names or of values. Every check comes before the first
// Append, which is what keeps a refused list from being partly written.
void TPackSection::AddTexts(const std::vector<std::string>& texts, int& written, long long limit) {
  for (const std::string& text : texts) {
    if (text.find('\0') != std::string::npos || text.find(kSeparator) != std::string::npos) {
      throw Exception("打包数据含有分隔符");
    }
    // Half of INT_MAX leaves room for the separator and the 1024 spare bytes that Append adds in
    // int arithmetic.
    if (text.size() > INT_MAX / 2) throw Exception("打包数据过长");
  }
  if (written + static_cast<long long>(texts.size()) > limit) throw Exception("打包数据个数与行、列数不符");
  for (const std::string& text : texts) {
    m_pPack->Append(text.data(), static_cast<int>(text.size()), true);
    ++written;
  }
}

void TPackSection::AddNames(const std::vector<std::string>& names) {
  AddTexts(names, m_nNamesWritten, m_nColCount);
}

void TPackSection::AddValues(const std::vector<std::string>& values) {
  // Multiplied as long long because 99999 columns times a large row count exceeds an int. With 3
  // columns and 2 rows the limit is 6: after 4 values, a list of 3 raises.
  AddTexts(values, m_nValuesWritten, static_cast<long long>(m_nColCount) * m_nRowCount);
}

// ---------------------------------------------------------------------------
// TUnpackSection

TUnpackSection::TUnpackSection() = default;
// Defined here, where CUnPackerV1 is complete; the header only declares it, and the unique_ptr
// needs the full type to delete it.
TUnpackSection::~TUnpackSection() = default;

void TUnpackSection::First() {
  if (m_nRowCount != 0) {
    // Names and values share one numbering with the names first, so the first row starts at the
    // column count.
    m_nCursor = m_nColCount;
    m_bEof = m_bBof = false;
  } else {
    m_bEof = m_bBof = true;
  }
}

void TUnpackSection::Next() {
  // With 3 columns and 2 rows there are 9 fields: the cursor goes from 3 to 6, and then 6 + 3 < 9
  // fails. The cursor stays on the last row and only Eof changes, so that row can still be read.
  if (static_cast<long long>(m_nCursor) + m_nColCount < FieldCount()) {
    m_nCursor += m_nColCount;
    m_bEof = m_bBof = false;
  } else {
    m_bEof = true;
  }
}

void TUnpackSection::CheckColumn(int index) const {
  if (index < 0 || index >= m_nColCount) throw Exception("列号超出范围: " + std::to_string(index));
}

TField TUnpackSection::FieldByIndex(int index) const {
  // Checked before the row test, so a wrong column raises even in a section without rows.
  CheckColumn(index);
  const long long at = static_cast<long long>(m_nCursor) + index;
  if (m_nRowCount == 0 || at >= FieldCount()) return TField();
  return TField(m_reader->FieldAt(static_cast<int>(at)));
}

std::string TUnpackSection::ColumnName(int index) const {
  CheckColumn(index);
  const char* name = m_nFieldCount > index ? m_reader->FieldAt(index) : nullptr;
  return name != nullptr ? name : "";
}

// ---------------------------------------------------------------------------
// TUnpack

TUnpack::TUnpack(bool ownsBuffer) : m_bOwnsBuffer(ownsBuffer) {
  for (int i = 0; i < 4; ++i) m_sections.emplace_back(new TUnpackSection);
}

TUnpack::~TUnpack() = default;

TUnpackSection& TUnpack::Section(int index) {
  if (index < 0 || index >= m_nSectionCount) throw Exception("解包段号超出范围: " + std::to_string(index));
  return *m_sections[static_cast<size_t>(index)];
}

void TUnpack::Parse(const std::string& bytes) {
  if (!m_bOwnsBuffer) throw qx::vcl::EAssertionFailed("TUnpack: parsing a copy needs an owning unpacker");
  if (bytes.size() > INT_MAX) throw Exception(kShortDataError);
  // An owning unpacker copies before it writes: the text stays as it is.
  Parse(const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()));
}

void TUnpack::Parse(char* buffer, int size) {
  // Sections of an earlier Parse become unreachable at once, but their objects and readers are
  // reused below.
  m_nSectionCount = 0;
  if (size <= 0) return;
  if (buffer == nullptr) throw Exception(kShortDataError);
  if (m_bOwnsBuffer) {
    m_buffer.assign(buffer, buffer + size);
    // The extra zero byte is not counted in `size`; it ends any text that reaches the end of the
    // copy.
    m_buffer.push_back('\0');
    buffer = m_buffer.data();
  }
  const char* const end = buffer + size;
  int pos = 0;
  while (pos < size) {
    if (m_nSectionCount == static_cast<int>(m_sections.size())) m_sections.emplace_back(new TUnpackSection);
    TUnpackSection& section = *m_sections[static_cast<size_t>(m_nSectionCount)];
    // Cleared before anything can raise, so a section left half read offers no fields of its
    // earlier contents.
    section.m_nFieldCount = 0;
    if (!section.m_reader) section.m_reader = std::make_unique<CUnPackerV1>();
    CUnPackerV1& reader = *section.m_reader;

    // The header's two counts, each ended by a separator.
    const char* p = buffer + pos;
    const char* sep = p;
    while (sep < end && !IsSeparator(*sep)) ++sep;
    long long columns = 0;
    // The number is judged before its separator: "abc" or "0" gives the column error, while a bare
    // "3" that ends the buffer gives the short-data error.
    if (!ParseCount(p, sep, &columns) || columns <= 0 || columns > INT_MAX)
      throw Exception(kColumnCountError);
    if (sep == end) throw Exception(kShortDataError);
    p = sep + 1;
    sep = p;
    while (sep < end && !IsSeparator(*sep)) ++sep;
    if (sep == end) throw Exception(kShortDataError);
    long long rows = 0;
    if (!ParseCount(p, sep, &rows) || rows < 0 || rows > INT_MAX) throw Exception(kRowCountError);

    // The fields, split in place by the pack service's reader, which the
    // section keeps.
    const int opened = reader.Open(buffer + pos, size - pos);
    if (opened == CUnPackerV1::kNoMemory) throw std::bad_alloc();
    // The reader parses the header again by itself, and both readings must agree before its fields
    // are used.
    if (opened != CUnPackerV1::kOk || reader.GetColumnCount() != columns || reader.GetRowCount() != rows) {
      throw Exception(kShortDataError);
    }
    const int cols = static_cast<int>(columns);
    section.m_nFieldCount = reader.GetFieldCount();
    const char* last = reader.FieldAt(section.m_nFieldCount - 1);
    // The next data set starts after the last field's text and its zero byte. One column "A" with
    // one value "x" puts the value at 17 + 2 = 19, so pos becomes 19 + 1 + 1 = 21.
    pos = static_cast<int>(last + std::strlen(last) + 1 - buffer);

    section.m_nColCount = cols;
    section.m_nRowCount = static_cast<int>(rows);
    section.m_nCursor = cols;
    section.First();
    // Counted only once it is complete, so a data set that raised stays out of SectionCount.
    ++m_nSectionCount;
  }
}
