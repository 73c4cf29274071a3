#pragma once
// Code-page conversion over iconv: 936 (GBK), 950 (Big5), 54936 (GB18030)
// and UTF-8. CP_ACP and CP_OEMCP stand for the ANSI code page: GBK unless
// the installation chooses Big5 (qx::AnsiCodePage). As on Windows, a character that cannot be
// converted is replaced ('?' for GBK and Big5, U+FFFD for UTF-8) instead of
// failing the whole text, unless the caller asks for strict conversion.

#include <string>
#include <string_view>

#include "libs/platform/error.h"
#include "libs/platform/types.h"

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_THREAD_ACP 3u
#define CP_GBK 936u
#define CP_BIG5 950u
#define CP_GB18030 54936u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x1u
#define MB_ERR_INVALID_CHARS 0x8u
#define WC_NO_BEST_FIT_CHARS 0x400u
#define WC_ERR_INVALID_CHARS 0x80u

QX_EXPORT int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen);
QX_EXPORT int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                                  LPCSTR defaultChar, LPBOOL usedDefaultChar);
QX_EXPORT UINT GetACP();

namespace qx {
// GBK text is walked character by character: a lead byte 0x81-0xFE with a
// trail byte 0x40-0xFE (not 0x7F) is one character, and that trail byte may
// be an ASCII '\\', '[', '~' or letter. Gives the length of the character at
// `i` (1 or 2; a lead byte without a trail byte counts alone).
inline bool IsGbkLeadByte(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}
inline bool IsGbkTrailByte(unsigned char c) {
  return c >= 0x40 && c <= 0xFE && c != 0x7F;
}
inline size_t GbkCharLength(std::string_view text, size_t i) {
  return i + 1 < text.size() && IsGbkLeadByte(static_cast<unsigned char>(text[i])) &&
                 IsGbkTrailByte(static_cast<unsigned char>(text[i + 1]))
             ? 2
             : 1;
}

// The installation's setting file, in the executable's folder.
constexpr const char* kAnsiCodePageSettingFile = "qxplatform.ini";
// The ANSI code page (what GetACP returns and CP_ACP stands for): set by
// SetAnsiCodePage, else the installation's choice, read once at the first
// use: "AnsiCodePage=950" in section [Platform] of qxplatform.ini gives Big5
// (as a Hong Kong system has), anything else GBK.
QX_API UINT AnsiCodePage();
// Sets the ANSI code page of the process (936 or 950); 0 or another value
// goes back to the installation's choice.
QX_API void SetAnsiCodePage(UINT codePage);
// The choice a setting file makes (GBK without the file or the line).
QX_API UINT AnsiCodePageFromSetting(const std::string& iniPath);

// Whole-text conversions with replacement. `replaced`, when given, is set to
// whether any character was replaced. Unknown code pages give an empty result.
QX_API std::u16string MultiByteToUtf16(UINT codePage, const std::string& text, bool* replaced = nullptr);
QX_API std::string Utf16ToMultiByte(UINT codePage, const std::u16string& text, bool* replaced = nullptr);
QX_API bool IsSupportedCodePage(UINT codePage);

// File names at the edge to Linux, whose names are UTF-8. A GBK name as
// UTF-8; false when the name is not valid GBK (nothing is replaced).
QX_API bool GbkNameToUtf8(const std::string& gbk, std::string& utf8);
// A name read from Linux as GBK: '?' stands for a character that GBK lacks
// and for bytes that are not UTF-8; `replaced` tells whether that happened.
QX_API std::string Utf8NameToGbk(const std::string& utf8, bool* replaced = nullptr);
}  // namespace qx
