#pragma once
// The arguments a printf format reads, for checking a string override
// against the text it replaces: callers fill resource texts such as
// "共 %d 只代码" with the arguments the resource names, so an override may
// read only those.

#include <string>

// One letter per argument read, in order: 'i' int-sized integer, 'l' 64-bit
// integer, 'd' double, 'D' long double, 's' text, 'w' wide text, 'p'
// pointer ('*' widths and precisions read an 'i'). '%%' reads nothing.
// False for a directive that writes (%n) or that is not understood.
bool FormatArguments(const std::string& format, std::string* arguments);

// True when `override` reads no more arguments than `original` and of the
// same kinds in the same order, so that a caller who passes what `original`
// needs can hand them to `override` safely.
bool OverrideFitsFormat(const std::string& override, const std::string& original);
