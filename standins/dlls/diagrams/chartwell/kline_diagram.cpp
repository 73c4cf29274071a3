// Stand-in diagram module "Chartwell": the class "KLine", a daily K-line
// chart of one security with its five-day average and volume bars, and the
// latest quote in the title. It shows the first security of the engine
// stand-in until its view hands it another one the engine knows.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "libs/common/export_guard.h"
#include "libs/interfaces/entity_module.h"
#include "libs/interfaces/stock_user_info.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/gdi/gdi_classes.h"
#include "standins/dlls/diagrams/standin_diagram.h"
#include "standins/host/mdengine/securities.h"

namespace {

// The low bits tell this chart's answers from others: OnData compares the whole type, so a quote
// answer sent for the table's 0x02 request is refused here.
constexpr uint16_t kBarsRequest = FV_CLASS_KLINE | 0x01;
constexpr uint16_t kQuoteRequest = FV_CLASS_QUOTE | 0x01;
constexpr int kBarsShown = 60;

// The chart's colours on screen (on black) and on paper (on white).
struct ChartColors {
  COLORREF background, grid, rise, fall, average, title;
};
constexpr ChartColors kScreen{RGB(0, 0, 0),     RGB(128, 0, 0),   RGB(255, 60, 60),
                              RGB(0, 230, 230), RGB(255, 255, 0), RGB(255, 255, 255)};
constexpr ChartColors kPaper{RGB(255, 255, 255), RGB(160, 160, 160), RGB(192, 0, 0),
                             RGB(0, 128, 0),     RGB(160, 96, 0),    RGB(0, 0, 0)};

// Data flows from CollectRequests, which asks for the security in m_security, through OnData,
// which stores what matches it, to Draw, which paints from the stored copies alone. Whatever
// replaces m_security must also drop those copies.
class CKLineDiagram : public qx::CStandinDiagram {
 public:
  CKLineDiagram() : m_security(qx::kStandinSecurities[0]) {}

  // A security of the engine stand-in replaces the one shown; its bars and
  // quote are then asked for (the old ones are dropped). Others change nothing.
  void SetStock(StockUserInfo* stock) override {
    if (!stock) return;
    for (const qx::StandinSecurity& security : qx::kStandinSecurities) {
      // The code in `stock` is a six-byte field that a six-digit code fills without a terminator,
      // so the known code is padded with zeros to the same width and compared by memcmp. A string
      // compare could read past the field.
      char code[6] = {};
      std::memcpy(code, security.code, strnlen(security.code, sizeof code));
      if (security.market != stock->m_ciStockCode.m_wType ||
          std::memcmp(code, stock->m_ciStockCode.m_cCode, 6) != 0)
        continue;
      // Being handed the security already shown keeps its bars and quote, so the chart does not go
      // blank until new answers come.
      if (std::strcmp(security.code, m_security.code) != 0 || security.market != m_security.market) {
        m_security = security;
        // Without this the old security's bars would be drawn under the new name. m_quote may keep
        // its old bytes, as it is read only while m_hasQuote is set.
        m_bars.clear();
        m_hasQuote = false;
      }
      return;
    }
  }

  // The security passed in is ignored: SetStock must have run first for a new one to be asked for.
  // A request that is not full renews the quote and leaves the bars as they are.
  void CollectRequests(IRequestCollector* collector, StockUserInfo*, BOOL full) override {
    if (!collector) return;
    if (full) {
      const FvRequest bars =
          qx::MakeRequest(kBarsRequest, m_security.market, m_security.code, kBarsShown, 1440);
      collector->AddRequest(&bars, sizeof bars);
    }
    const FvRequest quote = qx::MakeRequest(kQuoteRequest, m_security.market, m_security.code);
    collector->AddRequest(&quote, sizeof quote);
  }

  int OnData(const void* data, int length) override {
    FvAnswer header{};
    const uint8_t* records = nullptr;
    if (data && length >= 2) {
      // The type is read ahead of the header because the record size that ReadAnswer checks
      // against depends on it. The length test above covers these two bytes.
      uint16_t type = 0;
      std::memcpy(&type, data, sizeof type);
      const size_t size = (type & FV_CLASS_MASK) == FV_CLASS_KLINE ? sizeof(FvBar) : sizeof(FvQuote);
      if (!qx::ReadAnswer(data, length, size, &header, &records)) return 0;
    } else {
      return 0;
    }
    // An answer for the previous security can still arrive after SetStock; it is dropped here.
    if (!IsMine(header)) return 0;
    // The answer replaces the whole series. One with no bars is taken too and empties the chart.
    if (header.type == kBarsRequest) {
      m_bars.resize(header.count);
      if (header.count) std::memcpy(m_bars.data(), records, header.count * sizeof(FvBar));
      Changed();
      return 1;
    }
    // At least one record must be there before the copy reads it; further ones are ignored. An
    // empty quote answer falls through and counts as not taken.
    if (header.type == kQuoteRequest && header.count >= 1) {
      std::memcpy(&m_quote, records, sizeof m_quote);
      m_hasQuote = true;
      Changed();
      return 1;
    }
    return 0;
  }

  // Paints from back to front: background, title, frames, then day by day wick, body and volume,
  // and last the average and the two price labels.
  void Draw(HDC dc) override {
    if (!dc || m_rect.right <= m_rect.left || m_rect.bottom <= m_rect.top) return;
    const ChartColors& colors = m_printing ? kPaper : kScreen;
    qx::FillSolidRect(dc, m_rect, colors.background);
    const int titleHeight = Scaled(dc, 22);
    DrawTitle(dc, titleHeight, colors);
    const int margin = Scaled(dc, 4);
    // The 60 pixels on the right are kept for the price labels. In a 640 by 320 rectangle at 96
    // dpi the chart is 4, 22, 580, 316; its height of 294 gives 73 to the volumes, and the prices
    // end at 237.
    RECT chart{m_rect.left + margin, m_rect.top + titleHeight, m_rect.right - Scaled(dc, 60),
               m_rect.bottom - margin};
    // With no bars, or too little room, the background and title remain. The code below relies on
    // at least one bar, as it reads front().
    if (chart.right - chart.left < 20 || chart.bottom - chart.top < 40 || m_bars.empty()) return;
    const int volumeHeight = (chart.bottom - chart.top) / 4;
    RECT prices{chart.left, chart.top, chart.right, chart.bottom - volumeHeight - Scaled(dc, 6)};
    RECT volumes{chart.left, chart.bottom - volumeHeight, chart.right, chart.bottom};
    DrawFrame(dc, prices, colors.grid);
    DrawFrame(dc, volumes, colors.grid);

    // maxVolume starts at 1 so that days without trade do not divide by zero.
    int32_t low = m_bars.front().low, high = m_bars.front().high, maxVolume = 1;
    for (const FvBar& bar : m_bars) {
      low = std::min(low, bar.low);
      high = std::max(high, bar.high);
      maxVolume = std::max(maxVolume, bar.volume);
    }
    // Keeps the divisor in `y` above zero when all prices are equal.
    if (high == low) ++high;
    const int n = static_cast<int>(m_bars.size());
    // 60 bars in 576 pixels get 9 each: 8 for the body and one as a gap. Three is the least that
    // still leaves a body beside its gap.
    const int step = std::max(3, static_cast<int>(prices.right - prices.left) / std::max(n, 1));
    // Maps low to two pixels above the frame's bottom and high to two below its top. The product
    // is taken in 64 bits, as price times height can exceed 32.
    auto y = [&](int32_t price) {
      return prices.bottom - 2 -
             static_cast<int>(int64_t{price - low} * (prices.bottom - prices.top - 4) / (high - low));
    };
    std::vector<POINT> average;
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
      const FvBar& bar = m_bars[static_cast<size_t>(i)];
      const int x = prices.left + 2 + i * step;
      // When the minimum step makes the series wider than the frame, drawing ends at the first bar
      // that would cross the right edge.
      if (x + step > prices.right) break;
      const COLORREF color = bar.close >= bar.open ? colors.rise : colors.fall;
      qx::CPen pen;
      pen.CreatePen(PS_SOLID, Scaled(dc, 1), color);
      HGDIOBJ oldPen = SelectObject(dc, pen);
      const int mid = x + step / 2;
      MoveToEx(dc, mid, y(bar.high), nullptr);
      LineTo(dc, mid, y(bar.low));
      // y grows downwards, so the higher price has the smaller y, whichever of open and close it
      // is. The extra 1 keeps a one-pixel line when both are equal.
      RECT body{x, std::min(y(bar.open), y(bar.close)), x + step - 1,
                std::max(y(bar.open), y(bar.close)) + 1};
      qx::FillSolidRect(dc, body, color);
      RECT volume{x,
                  volumes.bottom - 1 -
                      static_cast<int>(int64_t{bar.volume} * (volumes.bottom - volumes.top - 2) / maxVolume),
                  x + step - 1, volumes.bottom - 1};
      qx::FillSolidRect(dc, volume, color);
      // The old pen goes back before `pen` leaves its scope, since a GDI object must not be
      // deleted while selected.
      SelectObject(dc, oldPen);
      sum += bar.close;
      // Keeps a sliding sum of five closes: at i = 5 the close of day 0 leaves, so days 1 to 5
      // remain. The first full window ends at i = 4.
      if (i >= 5) sum -= m_bars[static_cast<size_t>(i - 5)].close;
      if (i >= 4) average.push_back(POINT{mid, y(static_cast<int32_t>(sum / 5))});
    }
    if (average.size() >= 2) {
      qx::CPen pen;
      pen.CreatePen(PS_SOLID, Scaled(dc, 1), colors.average);
      HGDIOBJ oldPen = SelectObject(dc, pen);
      Polyline(dc, average.data(), static_cast<int>(average.size()));
      SelectObject(dc, oldPen);
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colors.rise);
    HFONT font = CreateFontA(-Scaled(dc, 12), 0, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "宋体");
    HGDIOBJ oldFont = SelectObject(dc, font);
    const std::string highText = qx::PriceText(high), lowText = qx::PriceText(low);
    TextOutA(dc, prices.right + margin, prices.top, highText.c_str(), static_cast<int>(highText.size()));
    TextOutA(dc, prices.right + margin, prices.bottom - Scaled(dc, 16), lowText.c_str(),
             static_cast<int>(lowText.size()));
    SelectObject(dc, oldFont);
    DeleteObject(font);
  }

 private:
  bool IsMine(const FvAnswer& header) const {
    char code[6] = {};
    std::memcpy(code, m_security.code, strnlen(m_security.code, sizeof code));
    return header.market == m_security.market && std::memcmp(header.code, code, sizeof code) == 0;
  }

  static void DrawFrame(HDC dc, const RECT& rect, COLORREF grid) {
    qx::CPen pen;
    pen.CreatePen(PS_SOLID, Scaled(dc, 1), grid);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // Rectangle also fills its inside with the current brush; the null brush leaves the background
    // as it is.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, rect.left, rect.top, rect.right, rect.bottom);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
  }

  void DrawTitle(HDC dc, int height, const ChartColors& colors) {
    std::string title = std::string(m_security.name) + " " + m_security.code + " 日线";
    COLORREF color = colors.title;
    // Until a quote arrives the title shows name and code in the neutral colour. An unchanged
    // price counts as rising.
    if (m_hasQuote) {
      title += "  最新 " + qx::PriceText(m_quote.last);
      color = m_quote.last >= m_quote.prevClose ? colors.rise : colors.fall;
    }
    HFONT font = CreateFontA(-Scaled(dc, 14), 0, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "宋体");
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, color);
    const int margin = Scaled(dc, 4);
    RECT rect{m_rect.left + margin, m_rect.top + Scaled(dc, 2), m_rect.right - margin, m_rect.top + height};
    DrawTextA(dc, title.c_str(), static_cast<int>(title.size()), &rect, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
    SelectObject(dc, oldFont);
    DeleteObject(font);
  }

  qx::StandinSecurity m_security;
  std::vector<FvBar> m_bars;  // oldest first
  FvQuote m_quote{};
  bool m_hasQuote = false;
};

}  // namespace

QX_EXPORT int InitEntity() {
  return 1;
}
QX_EXPORT int UninitEntity() {
  return 1;
}

// The name must match exactly, case included; a null or other name gives nullptr. The caller gets
// a new object and ends it with Destroy, which runs the delete inside this module.
QX_EXPORT IDiagram* GetDiagramInstance(const char* className) {
  return qx::GuardExport<IDiagram*>("GetDiagramInstance", nullptr, [&]() -> IDiagram* {
    if (className && std::strcmp(className, "KLine") == 0) return new CKLineDiagram;
    return nullptr;
  });
}
