// Fonts by flags, weight and full description, colour blends, image-list
// images and stretched bitmaps, and sounds on their own thread.

#include "libs/common/gdi_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "libs/platform/module.h"
#include "libs/platform/sound.h"
#include "libs/test_support/temp_folder.h"

namespace {

// Takes ownership of the font and deletes it after reading its description. A null font is
// recorded as a failure and gives a zeroed LOGFONTA; the checks are EXPECT because ASSERT cannot
// be used in a function that returns a value.
LOGFONTA FontOf(qx::CFont* font) {
  LOGFONTA lf{};
  EXPECT_NE(font, nullptr);
  if (font) {
    EXPECT_TRUE(font->GetLogFont(&lf));
  }
  delete font;
  return lf;
}

TEST(GdiHelpers, EmptyFaceGivesTheDefaultFontWhateverTheSizeAndFlags) {
  for (const char* face : {static_cast<const char*>(nullptr), ""}) {
    // With no face name, the requested size 9 and both flags are dropped, and the complete default
    // font comes back.
    const LOGFONTA lf = FontOf(CreateFontByFlags(face, 9, FONT_FLAG_BOLD | FONT_FLAG_ITALIC));
    EXPECT_STREQ(lf.lfFaceName, "宋体");
    EXPECT_EQ(lf.lfHeight, -16);
    EXPECT_EQ(lf.lfWeight, FW_NORMAL);
    EXPECT_EQ(lf.lfItalic, 0);
    EXPECT_EQ(lf.lfUnderline, 0);
  }
  // Weight kind 2 gives bold when a face is named, as the next test shows, but here even the
  // weight stays normal.
  const LOGFONTA byWeight = FontOf(CreateFontByWeight("", 30, 2, TRUE));
  EXPECT_EQ(byWeight.lfHeight, -16);
  EXPECT_EQ(byWeight.lfWeight, FW_NORMAL);
}

TEST(GdiHelpers, FontFieldsFollowFlagsAndWeightKinds) {
  struct Case {
    qx::CFont* font;
    LONG weight;
    BYTE italic, underline, charset, pitch, out;
  };
  // The fonts are created while the table is filled, and the loop frees each one once through
  // FontOf, so a row cannot be read twice.
  const Case cases[] = {
      {CreateFontByFlags("微软雅黑", 12, FONT_FLAG_BOLD | FONT_FLAG_ITALIC | FONT_FLAG_UNDERLINE), FW_BOLD, 1,
       1, DEFAULT_CHARSET, 0x20, 0},
      {CreateFontByFlags("Arial", 12, FONT_FLAG_UNDERLINE), FW_NORMAL, 0, 1, DEFAULT_CHARSET, 0x20, 0},
      {CreateFontByWeight("Arial", 12, 2, FALSE), FW_BOLD, 0, 0, DEFAULT_CHARSET, 0x20, 0},
      {CreateFontByWeight("Arial", 12, 1, TRUE), FW_NORMAL, 1, 0, DEFAULT_CHARSET, 0x20, 0},
      {CreateFontFull("宋体", 12, 2, FALSE, OUT_TT_PRECIS, 0x31, GB2312_CHARSET), FW_BOLD, 0, 0,
       GB2312_CHARSET, 0x31, OUT_TT_PRECIS},
  };
  for (const Case& c : cases) {
    const LOGFONTA lf = FontOf(c.font);
    // A size of 12 becomes height -12; GDI reads a negative height as character height and not as
    // cell height.
    EXPECT_EQ(lf.lfHeight, -12);
    EXPECT_EQ(lf.lfWeight, c.weight);
    EXPECT_EQ(lf.lfItalic, c.italic);
    EXPECT_EQ(lf.lfUnderline, c.underline);
    EXPECT_EQ(lf.lfCharSet, c.charset);
    EXPECT_EQ(lf.lfPitchAndFamily, c.pitch);
    EXPECT_EQ(lf.lfOutPrecision, c.out);
  }
}

TEST(GdiHelpers, BlendColorMovesEachChannelTowardTheTarget) {
  struct Case {
    COLORREF from, to;
    int percent;
    COLORREF expected;
  };
  // Halves are cut toward the starting colour: 50 percent of 255 is 127.5, so black to white gives
  // 127 while white to black gives 255 - 127 = 128. In the last row 33 percent of 10 is 3.3, which
  // gives 3.
  const Case cases[] = {
      {RGB(10, 20, 30), RGB(200, 100, 0), 0, RGB(10, 20, 30)},
      {RGB(10, 20, 30), RGB(200, 100, 0), 100, RGB(200, 100, 0)},
      {RGB(0, 0, 0), RGB(255, 255, 255), 50, RGB(127, 127, 127)},
      {RGB(255, 255, 255), RGB(0, 0, 0), 50, RGB(128, 128, 128)},
      {RGB(10, 200, 30), RGB(200, 100, 0), 150, RGB(200, 100, 0)},  // never past the target
      {RGB(0, 0, 0), RGB(10, 10, 10), 33, RGB(3, 3, 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(BlendColor(c.from, c.to, c.percent), c.expected) << c.percent;
}

// Selects the bitmap into a DC of its own to read one pixel. GDI allows a bitmap in only one
// memory DC at a time, so it must not be selected elsewhere during the call.
COLORREF Pixel(HBITMAP bitmap, int x, int y) {
  qx::CMemoryDC dc;
  dc.SelectBitmap(bitmap);
  return GetPixel(dc, x, y);
}

TEST(GdiHelpers, ImageListImageOnMagentaAndTheListUntouched) {
  qx::CBitmap strip;
  {
    HDC screen = GetDC(nullptr);
    ASSERT_TRUE(strip.CreateCompatibleBitmap(screen, 6, 3));
    ReleaseDC(nullptr, screen);
    // This DC ends with the enclosing block, before the strip is added to the image list, because
    // a bitmap still selected into a DC cannot be used there.
    qx::CMemoryDC dc;
    dc.SelectBitmap(strip);
    // The strip holds two 3x3 images side by side, the first blue and the second green. The pixel
    // at (4, 1) lies in the second image at column 4 - 3 = 1, row 1, and has the colour later
    // given as the mask.
    qx::FillSolidRect(dc, RECT{0, 0, 3, 3}, RGB(0, 0, 255));
    qx::FillSolidRect(dc, RECT{3, 0, 6, 3}, RGB(0, 255, 0));
    SetPixel(dc, 4, 1, RGB(1, 2, 3));
  }
  qx::CImageList list;
  ASSERT_TRUE(list.Create(3, 3, ILC_COLOR24 | ILC_MASK, 2, 1));
  ASSERT_EQ(list.Add(&strip, RGB(1, 2, 3)), 0);
  IMAGEINFO before{};
  ASSERT_TRUE(list.GetImageInfo(1, &before));
  // Keeps the list's own value of the masked pixel, so the check after the conversion can show
  // that the fill colour was not written into the list.
  const COLORREF listPixel = Pixel(before.hbmImage, 4, 1);
  qx::CBitmap out;
  ImageListToBitmap(&list, &out, 1);
  BITMAP bm{};
  ASSERT_TRUE(out.GetBitmap(&bm));
  EXPECT_EQ(bm.bmWidth, 3);
  EXPECT_EQ(bm.bmHeight, 3);
  EXPECT_EQ(Pixel(out, 1, 1), RGB(255, 0, 255));  // the masked pixel shows the fill
  EXPECT_EQ(Pixel(out, 0, 0), RGB(0, 255, 0));
  IMAGEINFO after{};
  ASSERT_TRUE(list.GetImageInfo(1, &after));
  EXPECT_EQ(Pixel(after.hbmImage, 4, 1), listPixel);
  qx::CBitmap untouched;
  // The list holds only images 0 and 1. An index beyond them leaves the output without a bitmap.
  ImageListToBitmap(&list, &untouched, 7);
  EXPECT_EQ(untouched.GetSafeHandle(), nullptr);
}

TEST(GdiHelpers, StretchBitmapScalesTheWholeSource) {
  qx::CBitmap src;
  HDC screen = GetDC(nullptr);
  ASSERT_TRUE(src.CreateCompatibleBitmap(screen, 2, 1));
  ReleaseDC(nullptr, screen);
  {
    qx::CMemoryDC dc;
    dc.SelectBitmap(src);
    SetPixel(dc, 0, 0, RGB(255, 0, 0));
    SetPixel(dc, 1, 0, RGB(0, 0, 255));
  }
  qx::CBitmap out;
  StretchBitmap(&src, &out, 20, 4);
  BITMAP bm{};
  ASSERT_TRUE(out.GetBitmap(&bm));
  EXPECT_EQ(bm.bmWidth, 20);
  EXPECT_EQ(bm.bmHeight, 4);
  // The opposite corners are compared: the first pixel must come from the left source pixel and
  // the last, at (19, 3), from the right one, which a partial copy would miss.
  EXPECT_EQ(Pixel(out, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(Pixel(out, 19, 3), RGB(0, 0, 255));
}

// Records what would be played.
class RecordingSink : public qx::ISoundSink {
 public:
  bool PlayFile(const std::string& path, bool wait) override {
    Add("file " + path + (wait ? " sync" : " async"));
    return true;
  }
  bool Tone(DWORD frequency, DWORD ms) override {
    Add("tone " + std::to_string(frequency) + " " + std::to_string(ms));
    return true;
  }
  void Stop() override { Add("stop"); }
  // Waits (bounded) for the n-th call.
  std::vector<std::string> WaitFor(size_t n) {
    // Sounds are played from other threads, so the test waits on the condition instead of polling.
    // After the time limit the calls recorded so far are returned, and a missing call shows up as
    // a failed comparison and not as a hang.
    std::unique_lock<std::mutex> lock(m_lock);
    m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_calls.size() >= n; });
    return m_calls;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
  }

 private:
  void Add(std::string call) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.push_back(std::move(call));
    m_cv.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<std::string> m_calls;  // guarded by m_lock
};

class SoundTest : public ::testing::Test {
 protected:
  SoundTest() : m_sink(std::make_shared<RecordingSink>()) {
    qx::SetExecutablePath(m_folder / "qxhost");
    std::filesystem::create_directories(m_folder / "sound");
    qx::test::WriteText(m_folder / "sound/ding.wav", "RIFF");
    // Only the raw pointer is registered and the fixture keeps the sink alive. The destructor body
    // therefore clears it before m_sink is released.
    qx::SetSoundSink(m_sink.get());
  }
  ~SoundTest() override {
    qx::SetSoundSink(nullptr);
    qx::SetExecutablePath("");
  }
  qx::test::TempFolder m_folder;
  std::shared_ptr<RecordingSink> m_sink;
};

TEST_F(SoundTest, KindsPlayOnTheirOwnThread) {
  // Every request plays on a thread of its own, so the test waits for each record before sending
  // the next request; otherwise the order of the calls would not be fixed.
  EXPECT_EQ(PlaySoundAsync(2, "ding.wav"), 1);
  EXPECT_EQ(m_sink->WaitFor(1), std::vector<std::string>{"file " + (m_folder / "sound/ding.wav") + " async"});
  EXPECT_EQ(PlaySoundAsync(1, ""), 1);
  EXPECT_EQ(m_sink->WaitFor(2).back(), "tone 1000 500");
  EXPECT_FALSE(qx::SoundKind3Requested());
  // Kind 3 returns 0 although it does reach the sink, so the return value alone does not tell
  // whether something played.
  EXPECT_EQ(PlaySoundAsync(3, "ding.wav"), 0);
  EXPECT_EQ(m_sink->WaitFor(3).size(), 3u);
  EXPECT_TRUE(qx::SoundKind3Requested());
}

TEST_F(SoundTest, OtherKindsAndMissingFilesPlayNothing) {
  EXPECT_EQ(PlaySoundAsync(5, "ding.wav"), 0);
  // Kind 0 is the reverse case: the result is 1, yet nothing is played.
  EXPECT_EQ(PlaySoundAsync(0, "ding.wav"), 1);
  // The thread procedure itself, run here so that its end is known.
  for (int kind : {0, 5, -1}) EXPECT_EQ(SoundThreadProc(new CSoundRequest{kind, "ding.wav"}), 0u);
  EXPECT_EQ(SoundThreadProc(new CSoundRequest{2, "none.wav"}), 0u);
  EXPECT_TRUE(m_sink->Calls().empty());
  // A missing file, a sound alias and a 20 Hz tone, which is below the 37 Hz minimum of Beep, must
  // all fail before the sink is called.
  EXPECT_FALSE(PlaySoundA((m_folder / "sound/none.wav").c_str(), nullptr, SND_FILENAME));
  EXPECT_FALSE(PlaySoundA("ding", nullptr, SND_ALIAS));
  EXPECT_FALSE(Beep(20, 10));
  EXPECT_TRUE(m_sink->Calls().empty());
  // A null name asks PlaySound to stop what is playing. The call reaches the sink on this thread,
  // so the record can be read without waiting.
  EXPECT_TRUE(PlaySoundA(nullptr, nullptr, 0));
  EXPECT_EQ(m_sink->Calls(), std::vector<std::string>{"stop"});
}

}  // namespace
