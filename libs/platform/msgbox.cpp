/*
 * Answers message boxes in code instead of showing a window. MessageBoxW converts its texts and
 * calls MessageBoxA, which asks the installed answer source or, without one, logs the text and
 * picks a fixed button by box type.
 */
#include "libs/platform/msgbox.h"

#include <cstdio>
#include <mutex>

#include "libs/platform/codepage.h"

namespace qx {
namespace {
std::mutex& SourceLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
MessageBoxAnswerSource& Source() {
  static MessageBoxAnswerSource* s = new MessageBoxAnswerSource;
  return *s;
}
}  // namespace

void SetMessageBoxAnswerSource(MessageBoxAnswerSource source) {
  std::lock_guard<std::mutex> guard(SourceLock());
  Source() = std::move(source);
}

int DefaultMessageBoxAnswer(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
      return IDYES;
    case MB_RETRYCANCEL:
      return IDRETRY;
    case MB_ABORTRETRYIGNORE:
      return IDABORT;
    default:
      return IDOK;
  }
}

}  // namespace qx

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  qx::MessageBoxAnswerSource source;
  {
    // Only the copy is made under the lock: a source that opens another box or replaces itself
    // would otherwise block on this non-recursive mutex.
    std::lock_guard<std::mutex> guard(qx::SourceLock());
    source = qx::Source();
  }
  std::string t = text ? text : "";
  std::string c = caption ? caption : "";
  if (source) return source(owner, t, c, type);
  fprintf(stderr, "[MessageBox] %s: %s\n", c.c_str(), t.c_str());
  return qx::DefaultMessageBoxAnswer(type);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::string t = text ? qx::Utf16ToMultiByte(936, text) : std::string();
  std::string c = caption ? qx::Utf16ToMultiByte(936, caption) : std::string();
  return MessageBoxA(owner, t.c_str(), c.c_str(), type);
}
