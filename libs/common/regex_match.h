#pragma once
// Whole-text matching of ECMAScript regular expressions.

#include <string>

// True when the whole text matches the pattern, read as an ECMAScript regular
// expression over bytes (a GBK character is two of them); true for an empty
// pattern. An invalid pattern gives false.
//
// The pattern becomes an automaton that runs over the text once, so time is
// linear in the text and no stack grows with it. Back-references and
// look-ahead assertions cannot run that way: a pattern using them gives
// false, and so does one whose automaton would exceed 100000 steps.
bool RegexFullMatch(const std::string& pattern, const std::string& text);
