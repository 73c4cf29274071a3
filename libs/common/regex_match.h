#pragma once
// Whole-text matching of ECMAScript regular expressions.

#include <string>

// True when the whole text matches the pattern, read as an ECMAScript regular
// expression; true for an empty pattern. An invalid pattern gives false.
//
// Pattern and text are GBK: a lead byte with its trail byte is one character,
// which '.', negated classes and \D \S \W match whole. A GBK character of
// the pattern (alone, escaped, in a class, or at both ends of a class range,
// which runs by GBK code) matches itself, and ASCII atoms never match a trail
// byte. Any other byte is a character of its own.
//
// The pattern becomes an automaton that runs over the text once, so time is
// linear in the text and no stack grows with it. Back-references and
// look-ahead assertions cannot run that way: a pattern using them gives
// false, and so does one whose automaton would exceed 100000 steps.
bool RegexFullMatch(const std::string& pattern, const std::string& text);
