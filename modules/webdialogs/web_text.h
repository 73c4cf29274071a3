#pragma once
// Text rules of the web dialogs: GBK character boundaries for the tab
// texts and tooltips, and the system's GBK <-> the browser engine's UTF-8.

#include <string>

// The first `maxChars` characters of a GBK text (a double-byte character
// counts as one; a lead byte without its trail byte at the end counts as one
// and is dropped); *cut is set when characters were left out.
std::string GbkPrefixChars(const std::string& text, size_t maxChars, bool* cut);
// At most `maxBytes` bytes of a GBK text, never ending inside a character.
std::string GbkPrefixBytes(const std::string& text, size_t maxBytes);
// The tab's text: at most 8 characters, followed by "..." when cut.
std::string TabText(const std::string& text);

// Characters without a mapping become '?'.
std::string WebGbkToUtf8(const std::string& gbk);
std::string WebUtf8ToGbk(const std::string& utf8);
