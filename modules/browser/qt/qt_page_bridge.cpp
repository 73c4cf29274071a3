/*
 * Screens the ids and forwards a page's calls to whichever sink callbacks are set; a rejected
 * query returns an empty array.
 */
#include "modules/browser/qt/qt_page_bridge.h"

#include <cmath>

namespace qx {

qint64 PageIdFromNumber(double id) {
  // NaN, 0 and 2.5 all give -1; the upper bound is 2^53 - 1.
  if (!std::isfinite(id) || id < 1 || id > 9007199254740991.0 || std::floor(id) != id) return -1;
  return static_cast<qint64>(id);
}

QJsonArray CQtPageBridge::query(double id, const QString& request, bool persistent) {
  const qint64 pageId = PageIdFromNumber(id);
  if (pageId > 0 && m_sink.query) return m_sink.query(pageId, request, persistent);
  return {};
}

void CQtPageBridge::cancel(double id) {
  const qint64 pageId = PageIdFromNumber(id);
  if (pageId > 0 && m_sink.cancel) m_sink.cancel(pageId);
}

void CQtPageBridge::painted() {
  if (m_sink.painted) m_sink.painted();
}

}  // namespace qx
