// A quote table of 40 rows by 30 columns (1,200 text cells: a GBK name and
// right-aligned numbers, grid lines, two fill colours) drawn into a 1920 x
// 1080 memory context, beside the same table drawn directly with cairo and
// Pango in the same run. Prints the frames per second of the context as a
// share of the direct drawing's, from CPU time (the medians when run with
// repetitions). The machine's load moves both; stable ratios come from
// interleaved repetitions:
//   gdi_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>
#include <map>
#include <set>
#include "libs/platform/codepage.h"
#include "libs/platform/gdi/gdi.h"

namespace {

// Both benchmarks draw from the one list behind GbkCells() and use the same geometry and colour
// constants, so their frames differ only in the drawing library. Each sets up its surface, font
// and colours before the timed loop, then every iteration repaints row fills, grid lines and texts
// in that order over the previous frame. CpuTimeReporter picks up the CPU time per iteration as
// the library reports runs, and main divides the two times once all benchmarks have run.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRows = 40;
constexpr int kColumns = 30;
// Both divisions are exact, giving cells of 64 x 27 pixels that fill the surface. A row or column
// count that does not divide evenly would leave an undrawn strip at the right or bottom.
constexpr int kCellWidth = kWidth / kColumns;
constexpr int kCellHeight = kHeight / kRows;
constexpr COLORREF kEven = RGB(16, 16, 24);
constexpr COLORREF kOdd = RGB(28, 28, 40);
constexpr COLORREF kGrid = RGB(60, 60, 80);
constexpr COLORREF kText = RGB(255, 80, 80);

// The cells' texts in GBK, row by row: a name, then prices and volumes.
std::vector<std::string> MakeCells() {
  static const char* const kNames[] = {"浦发银行", "平安银行", "贵州茅台", "中国石化", "招商银行",
                                       "万科Ａ",   "五粮液",   "中信证券", "工商银行", "比亚迪"};
  std::vector<std::string> cells;
  for (int r = 0; r < kRows; ++r) {
    cells.emplace_back(kNames[r % 10]);
    for (int c = 1; c < kColumns; ++c) {
      char buffer[32];
      if (c % 3) {
        // Prices go in the columns not divisible by 3. Row 1, column 1 gives 48 / 7.0 + 1, printed
        // as "7.86".
        std::snprintf(buffer, sizeof buffer, "%.2f", (r * 37 + c * 11) % 9973 / 7.0 + c);
      } else {
        // Columns 3, 6, 9 and so on get whole numbers. Row 0, column 3 gives 314187; the largest
        // sum before the remainder is 3345982, well within int.
        std::snprintf(buffer, sizeof buffer, "%d", (r * 7919 + c * 104729) % 999983);
      }
      cells.emplace_back(buffer);
    }
  }
  return cells;
}

const std::vector<std::string>& GbkCells() {
  // Built on the first call and shared afterwards. Both benchmarks call this before their timed
  // loops, so formatting the texts is never measured.
  static const std::vector<std::string> cells = MakeCells();
  return cells;
}

void BM_ContextTable(benchmark::State& state) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, kWidth, kHeight);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  // The negative height asks for a character height of 14 pixels, not a cell height, which matches
  // the absolute size of 14 set on the Pango side.
  HFONT font = CreateFontA(-14, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "宋体");
  HGDIOBJ oldFont = SelectObject(dc, font);
  HPEN pen = CreatePen(PS_SOLID, 1, kGrid);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HBRUSH even = CreateSolidBrush(kEven), odd = CreateSolidBrush(kOdd);
  const auto& cells = GbkCells();
  for (auto _ : state) {
    for (int r = 0; r < kRows; ++r) {
      RECT row{0, r * kCellHeight, kWidth, (r + 1) * kCellHeight};
      FillRect(dc, &row, r % 2 ? odd : even);
    }
    // The inclusive bound gives 41 lines for 40 rows. The last one, at y = 1080, lies just below
    // the bitmap, and the direct drawing issues it too.
    for (int r = 0; r <= kRows; ++r) {
      MoveToEx(dc, 0, r * kCellHeight, nullptr);
      LineTo(dc, kWidth, r * kCellHeight);
    }
    for (int c = 0; c <= kColumns; ++c) {
      MoveToEx(dc, c * kCellWidth, 0, nullptr);
      LineTo(dc, c * kCellWidth, kHeight);
    }
    // With an opaque background each text would paint a box over the row's fill.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kText);
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) {
        // The text keeps 2 pixels from each side of its cell: column 1 spans x 66 to 126.
        RECT cell{c * kCellWidth + 2, r * kCellHeight, (c + 1) * kCellWidth - 2, (r + 1) * kCellHeight};
        const std::string& text = cells[static_cast<size_t>(r * kColumns + c)];
        DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &cell,
                  (c ? DT_RIGHT : DT_LEFT) | DT_VCENTER | DT_SINGLELINE);
      }
    }
    // Uses a pixel of the drawn bitmap, so that each frame ends with its result being read.
    benchmark::DoNotOptimize(GetPixel(dc, 1, 1));
  }
  // The old objects go back in first, because a GDI object must not be deleted while it is
  // selected into a context.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  DeleteObject(pen);
  DeleteObject(font);
  DeleteObject(even);
  DeleteObject(odd);
  DeleteObject(bitmap);
  DeleteDC(dc);
}
BENCHMARK(BM_ContextTable)->Unit(benchmark::kMillisecond);

void SetColor(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// What one would write with cairo and Pango alone: UTF-8 texts, one layout,
// each cell measured for its alignment and drawn at its baseline.
void BM_DirectCairoPango(benchmark::State& state) {
  std::vector<std::string> cells;
  // The texts are converted once, outside the timed loop, so the direct drawing pays nothing for
  // the code page.
  for (const auto& gbk : GbkCells())
    cells.push_back(qx::Utf16ToMultiByte(CP_UTF8, qx::MultiByteToUtf16(CP_GBK, gbk)));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  // This covers fills and lines only; the glyphs follow the font options set below.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, 1);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  // The same glyph rendering as the context's: greyscale, slight hinting,
  // whole-pixel advances.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
  cairo_font_options_destroy(options);
  // The layout caches what it derived from its context, so it must be told that the font options
  // changed.
  pango_layout_context_changed(layout);
  PangoFontDescription* desc = pango_font_description_from_string("WenQuanYi Micro Hei");
  pango_font_description_set_absolute_size(desc, 14 * PANGO_SCALE);
  pango_layout_set_font_description(layout, desc);
  PangoFontMetrics* metrics = pango_context_get_metrics(pango_layout_get_context(layout), desc, nullptr);
  const int ascent = PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(metrics));
  // Taken from the font's metrics, so every text has the same line height and baseline whatever
  // its glyphs are.
  const int height = ascent + PANGO_PIXELS_CEIL(pango_font_metrics_get_descent(metrics));
  pango_font_metrics_unref(metrics);
  for (auto _ : state) {
    for (int r = 0; r < kRows; ++r) {
      SetColor(cr, r % 2 ? kOdd : kEven);
      cairo_rectangle(cr, 0, r * kCellHeight, kWidth, kCellHeight);
      cairo_fill(cr);
    }
    SetColor(cr, kGrid);
    for (int r = 0; r <= kRows; ++r) {
      // Cairo centres a stroke on its path. The half pixel puts a line of width 1 on exactly one
      // pixel row instead of astride two.
      cairo_move_to(cr, 0, r * kCellHeight + 0.5);
      cairo_line_to(cr, kWidth, r * kCellHeight + 0.5);
    }
    for (int c = 0; c <= kColumns; ++c) {
      cairo_move_to(cr, c * kCellWidth + 0.5, 0);
      cairo_line_to(cr, c * kCellWidth + 0.5, kHeight);
    }
    // All 72 grid lines are gathered in one path and stroked in a single call.
    cairo_stroke(cr);
    SetColor(cr, kText);
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) {
        const std::string& text = cells[static_cast<size_t>(r * kColumns + c)];
        pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        // Right alignment is worked out by hand from the measured width: in column 1, a text 40
        // pixels wide starts at 128 - 2 - 40 = 86.
        const int x = c ? (c + 1) * kCellWidth - 2 - w : c * kCellWidth + 2;
        const int top = r * kCellHeight + (kCellHeight - height) / 2;
        // Pango draws a layout line from its baseline, so the ascent is added to the top of the
        // centred line.
        cairo_move_to(cr, x, top + ascent);
        pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(layout, 0));
      }
    }
    // Cairo requires a flush before the surface's pixels are read directly.
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface)[0]);
  }
  pango_font_description_free(desc);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_DirectCairoPango)->Unit(benchmark::kMillisecond);

}  // namespace

// Keeps each benchmark's CPU time per frame: the median when there are
// repetitions, else the one run.
class CpuTimeReporter : public benchmark::ConsoleReporter {
 public:
  // Colour codes are written only to a terminal, which keeps redirected output plain.
  CpuTimeReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        // Once a median is stored, later single runs of that benchmark can no longer overwrite it.
        medians.insert(name);
        cpu[name] = run.GetAdjustedCPUTime();
      } else if (run.run_type == Run::RT_Iteration && !medians.count(name) && !run.error_occurred) {
        cpu[name] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Time per iteration by function name, in each benchmark's own unit. The ratio in main holds
  // because both are registered in milliseconds.
  std::map<std::string, double> cpu;
  std::set<std::string> medians;
};

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A benchmark that was filtered out or failed has no entry, and indexing the map would then
  // insert a zero and spoil the ratio.
  if (reporter.cpu.count("BM_ContextTable") && reporter.cpu.count("BM_DirectCairoPango")) {
    // Frames per second are the inverse of time, so the direct time goes on top: 8 ms direct
    // against 10 ms for the context gives 0.80.
    std::printf("quote table: %.2f of the direct drawing's frames per second (target 0.8)\n",
                reporter.cpu["BM_DirectCairoPango"] / reporter.cpu["BM_ContextTable"]);
  }
  benchmark::Shutdown();
  return 0;
}
