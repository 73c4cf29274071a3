#pragma once
// URL encoding of the HTTP messages, byte by byte without any character-set
// conversion (texts are GBK): letters and digits stay, a byte of the kept set
// stays, a space becomes '+', and every other byte becomes '%' and two
// upper-case hexadecimal digits. The whole input is encoded.

#include <string>

// Kept by IHttpMessage::SetUrl.
constexpr const char* kUrlKeptChars = "!*'();:@&=+$,/?#[]-_.~";
// Kept in form names and values.
constexpr const char* kFormKeptChars = "$-_.+!*'()";

std::string UrlEncode(const std::string& text, const char* keptChars);

// Appends the form pair name=value (both encoded) to `pairs`, joined to
// earlier pairs with '&'.
void AppendFormPair(std::string& pairs, const std::string& name, const std::string& value);

// A URL as libcurl takes it: every byte that is not a visible ASCII
// character (controls, spaces, bytes of non-ASCII characters) becomes %XX;
// everything else, '%' included, stays.
std::string EscapeUrlBytes(const std::string& url);
