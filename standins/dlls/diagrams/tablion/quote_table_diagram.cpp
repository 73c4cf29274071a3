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

// The table's colours on screen (light on black) and on paper (dark on
// white, as printed quotes are).
struct TableColors {
  COLORREF background, header, headerFill, grid, code, rise, fall, flat;
};
constexpr TableColors kScreen{RGB(0, 0, 0),     RGB(192, 192, 192), RGB(40, 40, 40),  RGB(70, 0, 0),
                              RGB(255, 255, 0), RGB(255, 60, 60),   RGB(0, 230, 230), RGB(255, 255, 255)};
constexpr TableColors kPaper{RGB(255, 255, 255), RGB(0, 0, 0),   RGB(224, 224, 224), RGB(160, 160, 160),
                             RGB(0, 0, 128),     RGB(192, 0, 0), RGB(0, 128, 0),     RGB(0, 0, 0)};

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
      Changed();
      return 1;
    }
    return 0;
  }

  void Draw(HDC dc) override {
    if (!dc || m_rect.right <= m_rect.left || m_rect.bottom <= m_rect.top) return;
    const TableColors& colors = m_printing ? kPaper : kScreen;
    qx::FillSolidRect(dc, m_rect, colors.background);
    HFONT font = CreateFontA(-Scaled(dc, 14), 0, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "宋体");
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);

    const int rowHeight = Scaled(dc, 24);
    const int padding = Scaled(dc, kPadding);
    std::vector<std::vector<std::string>> texts;  // the rows' cells, the titles first
    texts.push_back(std::vector<std::string>(std::begin(kTitles), std::end(kTitles)));
    for (const Row& row : m_rows) texts.push_back(CellsOf(row));
    const std::vector<int> edges = ColumnEdges(dc, texts, padding);

    RECT header{m_rect.left, m_rect.top, m_rect.right, m_rect.top + rowHeight};
    qx::FillSolidRect(dc, header, colors.headerFill);
    SetTextColor(dc, colors.header);
    for (int c = 0; c < kColumns; ++c)
      DrawCell(dc, texts[0][c], edges, c, header.top, rowHeight, padding, c >= 2);

    int top = header.bottom;
    for (size_t r = 0; r < m_rows.size(); ++r) {
      const Row& row = m_rows[r];
      if (top + rowHeight > m_rect.bottom) break;
      const std::vector<std::string>& cells = texts[r + 1];
      SetTextColor(dc, colors.code);
      DrawCell(dc, cells[0], edges, 0, top, rowHeight, padding, false);
      DrawCell(dc, cells[1], edges, 1, top, rowHeight, padding, false);
      if (row.hasQuote) {
        const int32_t change = row.quote.last - row.quote.prevClose;
        SetTextColor(dc, change > 0 ? colors.rise : change < 0 ? colors.fall : colors.flat);
        for (int c = 2; c < kColumns; ++c) DrawCell(dc, cells[c], edges, c, top, rowHeight, padding, true);
      }
      top += rowHeight;
      qx::CPen pen;
      pen.CreatePen(PS_SOLID, Scaled(dc, 1), colors.grid);
      HGDIOBJ oldPen = SelectObject(dc, pen);
      MoveToEx(dc, m_rect.left, top - 1, nullptr);
      LineTo(dc, m_rect.right, top - 1);
      SelectObject(dc, oldPen);
    }
    SelectObject(dc, oldFont);
    DeleteObject(font);
  }

 private:
  static constexpr const char* kTitles[] = {"代码", "名称", "最新", "涨跌", "涨幅%", "成交量"};
  static constexpr int kColumns = static_cast<int>(std::size(kTitles));
  static constexpr int kPadding = 4;  // on each side of a cell's text, in screen pixels

  static std::vector<std::string> CellsOf(const Row& row) {
    std::vector<std::string> cells = {row.security.code, row.security.name};
    if (row.hasQuote) {
      const int32_t change = row.quote.last - row.quote.prevClose;
      char percent[32];
      std::snprintf(percent, sizeof percent, "%.2f",
                    row.quote.prevClose ? change * 100.0 / row.quote.prevClose : 0.0);
      cells.insert(cells.end(), {qx::PriceText(row.quote.last), qx::PriceText(change), percent,
                                 std::to_string(row.quote.volume)});
    }
    cells.resize(kColumns);
    return cells;
  }

  // The columns' left edges and the table's right edge: each column as wide
  // as its widest text, the room left over shared out evenly; a table too
  // narrow for that shares its width in proportion to what each column
  // needs.
  std::vector<int> ColumnEdges(HDC dc, const std::vector<std::vector<std::string>>& texts,
                               int padding) const {
    std::vector<int> need(kColumns, 2 * padding);
    for (const auto& row : texts) {
      for (int c = 0; c < kColumns; ++c) {
        SIZE size{};
        GetTextExtentPoint32A(dc, row[c].c_str(), static_cast<int>(row[c].size()), &size);
        need[c] = std::max(need[c], static_cast<int>(size.cx) + 2 * padding);
      }
    }
    const int width = m_rect.right - m_rect.left;
    int total = 0;
    for (int n : need) total += n;
    std::vector<int> edges(kColumns + 1, m_rect.left);
    for (int c = 0; c < kColumns; ++c) {
      const int share = total <= width ? need[c] + (width - total) / kColumns
                                       : static_cast<int>(int64_t{need[c]} * width / std::max(total, 1));
      edges[c + 1] = edges[c] + share;
    }
    edges[kColumns] = m_rect.right;
    return edges;
  }

  // A text in its cell: numbers to the right, other texts to the left. One
  // wider than its cell is cut at its end, marked by "...", never at its
  // front (a number keeps its leading digits).
  static void DrawCell(HDC dc, const std::string& text, const std::vector<int>& edges, int column, int top,
                       int height, int padding, bool right) {
    if (text.empty()) return;
    RECT cell{edges[column] + padding, top, edges[column + 1] - padding, top + height};
    SIZE size{};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
    if (size.cx > cell.right - cell.left) {
      format |= DT_LEFT | DT_END_ELLIPSIS;
    } else {
      format |= right ? DT_RIGHT : DT_LEFT;
    }
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &cell, format);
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
