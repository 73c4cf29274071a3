#pragma once
// How the texts of an answer stand in its XML document: values of the
// answer with their control bytes and " & < > as blanks, texts of the
// configuration escaped. Both bytes of a GBK character always stay.

#include <string>

namespace qx::answer {

// Appends a zero-terminated value with its control bytes and " & < >
// replaced by blanks; both bytes of a GBK character stay (a lead byte
// without its trail byte is a byte of its own).
void AppendValue(std::string& out, const char* text);
// Appends a text of the configuration as an attribute value: escaped, with
// control bytes as blanks.
void AppendEscaped(std::string& out, const std::string& text);
// A text for a message: control bytes as blanks.
std::string Printable(const std::string& text);

}  // namespace qx::answer
