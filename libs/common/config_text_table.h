#pragma once
// Display texts by id and section from the host's configuration object.

#include <atomic>
#include <string>

#include "libs/interfaces/quote_config.h"

class CConfigTextTable {
 public:
  // The module's instance; asks the host again while it has no text table.
  static CConfigTextTable* GetInstance();
  bool Init();
  // The text, or `fallback` when there is no table or the text is empty.
  std::string GetText(int id, const char* section, const char* fallback);

 private:
  CConfigTextTable() = default;
  std::atomic<ITextTable*> m_pTextTable{nullptr};
};
