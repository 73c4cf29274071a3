/*
 * Fetches the host's text table on demand, keeps its pointer in an atomic, and answers look-ups
 * from it with a fallback.
 */
#include "libs/common/config_text_table.h"

#include <cstring>
#include <vector>

#include "libs/common/host_lookup.h"

CConfigTextTable* CConfigTextTable::GetInstance() {
  static CConfigTextTable instance;
  if (!instance.m_pTextTable.load()) instance.Init();
  return &instance;
}

bool CConfigTextTable::Init() {
  // Once a table is stored the host is not asked again; a null result leaves the next GetInstance
  // to retry.
  if (!m_pTextTable.load()) {
    auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig");
    if (config) m_pTextTable.store(config->GetTextTable());
  }
  return true;
}

std::string CConfigTextTable::GetText(int id, const char* section, const char* fallback) {
  const std::string fallbackText = fallback ? fallback : "";
  ITextTable* table = m_pTextTable.load();
  if (!table) return fallbackText;
  constexpr int kFirst = 512;
  std::vector<char> buffer(kFirst + 1, 0);
  int needed = table->GetText(id, buffer.data(), kFirst, section);
  // A count of 600, say, leads to a second call with a 601-byte buffer.
  if (needed >= kFirst) {
    // One byte more than the table asked for, so the last character survives
    // whether or not its count includes the terminator.
    buffer.assign(static_cast<size_t>(needed) + 1, 0);
    table->GetText(id, buffer.data(), needed + 1, section);
  }
  // Guarantees a terminator even if the table filled all the room it was given.
  buffer.back() = 0;
  std::string text(buffer.data());
  return text.empty() ? fallbackText : text;
}
