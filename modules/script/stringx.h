#pragma once
// stringx: the byte string of the script engine, also used by hosts as a
// general string. Text is GBK; lengths and positions count bytes.
//
// Buffers come from the C heap (malloc/realloc/free): a buffer handed out by
// Detach() is freed by its receiver with free(). No exception leaves a
// member: when memory runs out, a member that returns a new object or array
// returns NULL, and one that changes the text leaves it as it was.

#include <cstdarg>

#include "libs/platform/types.h"

// A buffer as handed out by Detach() and taken over by stringx(tagStringDataX).
struct tagStringDataX {
  char* pBuf;
  int nCapacity;
  int nLength;
};

class QX_API stringx {
 public:
  // Size of a new buffer and the step by which buffers grow.
  static int m_nIncrease;

  stringx();
  stringx(const stringx& src);
  stringx(const char* text);
  // length -1 copies up to the NUL; a NULL text gives the empty string.
  stringx(const char* text, int length);
  stringx(char fill, int count);
  // Wide text (count <= 0: up to its NUL) converted to the OEM code page.
  stringx(const unsigned short* wide, int count);
  explicit stringx(tagStringDataX data);
  virtual ~stringx();

  // Hands out the buffer (the receiver frees it with free()); the string
  // starts again empty with a fresh buffer.
  tagStringDataX Detach();
  stringx* dup() const;

  // size -1 (or any size <= 0) returns the buffer as it is; a positive size
  // makes the buffer exactly that many bytes (a shrink below the text cuts
  // the text and keeps it terminated).
  char* GetBuffer(int size);
  // Takes the text up to its NUL; capacity becomes max(size, length + 1).
  void ReleaseBuffer(int size);
  // Grows the buffer to the next multiple of m_nIncrease above size.
  void RellocBuffer(int size);

  int length() const { return m_nLength; }
  const char* c_str() const { return m_pBuf ? m_pBuf : ""; }
  operator const char*() const { return c_str(); }
  int IsEmpty() const { return m_nLength == 0 ? 1 : 0; }

  stringx& operator=(const stringx& src);
  stringx& operator=(const char* text);  // NULL leaves the string unchanged
  stringx& operator=(int value);         // "%d"
  stringx& operator=(unsigned value);    // "%u"
  stringx& operator=(double value);      // "%lf"
  stringx& operator+=(const stringx& text);
  stringx& operator+=(const char* text);
  stringx& operator+=(char c);

  // Bytes compare as unsigned characters, as strcmp does.
  int operator==(const char* text) const;
  int operator<(const stringx& other) const;
  int operator<=(const stringx& other) const;
  int operator>(const stringx& other) const;
  int operator>=(const stringx& other) const;
  int Compare(const char* text) const;        // -1, 0 or 1
  int CompareNoCase(const char* text) const;  // the case-insensitive compare's own result

  // Position clamped to the text: i < 0 gives the first character, i >= length
  // the last; the empty string gives its terminating NUL.
  char& operator[](int i);

  operator int() const;
  int toInt(int base) const;
  operator double() const;
  double toDbl() const;

  // New arrays; the caller deletes them with delete[].
  char* toAscii() const;
  unsigned short* toUnicode() const;  // from the ANSI code page, NUL-terminated
  char* toUTF8() const;               // NULL when there is no buffer

  int IsInt() const;    // every character a decimal digit (true for "")
  int IsFloat() const;  // every character a decimal digit or a point (true for "")

  // printf-style formatting with the conversions of the Windows run time:
  // size prefixes I64, I32, I, ll, l, h, L, F, N; %S and %ls take UTF-16
  // text, %C and %lc a UTF-16 character. %n writes nothing.
  void Format(const char* format, ...);
  void FormatV(const char* format, va_list args);

  int Index(const char* text) const;  // first position of text, or -1
  void Replace(const char* oldText, const char* newText);
  // The piece from start for count bytes (-1 or past the end: the rest) into out;
  // returns out's length, 0 when start is outside the text, -1 without a buffer.
  int Subst(int start, int count, stringx& out) const;

  void TrimLeft(const char* set);
  void TrimRight(const char* set);
  void Trim(const char* set);
  void TrimLeftWord(const char* word);
  void TrimRightWord(const char* word);
  void TrimWord(const char* word);

  // Splits the string's own text at the delimiters into at most max new
  // strings; the text is cut at its first delimiter afterwards. Returns a
  // NULL-terminated array of max + 1 entries, freed with splitte_clean (NULL
  // and a count of 0 when memory runs out).
  stringx** splitte(const char* delimiters, int& count, int max);
  static void splitte_clean(stringx** pieces);

  void Output() const;  // text and a line end to the debug output (stderr)
  void Print() const {}
  void Trace() const {}

 protected:
  void InitBuf();
  void Empty();
  void create(const char* text, int length);
  static void rmemmove(void* dst, const void* src, unsigned count);

 private:
  bool Resize(int capacity);  // exact reallocation; false leaves the buffer as it was
  bool Reserve(int size);     // at least size bytes, grown in steps
  void Assign(const char* text, int length);
  void Append(const char* text, int length);

  char* m_pBuf;
  int m_nCapacity;
  int m_nLength;
};
