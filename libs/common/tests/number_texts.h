#pragma once
// The host's "system" texts that the number formatters and weekday names read,
// registered as "Cantrel.QuoteConfig" for the whole test program (a module
// keeps the text table once it has found it, so the double never goes away).

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "libs/common/config_text_table.h"
#include "libs/interfaces/quote_config.h"
#include "standins/host/host.h"

namespace qx::test {

class NumberTexts : public ITextTable, public IQuoteConfig {
 public:
  std::map<int, std::string> texts = {
      {10001, "星期一"}, {10002, "星期二"}, {10003, "星期三"}, {10004, "星期四"}, {10005, "星期五"},
      {10006, "星期六"}, {10023, "星期日"}, {10012, "千"},     {10013, "万"},     {10014, "亿"},
  };
  int GetText(int id, char* buffer, int size, const char* section) override {
    const std::string key = section ? section : "";
    auto it = texts.find(id);
    const std::string text = key == "system" && it != texts.end() ? it->second : "";
    if (buffer && size > 0) snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
    return static_cast<int>(text.size());
  }
  ITextTable* GetTextTable() override { return this; }
};

inline NumberTexts& RegisterNumberTexts() {
  static NumberTexts texts;
  Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&texts));
  EXPECT_EQ(CConfigTextTable::GetInstance()->GetText(10013, "system", ""), "万")
      << "another text table was taken by the common library first";
  return texts;
}

}  // namespace qx::test
