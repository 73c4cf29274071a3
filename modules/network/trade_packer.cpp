/*
 * Reads messages and fields from the library in two calls: the first passes no buffer and asks for
 * the length, the second fills a zeroed buffer one byte longer. A failed first call yields NULL,
 * while a failed allocation or second call throws. After Release both reads return NULL.
 */
#include "modules/network/trade_packer.h"

#include <cstdlib>

#include "modules/network/corvel_jy_api.h"

CTradePacker::CTradePacker() {
  if (CorvelJYAPI::IsLoaded()) m_hMessage = CorvelJYAPI::twpm_create_pm();
}

CTradePacker::~CTradePacker() {
  Release();
}

void CTradePacker::Release() {
  if (m_hMessage) CorvelJYAPI::twpm_destroy_pm(m_hMessage);
  // Cleared so that a second Release, or the destructor after it, destroys nothing twice.
  m_hMessage = nullptr;
}

char* CTradePacker::Compose(int* length) {
  if (!m_hMessage) return nullptr;
  int size = 0;
  if (CorvelJYAPI::twpm_compose(m_hMessage, nullptr, &size) < 0 || size < 0) return nullptr;
  auto* buffer = static_cast<char*>(calloc(static_cast<size_t>(size) + 1, 1));
  if (!buffer) throw std::runtime_error(kTradeComposeFailed);
  int filled = size;
  if (CorvelJYAPI::twpm_compose(m_hMessage, buffer, &filled) <= 0) {
    free(buffer);
    throw std::runtime_error(kTradeComposeFailed);
  }
  // The reported length counts only within 1..size: for size 10, 8 gives 8, but 0 or 12 gives 10.
  if (length) *length = filled > 0 && filled <= size ? filled : size;
  return buffer;
}

char* CTradePacker::GetField(const char* name, int* length) {
  if (!m_hMessage || !name) return nullptr;
  int size = 0;
  if (CorvelJYAPI::twpm_get_proto_unit(m_hMessage, name, nullptr, &size) < 0 || size < 0) return nullptr;
  auto* buffer = static_cast<char*>(calloc(static_cast<size_t>(size) + 1, 1));
  if (!buffer) throw std::runtime_error(kTradeFieldFailed);
  // An empty unit is read whole by the length query.
  if (size > 0) {
    int filled = size;
    if (CorvelJYAPI::twpm_get_proto_unit(m_hMessage, name, buffer, &filled) <= 0) {
      free(buffer);
      throw std::runtime_error(kTradeFieldFailed);
    }
    if (filled > 0 && filled < size) size = filled;
  }
  if (length) *length = size;
  return buffer;
}
