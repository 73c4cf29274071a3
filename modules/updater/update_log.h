#pragma once
// The update log ("update_log.txt", GBK text) and the texts of the user
// question built from it.
//
// The log is a series of entries, each a header line that begins with "$$"
// and ends with a carriage return (the character after it, the line feed,
// is skipped), then the entry's text up to the next "$$" or the end of the
// file. The header past its first 10 characters is the version
// (major.minor.build). Text before the first "$$" is ignored; a file that
// ends inside a header makes no entry of it, and an entry whose header is
// the file's last line has an empty text.

#include <string>
#include <vector>

#include "libs/platform/types.h"
#include "modules/updater/update_records.h"

namespace qx {

QX_API std::vector<LOGITEM> ParseUpdateLog(const std::string& bytes);

// "%d.%d.%d 版本的更新内容：" CRLF text CRLF for each entry with
// installed < version <= offered, in order, then one more CRLF.
QX_API std::string BuildUpdateText(const std::vector<LOGITEM>& items, const int installed[3],
                                   const int offered[3]);

// The question for a mode and a check result (mode 0: the plain question).
QX_API std::string BuildUpdateQuestion(int mode, int checkResult, const int installed[3],
                                       const int offered[3]);

// <0, 0, >0 as version a is older than, equal to, newer than b.
QX_API int CompareVersion(const int a[3], const int b[3]);

}  // namespace qx
