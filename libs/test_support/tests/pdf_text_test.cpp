// The tests' PDF reader against documents the platform's printer context
// writes: pages counted, text found in the order it was drawn, in each font.

#include <gtest/gtest.h>

#include <string>

#include "libs/platform/gdi/gdi.h"
#include "libs/platform/image.h"
#include "libs/test_support/pdf_text.h"
#include "libs/test_support/temp_folder.h"

namespace {

// The second page selects another font, so the reader has to follow a font change as well as a
// page change.
TEST(PdfText, FindsPagesAndTextOfAPrintedDocument) {
  qx::test::TempFolder folder;
  const std::string path = folder / "doc.pdf";
  HDC dc = CreateDCA("WINSPOOL", "PDF", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  DOCINFOA doc{sizeof(DOCINFOA), "doc", path.c_str(), nullptr, 0};
  ASSERT_GT(StartDocA(dc, &doc), 0);
  ASSERT_GT(StartPage(dc), 0);
  TextOutA(dc, 100, 100, "600101 浦发", 11);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(StartPage(dc), 0);
  HFONT big = CreateFontA(-80, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Sans");
  HGDIOBJ old = SelectObject(dc, big);
  TextOutA(dc, 100, 300, "Page two", 8);
  // A font should not be deleted while it is selected into a context, so the old one goes back
  // first.
  SelectObject(dc, old);
  DeleteObject(big);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);

  std::string bytes;
  // Read only after EndDoc, which finishes the document.
  ASSERT_TRUE(qx::ReadWholeFile(path.c_str(), &bytes));
  EXPECT_EQ(qx::test::PdfPageCount(bytes), 2);
  const std::u16string text = qx::test::PdfText(bytes);
  EXPECT_NE(text.find(u"600101"), std::u16string::npos);
  EXPECT_NE(text.find(u"浦发"), std::u16string::npos);
  EXPECT_NE(text.find(u"Page"), std::u16string::npos);
  // Means something only because both were found above: a missing "Page" would give npos, larger
  // than any position, and pass.
  EXPECT_LT(text.find(u"600101"), text.find(u"Page"));
  EXPECT_EQ(text.find(u"absent"), std::u16string::npos);
}

TEST(PdfText, DamagedInputGivesNothing) {
  EXPECT_EQ(qx::test::PdfPageCount("not a pdf"), 0);
  // The object has no endobj, so PdfObjects stops before it stores or inflates anything.
  EXPECT_TRUE(qx::test::PdfText("1 0 obj << /Length 5 /Filter /FlateDecode >> stream\nxxxxx").empty());
  EXPECT_TRUE(qx::test::PdfText("").empty());
}

}  // namespace
