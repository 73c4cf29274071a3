// The diagram foundation stand-in "Quillon.dll": there is no trading
// client to hand a ticket to, so it remembers each request for the tests
// and the host to read.

#include <mutex>
#include <string>

#include "libs/interfaces/code_info.h"
#include "libs/interfaces/diagram_to_trade.h"
#include "standins/dlls/quillon/quillon_probe.h"

namespace {

std::mutex g_lock;
std::string g_calls;  // guarded by g_lock

void Note(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_calls += line;
  g_calls += '\n';
}

std::string CodeText(const CodeInfo* code) {
  if (!code) return "(none)";
  std::string text(code->m_cCode, sizeof code->m_cCode);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  return std::to_string(code->m_wType) + ":" + text;
}

}  // namespace

void CDiagramToTrade::QuoteQuickTrade(CQXBizDialog* owner, int buy, const std::string& price,
                                      const CodeInfo* code) {
  Note("quick_trade buy=" + std::to_string(buy) + " price=" + price + " code=" + CodeText(code));
}

void CDiagramToTrade::CancelTradeOrder(CQXBizDialog* owner) {
  Note("cancel_order");
}

QX_EXPORT int QuillonStandin_TakeCalls(char* buffer, int size) {
  std::lock_guard<std::mutex> hold(g_lock);
  const int needed = static_cast<int>(g_calls.size());
  if (buffer && size > 0) {
    const int n = needed < size - 1 ? needed : size - 1;
    g_calls.copy(buffer, static_cast<size_t>(n));
    buffer[n] = '\0';
    g_calls.clear();
  }
  return needed;
}
