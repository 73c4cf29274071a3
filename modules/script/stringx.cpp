/*
 * Keeps a byte string in one malloc block with its capacity and length, and grows it in steps.
 * While m_pBuf is set, the length stays below the capacity and a zero byte follows the text;
 * without a block both counts are zero. Assign and Append do most of the writing: they ask Reserve
 * for room, which rounds up and calls Resize, the sole caller of realloc. When memory or the int
 * range runs out, they leave the old text and report nothing. Writing through GetBuffer must be
 * followed by ReleaseBuffer, which measures the length again.
 */
#include "modules/script/stringx.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "libs/common/export_guard.h"
#include "libs/platform/codepage.h"
#include "modules/script/printf_engine.h"

// Growth step in bytes, shared by the stringx objects; a change affects later growth.
int stringx::m_nIncrease = 50;

namespace {

// A step of zero or less falls back to 50, since Reserve divides by it.
int Step() {
  return stringx::m_nIncrease > 0 ? stringx::m_nIncrease : 50;
}

// Compares addresses as integers because ordering pointers into unrelated blocks has no defined
// result. The whole capacity counts, not just the text in use.
bool Inside(const char* p, const char* buf, int capacity) {
  auto a = reinterpret_cast<uintptr_t>(p);
  auto b = reinterpret_cast<uintptr_t>(buf);
  return buf && a >= b && a < b + static_cast<uintptr_t>(capacity);
}

// strtol as on a system whose long has 32 bits: out-of-range values saturate.
int ToInt32(const char* text, int base) {
  // strtoll itself saturates at 64 bits, so digits beyond even that range still end at the int
  // limit. "3000000000" gives 2147483647, and text without a leading number gives 0.
  long long v = strtoll(text, nullptr, base);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

// The pointer has to be null before InitBuf runs, because InitBuf frees it.
stringx::stringx() : m_pBuf(nullptr), m_nCapacity(0), m_nLength(0) {
  InitBuf();
}

stringx::stringx(const stringx& src) : m_pBuf(nullptr), m_nCapacity(0), m_nLength(0) {
  // Taking the source's capacity leaves room for its text and terminator without further checks.
  // If that much memory is not to be had, the default block and Assign get by with what the text
  // itself needs.
  if (!src.m_pBuf || !Resize(src.m_nCapacity)) {
    InitBuf();
    if (src.m_pBuf) Assign(src.m_pBuf, src.m_nLength);
    return;
  }
  memcpy(m_pBuf, src.m_pBuf, static_cast<size_t>(src.m_nLength) + 1);
  m_nLength = src.m_nLength;
}

// A length of -1 means up to the terminator.
stringx::stringx(const char* text) : stringx(text, -1) {}

stringx::stringx(const char* text, int length) : m_pBuf(nullptr), m_nCapacity(0), m_nLength(0) {
  create(text, length);
}

stringx::stringx(char fill, int count) : m_pBuf(nullptr), m_nCapacity(0), m_nLength(0) {
  InitBuf();
  // INT_MAX is refused because the terminator would push count + 1 past an int. A refused count
  // leaves an empty string.
  if (count <= 0 || count == INT_MAX || !Reserve(count + 1)) return;
  memset(m_pBuf, fill, static_cast<size_t>(count));
  m_pBuf[count] = '\0';
  m_nLength = count;
}

stringx::stringx(const unsigned short* wide, int count) : m_pBuf(nullptr), m_nCapacity(0), m_nLength(0) {
  InitBuf();
  if (!wide) return;
  qx::GuardExportVoid("stringx::stringx", [&] {
    size_t n = 0;
    // A count of zero or less means the text ends at its first zero unit.
    if (count > 0) {
      n = static_cast<size_t>(count);
    } else {
      while (wide[n]) ++n;
    }
    std::u16string text(n, u'\0');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char16_t>(wide[i]);
    std::string narrow = qx::Utf16ToMultiByte(CP_OEMCP, text);
    if (narrow.size() < INT_MAX) Assign(narrow.data(), static_cast<int>(narrow.size()));
  });
}

// Takes ownership of the block, which must come from malloc because it is later given to realloc
// or free. Detach produces a matching record.
stringx::stringx(tagStringDataX data)
    : m_pBuf(data.pBuf), m_nCapacity(data.nCapacity), m_nLength(data.nLength) {
  if (!m_pBuf || m_nCapacity <= 0) {
    free(m_pBuf);
    Empty();
    InitBuf();
    return;
  }
  // A length outside the block is not believed but measured. For the bytes "abcd" in a capacity of
  // 4, strnlen finds no zero and returns 4, so one more byte is requested; if that fails, the text
  // becomes "abc" and the terminator takes the last byte.
  if (m_nLength < 0 || m_nLength >= m_nCapacity) {
    m_nLength = static_cast<int>(strnlen(m_pBuf, static_cast<size_t>(m_nCapacity)));
    if (m_nLength == m_nCapacity && !Resize(m_nCapacity + 1)) m_nLength = m_nCapacity - 1;
  }
  m_pBuf[m_nLength] = '\0';
}

stringx::~stringx() {
  free(m_pBuf);
}

// Hands the block to the caller, who must free it or pass the record to a stringx constructor.
// Empty has to come before InitBuf, which would otherwise free the block just given away.
tagStringDataX stringx::Detach() {
  tagStringDataX data{m_pBuf, m_nCapacity, m_nLength};
  Empty();
  InitBuf();
  return data;
}

// The copy comes from new and belongs to the caller; null means it could not be made.
stringx* stringx::dup() const {
  return qx::GuardExport("stringx::dup", static_cast<stringx*>(nullptr), [&] { return new stringx(*this); });
}

// Drops the text and starts again with one step of capacity. If that allocation fails the object
// is left without a block, the state the m_pBuf checks in other methods look for.
void stringx::InitBuf() {
  free(m_pBuf);
  Empty();
  Resize(Step());
}

// Forgets the block without freeing it. The callers here have freed it or handed it over
// beforehand; anything else would leak.
void stringx::Empty() {
  m_pBuf = nullptr;
  m_nCapacity = 0;
  m_nLength = 0;
}

void stringx::create(const char* text, int length) {
  // The old block is freed before text is read, so text must not point into this object.
  InitBuf();
  // A null text, a zero length or one below -1 leaves the string empty.
  if (!text || length == 0 || length < -1) return;
  if (length == -1) {
    size_t n = strlen(text);
    if (n >= INT_MAX) return;
    length = static_cast<int>(n);
  }
  Assign(text, length);
}

// Copies from the last byte down, which suits overlapping ranges where dst lies above src. With
// dst below src it would overwrite bytes not yet read.
void stringx::rmemmove(void* dst, const void* src, unsigned count) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  while (count > 0) {
    --count;
    d[count] = s[count];
  }
}

// Sets the capacity to exactly this value, terminator included, and may shrink. Longer text is
// cut: a length of 10 resized to 4 becomes 3.
bool stringx::Resize(int capacity) {
  if (capacity <= 0) return false;
  void* p = realloc(m_pBuf, static_cast<size_t>(capacity));
  // A failed realloc leaves the old block valid, so the object is unchanged.
  if (!p) return false;
  // A new block holds undefined bytes, so its length must start at zero before the terminator is
  // placed.
  bool fresh = m_pBuf == nullptr;
  m_pBuf = static_cast<char*>(p);
  m_nCapacity = capacity;
  if (fresh) m_nLength = 0;
  if (m_nLength >= m_nCapacity) m_nLength = m_nCapacity - 1;
  m_pBuf[m_nLength] = '\0';
  return true;
}

// Makes room for size bytes, terminator included, and does not shrink. The new capacity is the
// next multiple of the step strictly above size: with a step of 50, 30 gives 50 and 50 gives 100.
bool stringx::Reserve(int size) {
  if (m_pBuf && size <= m_nCapacity) return true;
  long long step = Step();
  long long wanted = step * (size / step + 1);
  // Near the top of the int range the rounding is dropped for INT_MAX. A size of INT_MAX itself is
  // refused.
  if (wanted > INT_MAX) wanted = size < INT_MAX ? INT_MAX : 0;
  return wanted > 0 && Resize(static_cast<int>(wanted));
}

void stringx::RellocBuffer(int size) {
  if (m_nCapacity < size) Reserve(size);
}

void stringx::Assign(const char* text, int length) {
  if (length < 0 || length == INT_MAX) return;
  // The source may be part of this very string, and Reserve can move the block. Its offset is
  // noted before the move and turned back into a pointer afterwards; memmove then copes with the
  // overlap.
  bool own = Inside(text, m_pBuf, m_nCapacity);
  ptrdiff_t offset = own ? text - m_pBuf : 0;
  if (!Reserve(length + 1)) return;
  if (own) text = m_pBuf + offset;
  memmove(m_pBuf, text, static_cast<size_t>(length));
  m_pBuf[length] = '\0';
  m_nLength = length;
}

void stringx::Append(const char* text, int length) {
  if (length <= 0) return;
  // Summed in 64 bits so that two large lengths cannot overflow. Text that would not fit with its
  // terminator is refused whole, not cut.
  long long total = static_cast<long long>(m_nLength) + length;
  if (total >= INT_MAX) return;
  // Same precaution as in Assign; it makes appending a string to itself work when the block moves.
  bool own = Inside(text, m_pBuf, m_nCapacity);
  ptrdiff_t offset = own ? text - m_pBuf : 0;
  if (!Reserve(static_cast<int>(total) + 1)) return;
  if (own) text = m_pBuf + offset;
  memmove(m_pBuf + m_nLength, text, static_cast<size_t>(length));
  m_nLength = static_cast<int>(total);
  m_pBuf[m_nLength] = '\0';
}

// A positive size becomes the exact capacity, so a small one cuts the text. Null means the resize
// failed and the old block is still in place.
char* stringx::GetBuffer(int size) {
  if (size <= 0) return m_pBuf;
  return Resize(size) ? m_pBuf : nullptr;
}

// Takes the length from the first zero byte and trims the block to fit, or to size if that is
// larger; -1 therefore means an exact fit.
void stringx::ReleaseBuffer(int size) {
  if (!m_pBuf) return;
  int length = static_cast<int>(strnlen(m_pBuf, static_cast<size_t>(m_nCapacity)));
  int capacity = length < INT_MAX ? length + 1 : length;
  if (size > capacity) capacity = size;
  // Set before Resize, which clamps this length and puts the terminator behind it.
  m_nLength = length;
  if (!Resize(capacity)) {
    // With no zero in the block the length equals the capacity, so the last byte gives way to the
    // terminator.
    if (m_nLength >= m_nCapacity) m_nLength = m_nCapacity - 1;
    m_pBuf[m_nLength] = '\0';
  }
}

stringx& stringx::operator=(const stringx& src) {
  if (this == &src) return *this;
  // Takes over the source's capacity as well, which can shrink this block. If the resize fails,
  // Assign can still succeed when the text fits the present block.
  if (!src.m_pBuf || !Resize(src.m_nCapacity)) {
    Assign(src.c_str(), src.m_nLength);
    return *this;
  }
  memcpy(m_pBuf, src.m_pBuf, static_cast<size_t>(src.m_nLength) + 1);
  m_nLength = src.m_nLength;
  return *this;
}

stringx& stringx::operator=(const char* text) {
  // Null leaves the present text as it is.
  if (text) {
    size_t n = strlen(text);
    if (n < INT_MAX) Assign(text, static_cast<int>(n));
  }
  return *this;
}

stringx& stringx::operator=(int value) {
  Format("%d", value);
  return *this;
}

stringx& stringx::operator=(unsigned value) {
  Format("%u", value);
  return *this;
}

stringx& stringx::operator=(double value) {
  // Gives six decimals: 2.5 becomes "2.500000".
  Format("%lf", value);
  return *this;
}

stringx& stringx::operator+=(const stringx& text) {
  Append(text.c_str(), text.m_nLength);
  return *this;
}

stringx& stringx::operator+=(const char* text) {
  if (text) {
    size_t n = strlen(text);
    if (n < INT_MAX) Append(text, static_cast<int>(n));
  }
  return *this;
}

stringx& stringx::operator+=(char c) {
  // c is a local copy, so its address stays valid if the block moves.
  Append(&c, 1);
  return *this;
}

// Null equals nothing, not even an empty string, whereas Compare treats null as empty. The
// comparisons here stop at the first zero byte and ignore m_nLength.
int stringx::operator==(const char* text) const {
  return text && strcmp(c_str(), text) == 0 ? 1 : 0;
}
int stringx::operator<(const stringx& other) const {
  return strcmp(c_str(), other.c_str()) < 0 ? 1 : 0;
}
int stringx::operator<=(const stringx& other) const {
  return strcmp(c_str(), other.c_str()) <= 0 ? 1 : 0;
}
int stringx::operator>(const stringx& other) const {
  return strcmp(c_str(), other.c_str()) > 0 ? 1 : 0;
}
int stringx::operator>=(const stringx& other) const {
  return strcmp(c_str(), other.c_str()) >= 0 ? 1 : 0;
}

int stringx::Compare(const char* text) const {
  int r = strcmp(c_str(), text ? text : "");
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int stringx::CompareNoCase(const char* text) const {
  // Just the sign of the result has meaning; unlike Compare it is not reduced to -1, 0 or 1.
  return strcasecmp(c_str(), text ? text : "");
}

char& stringx::operator[](int i) {
  if (!m_pBuf) {
    // Gives callers something to write to when there is no block. It is cleared on each use, so an
    // earlier write does not show up later.
    static thread_local char none;
    none = '\0';
    return none;
  }
  // Indexes are clamped to the text: in "abc", -1 gives 'a' and 7 gives 'c'. An empty string is
  // handled first because m_nLength - 1 would be -1.
  if (m_nLength == 0 || i < 0) return m_pBuf[0];
  if (i >= m_nLength) return m_pBuf[m_nLength - 1];
  return m_pBuf[i];
}

stringx::operator int() const {
  return ToInt32(c_str(), 10);
}

int stringx::toInt(int base) const {
  return ToInt32(c_str(), base);
}

stringx::operator double() const {
  return strtod(c_str(), nullptr);
}

double stringx::toDbl() const {
  return strtod(c_str(), nullptr);
}

// The caller owns the copy and releases it with delete[], as with toUnicode and toUTF8. Copying by
// length keeps zero bytes inside the text.
char* stringx::toAscii() const {
  return qx::GuardExport("stringx::toAscii", static_cast<char*>(nullptr), [&] {
    char* copy = new char[static_cast<size_t>(m_nLength) + 1];
    memcpy(copy, c_str(), static_cast<size_t>(m_nLength));
    copy[m_nLength] = '\0';
    return copy;
  });
}

unsigned short* stringx::toUnicode() const {
  return qx::GuardExport("stringx::toUnicode", static_cast<unsigned short*>(nullptr), [&] {
    std::u16string wide = qx::MultiByteToUtf16(CP_ACP, std::string(c_str(), static_cast<size_t>(m_nLength)));
    auto* out = new unsigned short[wide.size() + 1];
    for (size_t i = 0; i < wide.size(); ++i) out[i] = wide[i];
    out[wide.size()] = 0;
    return out;
  });
}

char* stringx::toUTF8() const {
  if (!m_pBuf) return nullptr;
  return qx::GuardExport("stringx::toUTF8", static_cast<char*>(nullptr), [&] {
    // The conversion helpers have UTF-16 on one side, so the text goes from the ANSI code page
    // through it to UTF-8.
    std::u16string wide = qx::MultiByteToUtf16(CP_ACP, std::string(m_pBuf, static_cast<size_t>(m_nLength)));
    std::string utf8 = qx::Utf16ToMultiByte(CP_UTF8, wide);
    char* out = new char[utf8.size() + 1];
    memcpy(out, utf8.data(), utf8.size());
    out[utf8.size()] = '\0';
    return out;
  });
}

// Accepts digits alone: "-5" gives 0, while an empty string gives 1.
int stringx::IsInt() const {
  for (int i = 0; i < m_nLength; ++i)
    if (m_pBuf[i] < '0' || m_pBuf[i] > '9') return 0;
  return 1;
}

// Checks characters, not structure, so "1.2.3" and an empty string both give 1.
int stringx::IsFloat() const {
  for (int i = 0; i < m_nLength; ++i)
    if ((m_pBuf[i] < '0' || m_pBuf[i] > '9') && m_pBuf[i] != '.') return 0;
  return 1;
}

void stringx::Format(const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
  // Trims the block to the new text; calling FormatV directly keeps the spare capacity.
  ReleaseBuffer(-1);
}

void stringx::FormatV(const char* format, va_list args) {
  if (!format) return;
  qx::GuardExportVoid("stringx::FormatV", [&] {
    // Built apart from m_pBuf, so an argument may point into this string, as in s.Format("%s!",
    // s.c_str()).
    std::string out;
    qx::script::FormatInto(out, format, args);
    if (out.size() < INT_MAX) Assign(out.data(), static_cast<int>(out.size()));
  });
}

// Gives a byte offset, or -1 when nothing is found; an empty search text is found at 0.
int stringx::Index(const char* text) const {
  if (!m_pBuf || !text) return -1;
  const char* p = strstr(m_pBuf, text);
  return p ? static_cast<int>(p - m_pBuf) : -1;
}

void stringx::Replace(const char* oldText, const char* newText) {
  if (!m_pBuf || !oldText || !*oldText) return;
  qx::GuardExportVoid("stringx::Replace", [&] {
    std::string_view text(m_pBuf, static_cast<size_t>(m_nLength));
    std::string_view from(oldText);
    std::string_view to(newText ? newText : "");
    size_t pos = text.find(from);
    if (pos == std::string_view::npos) return;
    // Collected separately because both texts may point into m_pBuf. The search resumes after each
    // match and does not look at inserted text: "aa" to "b" in "aaa" gives "ba".
    std::string out;
    size_t done = 0;
    while (pos != std::string_view::npos) {
      out.append(text.substr(done, pos - done));
      out.append(to);
      done = pos + from.size();
      pos = text.find(from, done);
    }
    out.append(text.substr(done));
    if (out.size() < INT_MAX) Assign(out.data(), static_cast<int>(out.size()));
  });
}

// Gives -1 without a block and 0 for a start outside the text, leaving out untouched in both
// cases. A negative or too large count means the rest: start 4, count 10 in "abcdef" puts "ef" in
// out and returns 2.
int stringx::Subst(int start, int count, stringx& out) const {
  if (!m_pBuf) return -1;
  if (start < 0 || start > m_nLength - 1) return 0;
  int rest = m_nLength - start;
  if (count < 0 || count > rest) count = rest;
  out.Assign(m_pBuf + start, count);
  return out.m_nLength;
}

void stringx::TrimLeft(const char* set) {
  if (!m_pBuf || !set || !*set) return;
  size_t setLength = strlen(set);
  int n = 0;
  while (n < m_nLength && memchr(set, m_pBuf[n], setLength)) ++n;
  if (n == 0) return;
  // The extra byte brings the terminator along.
  memmove(m_pBuf, m_pBuf + n, static_cast<size_t>(m_nLength - n) + 1);
  m_nLength -= n;
}

void stringx::TrimRight(const char* set) {
  if (!m_pBuf || !set || !*set) return;
  size_t setLength = strlen(set);
  while (m_nLength > 0 && memchr(set, m_pBuf[m_nLength - 1], setLength)) --m_nLength;
  m_pBuf[m_nLength] = '\0';
}

void stringx::Trim(const char* set) {
  // Cutting the right end first leaves fewer bytes for TrimLeft to move.
  TrimRight(set);
  TrimLeft(set);
}

// Removes whole repetitions of word, not single characters from a set: "ababc" without "ab" leaves
// "c".
void stringx::TrimLeftWord(const char* word) {
  if (!m_pBuf || !word || !*word) return;
  int w = static_cast<int>(strnlen(word, static_cast<size_t>(INT_MAX) - 1));
  int n = 0;
  while (m_nLength - n >= w && memcmp(m_pBuf + n, word, static_cast<size_t>(w)) == 0) n += w;
  if (n == 0) return;
  memmove(m_pBuf, m_pBuf + n, static_cast<size_t>(m_nLength - n) + 1);
  m_nLength -= n;
}

void stringx::TrimRightWord(const char* word) {
  if (!m_pBuf || !word || !*word) return;
  int w = static_cast<int>(strnlen(word, static_cast<size_t>(INT_MAX) - 1));
  while (m_nLength >= w && memcmp(m_pBuf + m_nLength - w, word, static_cast<size_t>(w)) == 0) m_nLength -= w;
  m_pBuf[m_nLength] = '\0';
}

void stringx::TrimWord(const char* word) {
  TrimLeftWord(word);
  TrimRightWord(word);
}

// Splits into at most max pieces and cuts this string in doing so: "a,b,c" gives three pieces and
// leaves "a". Runs of delimiters count as one, so no empty pieces appear. The array ends with a
// null entry and is released with splitte_clean.
stringx** stringx::splitte(const char* delimiters, int& count, int max) {
  count = 0;
  if (max < 0) max = 0;
  stringx** result = qx::GuardExport("stringx::splitte", static_cast<stringx**>(nullptr), [&] {
    // Freed with what it holds when an allocation fails on the way.
    std::unique_ptr<stringx*[], void (*)(stringx**)> pieces(new stringx*[static_cast<size_t>(max) + 1](),
                                                            &splitte_clean);
    if (!m_pBuf || !delimiters) return pieces.release();
    // strtok_r keeps its position here instead of in shared state, so other threads can split at
    // the same time.
    char* state = nullptr;
    for (char* token = strtok_r(m_pBuf, delimiters, &state); token && count < max;
         token = strtok_r(nullptr, delimiters, &state)) {
      pieces[count] = new stringx(token);
      ++count;
    }
    // strtok cut the text at its first delimiter: the length follows the cut.
    m_nLength = static_cast<int>(strlen(m_pBuf));
    return pieces.release();
  });
  // The pieces made so far are already freed, so count must not report them. The text may have
  // been cut before the failure, hence the new length.
  if (!result) {
    count = 0;
    if (m_pBuf) m_nLength = static_cast<int>(strlen(m_pBuf));
  }
  return result;
}

// Stops at the first null entry, which is why splitte zero-fills the array: a partly filled one
// can be released too.
void stringx::splitte_clean(stringx** pieces) {
  if (!pieces) return;
  for (stringx** p = pieces; *p; ++p) delete *p;
  delete[] pieces;
}

void stringx::Output() const {
  fputs(c_str(), stderr);
  fputc('\n', stderr);
}
