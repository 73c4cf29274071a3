// Stand-in diagram module "Tablion": the class "QuoteTable", a quote table of
// the engine's securities (code, name, last, change, change in percent,
// volume), rising rows in red and falling ones in cyan.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "libs/common/export_guard.h"
#include "libs/interfaces/entity_module.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/gdi/gdi_classes.h"
#include "standins/dlls/diagrams/standin_diagram.h"
#include "standins/host/mdengine/securities.h"

namespace {

constexpr uint16_t kQuoteRequest = FV_CLASS_QUOTE | 0x02;

constexpr COLORREF kBackground = RGB(0, 0, 0);
constexpr COLORREF kHeader = RGB(192, 192, 192);
constexpr COLORREF kHeaderFill = RGB(40, 40, 40);
constexpr COLORREF kGrid = RGB(70, 0, 0);
constexpr COLORREF kCode = RGB(255, 255, 0);
constexpr COLORREF kRise = RGB(255, 60, 60);
constexpr COLORREF kFall = RGB(0, 230, 230);
constexpr COLORREF kFlat = RGB(255, 255, 255);

struct Row {
  qx::StandinSecurity security;
  FvQuote quote{};
  bool hasQuote = false;
};

class CQuoteTableDiagram : public qx::CStandinDiagram {
 public:
  CQuoteTableDiagram() {
    for (const qx::StandinSecurity& security : qx::kStandinSecurities) m_rows.push_back(Row{security});
  }

  void CollectRequests(IRequestCollector* collector, StockUserInfo*, BOOL) override {
    if (!collector) return;
    for (const Row& row : m_rows) {
      const FvRequest quote = qx::MakeRequest(kQuoteRequest, row.security.market, row.security.code);
      collector->AddRequest(&quote, sizeof quote);
    }
  }

  int OnData(const void* data, int length) override {
    FvAnswer header{};
    const uint8_t* records = nullptr;
    if (!qx::ReadAnswer(data, length, sizeof(FvQuote), &header, &records)) return 0;
    if (header.type != kQuoteRequest || header.count < 1) return 0;
    for (Row& row : m_rows) {
      char code[6] = {};
      std::memcpy(code, row.security.code, strnlen(row.security.code, sizeof code));
      if (row.security.market != header.market || std::memcmp(code, header.code, sizeof code) != 0) continue;
      std::memcpy(&row.quote, records, sizeof row.quote);
      row.hasQuote = true;
      return 1;
    }
    return 0;
  }

  void Draw(HDC dc) override {
    if (!dc || m_rect.right <= m_rect.left || m_rect.bottom <= m_rect.top) return;
    qx::FillSolidRect(dc, m_rect, kBackground);
    HFONT font = CreateFontA(-14, 0, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "宋体");
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);

    static const char* const kTitles[] = {"代码", "名称", "最新", "涨跌", "涨幅%", "成交量"};
    const int columns = static_cast<int>(std::size(kTitles));
    const int width = (m_rect.right - m_rect.left) / columns;
    const int rowHeight = 24;
    RECT header{m_rect.left, m_rect.top, m_rect.right, m_rect.top + rowHeight};
    qx::FillSolidRect(dc, header, kHeaderFill);
    SetTextColor(dc, kHeader);
    for (int c = 0; c < columns; ++c) DrawCell(dc, kTitles[c], c, width, header.top, rowHeight, c >= 2);

    int top = header.bottom;
    for (const Row& row : m_rows) {
      if (top + rowHeight > m_rect.bottom) break;
      SetTextColor(dc, kCode);
      DrawCell(dc, row.security.code, 0, width, top, rowHeight, false);
      DrawCell(dc, row.security.name, 1, width, top, rowHeight, false);
      if (row.hasQuote) {
        const int32_t change = row.quote.last - row.quote.prevClose;
        SetTextColor(dc, change > 0 ? kRise : change < 0 ? kFall : kFlat);
        char percent[32];
        std::snprintf(percent, sizeof percent, "%.2f",
                      row.quote.prevClose ? change * 100.0 / row.quote.prevClose : 0.0);
        const std::string cells[] = {qx::PriceText(row.quote.last), qx::PriceText(change), percent,
                                     std::to_string(row.quote.volume)};
        for (int c = 0; c < 4; ++c) DrawCell(dc, cells[c].c_str(), c + 2, width, top, rowHeight, true);
      }
      top += rowHeight;
      qx::CPen pen;
      pen.CreatePen(PS_SOLID, 1, kGrid);
      HGDIOBJ oldPen = SelectObject(dc, pen);
      MoveToEx(dc, m_rect.left, top - 1, nullptr);
      LineTo(dc, m_rect.right, top - 1);
      SelectObject(dc, oldPen);
    }
    SelectObject(dc, oldFont);
    DeleteObject(font);
  }

 private:
  void DrawCell(HDC dc, const char* text, int column, int width, int top, int height, bool right) {
    RECT cell{m_rect.left + column * width + 4, top, m_rect.left + (column + 1) * width - 4, top + height};
    DrawTextA(dc, text, static_cast<int>(std::strlen(text)), &cell,
              (right ? DT_RIGHT : DT_LEFT) | DT_SINGLELINE | DT_VCENTER);
  }

  std::vector<Row> m_rows;
};

}  // namespace

QX_EXPORT int InitEntity() {
  return 1;
}
QX_EXPORT int UninitEntity() {
  return 1;
}

QX_EXPORT IDiagram* GetDiagramInstance(const char* className) {
  return qx::GuardExport<IDiagram*>("GetDiagramInstance", nullptr, [&]() -> IDiagram* {
    if (className && std::strcmp(className, "QuoteTable") == 0) return new CQuoteTableDiagram;
    return nullptr;
  });
}
