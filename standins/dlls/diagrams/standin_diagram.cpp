/*
 * Builds the engine's request packets, checks its answers, and formats sizes and prices for the
 * diagrams. A request goes out through a diagram's CollectRequests; the answer comes back to its
 * OnData, which lets ReadAnswer check the lengths before it copies a record.
 */
#include "standins/dlls/diagrams/standin_diagram.h"

#include "libs/platform/gdi/gdi.h"

#include <cstdio>
#include <cstring>

namespace qx {

int CStandinDiagram::Scaled(HDC dc, int pixels) {
  const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
  // At 600 dpi 22 pixels become 137; a null dc or 96 dpi and below leaves them unchanged.
  return dpi > 96 ? static_cast<int>(int64_t{pixels} * dpi / 96) : pixels;
}

std::string* CStandinDiagram::GetName(std::string* out) {
  if (out) *out = m_name;
  return out;
}

// On success `*records` points into the caller's bytes and lives no longer than they do.
bool ReadAnswer(const void* data, int length, size_t recordSize, FvAnswer* header, const uint8_t** records) {
  if (!data || length < static_cast<int>(sizeof(FvAnswer))) return false;
  std::memcpy(header, data, sizeof *header);
  const size_t available = static_cast<size_t>(length) - sizeof(FvAnswer);
  if (header->count * recordSize > available) return false;
  *records = static_cast<const uint8_t*>(data) + sizeof(FvAnswer);
  return true;
}

FvRequest MakeRequest(uint16_t type, uint16_t market, const char* code, uint16_t count, uint32_t period) {
  FvRequest request{};
  request.type = type;
  request.market = market;
  if (code) std::memcpy(request.code, code, strnlen(code, sizeof request.code));
  request.count = count;
  request.period = period;
  return request;
}

std::string PriceText(int32_t thousandths) {
  char text[32];
  // Rounds half away from zero: 12345 gives 1235, shown as 12.35; -4 gives 0, shown without a
  // minus.
  const int64_t hundredths = (int64_t{thousandths} + (thousandths >= 0 ? 5 : -5)) / 10;
  std::snprintf(text, sizeof text, "%s%lld.%02lld", hundredths < 0 ? "-" : "",
                static_cast<long long>((hundredths < 0 ? -hundredths : hundredths) / 100),
                static_cast<long long>((hundredths < 0 ? -hundredths : hundredths) % 100));
  return text;
}

}  // namespace qx
