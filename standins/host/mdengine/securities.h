#pragma once
// The made-up securities of the market-data engine stand-in, which the
// stand-in diagram modules ask for by their codes.

#include <cstdint>

namespace qx {

struct StandinSecurity {
  uint16_t market;    // code type: 0x1101 Shanghai stock, 0x1201 Shenzhen stock, 0x1100 Shanghai index
  const char* code;   // six characters
  const char* name;   // GBK
  int32_t basePrice;  // thousandths, where the generated history starts
};

inline constexpr StandinSecurity kStandinSecurities[] = {
    {0x1101, "600101", "甲乙银行", 10250},
    {0x1101, "600202", "丙丁能源", 23800},
    {0x1201, "000303", "戊己科技", 56120},
    {0x1100, "000009", "示例指数", 3215000},
};

}  // namespace qx
