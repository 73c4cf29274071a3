// The stand-in host's main view scenario with Grivan.dll, the real diagram
// modules and the market-data engine stand-in: the holder window shows the
// main quote view of a resolved layout, pages to the next security,
// switches its layout by a linkage and prints; the snapshots differ where
// the securities' data differ, and the print is a one-page PDF with the
// layout's text.

#include <gtest/gtest.h>

#include <cstdlib>

#include <cairo.h>

#include <string>
#include <vector>

#include "demos/mainview_demo.h"
#include "libs/platform/file.h"
#include "libs/platform/image.h"
#include "libs/test_support/pdf_text.h"
#include "modules/diagram/tests/diagram_scenario_fixture.h"
#include "modules/diagram/tests/png_pixels.h"
#include "standins/host/host.h"
#include "standins/host/mdengine/market_data_engine.h"

namespace {

using Pixels = qx::test::PngPixels;

Pixels ReadPixels(const std::string& path) {
  return qx::test::ReadPngPixels(path);
}

// Pixels that differ inside the rectangle [x0, x1) x [y0, y1).
int Differences(const Pixels& a, const Pixels& b, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const size_t i = static_cast<size_t>(y) * a.width + x;
      if (a.rgb[i] != b.rgb[i]) ++n;
    }
  }
  return n;
}

class MainViewScenario : public qx::test::DiagramScenarioFixture {
 protected:
  MainViewScenario() : DiagramScenarioFixture(3) {}
};

TEST_F(MainViewScenario, PagesSwitchesAndPrints) {
  qx::MainViewDemoSettings settings;
  settings.enabled = true;
  settings.prefix = "mainview_test";
  qx::MainViewDemoOutput output;
  const bool ran = qx::RunMainViewDemo(qx::Host::Instance(), m_frame, settings, &output);
  for (const std::string& line : m_printed) std::printf("%s\n", line.c_str());
  ASSERT_TRUE(ran);
  ASSERT_EQ(output.snapshots.size(), 3u);
  const Pixels open = ReadPixels(output.snapshots[0]);
  const Pixels next = ReadPixels(output.snapshots[1]);
  const Pixels switched = ReadPixels(output.snapshots[2]);
  ASSERT_EQ(open.width, 960);
  ASSERT_EQ(open.height, 420);
  ASSERT_EQ(next.rgb.size(), open.rgb.size());
  ASSERT_EQ(switched.rgb.size(), open.rgb.size());
  // The K-line chart on the left shows another security's bars: its
  // picture changes; the layout tab bar along the top, the same for both,
  // does not.
  EXPECT_GT(Differences(open, next, 0, 40, 500, 400), 500);
  EXPECT_EQ(Differences(open, next, 0, 0, 960, 12), 0);
  // Another layout: most of the frame changes.
  EXPECT_GT(Differences(next, switched, 0, 0, 960, 420), 960 * 420 / 4);

  std::string pdf;
  ASSERT_TRUE(qx::ReadWholeFile(output.print.c_str(), &pdf));
  EXPECT_EQ(qx::test::PdfPageCount(pdf), 1);
  // The quote table of the layout on display, with the engine's securities.
  const std::u16string text = qx::test::PdfText(pdf);
  EXPECT_NE(text.find(u"代码"), std::u16string::npos);
  EXPECT_NE(text.find(u"甲乙银行"), std::u16string::npos);
  EXPECT_NE(text.find(u"600202"), std::u16string::npos);
  // Printed as a person reads a printed quote: texts as large as on screen
  // at the printer's 300 dots an inch (at least 30 dots, about 7 points), dark
  // on white, no black ground.
  int texts = 0;
  for (const qx::DrawItem* item : output.printed.OfKind(qx::DrawKind::Text)) {
    SCOPED_TRACE(item->text);
    ++texts;
    EXPECT_GE(std::abs(item->fontHeight), 30);
    EXPECT_GE(item->rect.bottom - item->rect.top, 30);
    const int luminance =
        (GetRValue(item->color) * 299 + GetGValue(item->color) * 587 + GetBValue(item->color) * 114) / 1000;
    EXPECT_LT(luminance, 140);
  }
  EXPECT_GT(texts, 20);
  EXPECT_NE(output.printed.FindText("甲乙银行"), nullptr);
  long long blackArea = 0;
  for (const qx::DrawItem* fill : output.printed.OfKind(qx::DrawKind::Fill)) {
    if ((fill->fill & 0xFFFFFF) == 0)
      blackArea +=
          static_cast<long long>(fill->rect.right - fill->rect.left) * (fill->rect.bottom - fill->rect.top);
  }
  EXPECT_LT(blackArea, 2480LL * 3508 / 100);
  for (const std::string& path : output.snapshots) DeleteFileA(path.c_str());
  DeleteFileA(output.print.c_str());
}

}  // namespace
