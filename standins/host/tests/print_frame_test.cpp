// The host's print frame: a print is a PDF with one page per sheet that the
// window drew; without printer settings nothing is printed.

#include <gtest/gtest.h>

#include <string>

#include "libs/platform/gdi/gdi.h"
#include "libs/platform/image.h"
#include "libs/test_support/pdf_text.h"
#include "libs/test_support/temp_folder.h"
#include "standins/host/print_frame.h"

namespace {

class TextPage : public IPrintFrameNotify {
 public:
  // The same page object serves both prints, so calls adds up over them. The last argument of
  // TextOutA is the text length, 9 characters for "page text".
  void Draw(HDC dc) override {
    ++calls;
    TextOutA(dc, 10, 10, "page text", 9);
  }
  int calls = 0;
};

TEST(HostPrintFrame, PrintsAndPreviewsPagesToPdf) {
  qx::test::TempFolder folder;
  qx::CHostCallLog log;
  qx::CHostPrintFrame frame(&log);
  qx::PrintSettings settings;
  settings.output = folder / "print.pdf";
  // The preview gets a file of its own, so the loop below can check that each call wrote its own
  // PDF.
  settings.previewFile = folder / "preview.pdf";
  settings.pages = 2;
  frame.Configure(settings);
  TextPage page;
  EXPECT_TRUE(frame.PrintNow(&page));
  EXPECT_TRUE(frame.PrintPreview(&page));
  // Two pages for PrintNow and two for PrintPreview: Draw runs once per page, 2 + 2 = 4.
  EXPECT_EQ(page.calls, 4);
  for (const std::string& path : {settings.output, settings.previewFile}) {
    std::string bytes;
    ASSERT_TRUE(qx::ReadWholeFile(path.c_str(), &bytes)) << path;
    EXPECT_EQ(qx::test::PdfPageCount(bytes), 2);
    EXPECT_NE(qx::test::PdfText(bytes).find(u"page text"), std::u16string::npos);
  }
  EXPECT_EQ(log.Take(),
            (std::vector<std::string>{"PrintNow printed 2 page(s)", "PrintPreview printed 2 page(s)"}));
}

TEST(HostPrintFrame, WithoutPrinterSettingsNothingIsPrinted) {
  qx::CHostCallLog log;
  qx::CHostPrintFrame frame(&log);
  TextPage page;
  EXPECT_FALSE(frame.PrintNow(&page));
  EXPECT_FALSE(frame.PrintPreview(&page));
  // There is no printer here either, yet the log expected below gives "nothing to print" as the
  // reason, so a null page must be checked before the printer settings.
  EXPECT_FALSE(frame.PrintNow(nullptr));
  EXPECT_EQ(page.calls, 0);
  EXPECT_EQ(log.Take(),
            (std::vector<std::string>{"PrintNow refused: no printer", "PrintPreview refused: no printer",
                                      "PrintNow refused: nothing to print"}));
}

}  // namespace
