#pragma once
// Numbers spelled in Chinese: plain numerals (一千零一点五) and upper-case
// money amounts (壹仟零壹元伍角整). Texts are GBK.

#include <string>

// x in numerals with up to six decimals; "零" for |x| below 0.000001, "负"
// before a negative number, "" for 10^19 and above.
std::string ToChineseNumerals(double x);

// An amount in yuan, jiao and fen (fen not rounded: 1.009 is 壹元整); "零元整"
// below one fen, "负" before a negative amount, "" for 10^19 and above.
std::string ToChineseAmount(double amount);
