// The stand-in diagram modules Chartwell and Tablion as the holder uses them:
// made by the factory from the real modules, subscribed on the engine
// stand-in, fed by its answers on the UI thread, drawn with the drawing layer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "libs/interfaces/region_node.h"
#include "libs/interfaces/stock_user_info.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/gdi/gdi_classes.h"
#include "libs/platform/gdi/recorder.h"
#include "libs/platform/message.h"
#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"
#include "modules/diagram/core/diagram_data_request.h"
#include "modules/diagram/core/diagram_factory.h"
#include "standins/dlls/diagrams/standin_diagram.h"
#include "standins/host/mdengine/market_data_engine.h"
#include "standins/host/mdengine/securities.h"

namespace qx {
namespace {

// The engine's answers wait in the message queue; a diagram sees them once this has dispatched
// them. It returns when the queue is empty.
void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// Loads both modules for each test and unloads them afterwards. The diagrams' code and virtual
// tables live in those modules, so a test must destroy or release its diagrams before it ends.
class DiagramModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"Chartwell.dll", "Tablion.dll"}) {
      HMODULE module = LoadLibraryA((std::string(QX_INSTALL_DIR) + "/" + file).c_str());
      ASSERT_NE(module, nullptr) << file << ": " << LastLoadError();
      // Stored after the check, so TearDown frees just the modules that did load.
      m_modules[file] = module;
    }
  }
  void TearDown() override {
    for (auto& [file, module] : m_modules) FreeLibrary(module);
  }
  // The returned function holds `this`, so a factory made with it must not outlive the fixture. A
  // file that was not loaded gives nullptr.
  CDiagramFactory::ModuleLookup Lookup() {
    return [this](const std::string& file) -> HMODULE {
      auto found = m_modules.find(file);
      return found == m_modules.end() ? nullptr : found->second;
    };
  }

  // Draws a diagram into a memory context and returns what it drew.
  static DisplayList DrawOf(IDiagram* diagram, RECT rect) {
    CMemoryDC dc;
    // Sized by the right and bottom edges, not by width and height, because the diagram draws at
    // its own offset within the bitmap.
    HBITMAP bitmap = CreateCompatibleBitmap(dc, rect.right, rect.bottom);
    dc.SelectBitmap(bitmap);
    DisplayList list;
    StartRecording(dc, &list);
    // Draw returns at once on an empty rectangle, which is what a new diagram has, so MoveTo must
    // come first.
    diagram->MoveTo(rect.left, rect.top, rect.right, rect.bottom);
    diagram->Draw(dc);
    StopRecording(dc);
    return list;
  }

  static int FillsOf(const DisplayList& list, COLORREF color) {
    int count = 0;
    for (const DrawItem* item : list.OfKind(DrawKind::Fill)) count += item->fill == color;
    return count;
  }

  std::map<std::string, HMODULE> m_modules;
};

// Covers a class of the other module, a name that differs in case alone, and a null name: each
// must give nullptr.
TEST_F(DiagramModulesTest, EachModuleOffersItsOneClass) {
  const struct {
    const char* file;
    const char* className;
    bool offered;
  } cases[] = {
      {"Chartwell.dll", "KLine", true},    {"Chartwell.dll", "QuoteTable", false},
      {"Tablion.dll", "QuoteTable", true}, {"Tablion.dll", "quotetable", false},
      {"Tablion.dll", nullptr, false},
  };
  for (const auto& c : cases) {
    auto get =
        reinterpret_cast<PFN_GetDiagramInstance>(GetProcAddress(m_modules[c.file], "GetDiagramInstance"));
    ASSERT_NE(get, nullptr);
    IDiagram* diagram = get(c.className);
    EXPECT_EQ(diagram != nullptr, c.offered) << c.file << " " << (c.className ? c.className : "NULL");
    // The test holds the object straight from the module, with no factory to release it.
    if (diagram) diagram->Destroy();
  }
}

// Follows the whole path: subscribe, submit, answers through the queue, drawing, then pushed
// updates.
TEST_F(DiagramModulesTest, DrawTheEnginesDataAfterItArrives) {
  CMarketDataEngine engine(11);
  CDiagramFactory factory(Lookup());
  CDiagramDataRequest requests(&engine, &factory);
  int created = 0;
  IDiagram* chart = factory.CreateDiagram("Chartwell.KLine", FALSE, &created);
  IDiagram* table = factory.CreateDiagram("Tablion.QuoteTable", TRUE, &created);
  ASSERT_NE(chart, nullptr);
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(requests.RegisterSubscription(chart));
  ASSERT_TRUE(requests.RegisterSubscription(table));
  // Forgets what was recorded so far, so the list below holds just what the two Submit calls send.
  engine.ClearRequests();
  ASSERT_TRUE(requests.Submit(chart, nullptr, FALSE, TRUE));
  ASSERT_TRUE(requests.Submit(table, nullptr, FALSE, TRUE));

  // The chart asks for its bars and its quote; the table for every quote.
  std::vector<uint16_t> types;
  for (const auto& r : engine.Requests()) {
    uint16_t type = 0;
    // Copied out bytewise, as the packet is a plain byte buffer; one shorter than two bytes counts
    // as type 0.
    if (r.bytes.size() >= 2) std::memcpy(&type, r.bytes.data(), 2);
    types.push_back(type);
  }
  // Each Submit begins with an entry that reads as 0. The chart then asks for bars before its
  // quote, in the order of CollectRequests, and the table sends one request for each of its four
  // rows.
  EXPECT_EQ(types, (std::vector<uint16_t>{0, 0x0B01, 0x0A01, 0, 0x0A02, 0x0A02, 0x0A02, 0x0A02}));

  // Nothing to draw but the frame before the answers are handled.
  const RECT chartRect{0, 0, 640, 320};
  const RECT tableRect{0, 0, 640, 200};
  // The answers are still queued, so m_bars is empty and Draw stops after the background and
  // title, before it reaches a wick.
  EXPECT_EQ(DrawOf(chart, chartRect).OfKind(DrawKind::Line).size(), 0u);
  Pump();

  const DisplayList chartList = DrawOf(chart, chartRect);
  // Asks the engine for as many bars as the chart requests, so the counts below can be compared
  // directly.
  const std::vector<FvBar> bars = engine.Bars(0, 60);
  int rising = 0;
  // Uses the chart's own rule: a close equal to the open counts as rising.
  for (const FvBar& bar : bars) rising += bar.close >= bar.open;
  // A body and a volume bar per day, in its colour; a wick line per day and the average.
  EXPECT_EQ(FillsOf(chartList, RGB(255, 60, 60)), 2 * rising);
  // Holds only if all 60 days fit. At 96 dpi each takes 9 pixels, so the last runs from 537 to
  // 546, left of the frame's edge at 580.
  EXPECT_EQ(FillsOf(chartList, RGB(0, 230, 230)), 2 * (60 - rising));
  // 60 wicks and the average, whose Polyline is recorded as one item. The two frames are not
  // counted as lines.
  EXPECT_EQ(chartList.OfKind(DrawKind::Line).size(), 61u);
  const auto texts = chartList.OfKind(DrawKind::Text);
  ASSERT_FALSE(texts.empty());
  // DrawTitle runs before the price labels are written, so the first text is the title.
  const std::string title = texts.front()->text;
  EXPECT_NE(title.find(kStandinSecurities[0].name), std::string::npos) << title;
  EXPECT_NE(title.find(PriceText(engine.Securities()[0].quote.last)), std::string::npos) << title;

  const DisplayList tableList = DrawOf(table, tableRect);
  // The engine lists its securities in the order of kStandinSecurities, so one index serves both.
  for (size_t s = 0; s < std::size(kStandinSecurities); ++s) {
    EXPECT_NE(tableList.FindText(kStandinSecurities[s].name), nullptr) << s;
    EXPECT_NE(tableList.FindText(PriceText(engine.Securities()[s].quote.last)), nullptr) << s;
  }

  // Pushed updates reach the table.
  for (int i = 0; i < 20; ++i) engine.Tick();
  // Nothing is submitted again after the ticks; the updates come through the subscription and
  // still need dispatching before the table holds them.
  Pump();
  const DisplayList updated = DrawOf(table, tableRect);
  for (size_t s = 0; s < std::size(kStandinSecurities); ++s) {
    // Compared with the engine's state after the last tick, so an earlier update left standing in
    // a row would fail here.
    EXPECT_NE(updated.FindText(std::to_string(engine.Securities()[s].quote.volume)), nullptr) << s;
  }
  EXPECT_TRUE(factory.ReleaseDiagram(chart));
  EXPECT_TRUE(factory.ReleaseDiagram(table));
}

// What a person reads in the table at several widths: no text runs into
// another or out of the table, so each is seen whole or visibly cut at its
// end ("..."); a price is never cut at its front (6635.45 shown as
// 635.45). A table wide enough shows every code and price whole.
TEST_F(DiagramModulesTest, TableTextsAreWholeOrCutAtTheirEnd) {
  CMarketDataEngine engine(11);
  CDiagramFactory factory(Lookup());
  CDiagramDataRequest requests(&engine, &factory);
  int created = 0;
  IDiagram* table = factory.CreateDiagram("Tablion.QuoteTable", FALSE, &created);
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(requests.RegisterSubscription(table));
  ASSERT_TRUE(requests.Submit(table, nullptr, FALSE, TRUE));
  Pump();
  for (const int width : {200, 316, 420, 640}) {
    SCOPED_TRACE(width);
    const DisplayList list = DrawOf(table, RECT{0, 0, width, 200});
    // DrawCell gives the cells of one row the same top and height, so the top edge serves as the
    // row's key.
    std::map<LONG, std::vector<const DrawItem*>> rows;
    for (const DrawItem* text : list.OfKind(DrawKind::Text)) rows[text->rect.top].push_back(text);
    for (auto& [top, texts] : rows) {
      // The overlap check compares neighbours, so it needs them from left to right whatever order
      // they were drawn in.
      std::sort(texts.begin(), texts.end(),
                [](const DrawItem* a, const DrawItem* b) { return a->rect.left < b->rect.left; });
      for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_GE(texts[i]->rect.left, 0) << texts[i]->text;
        EXPECT_LE(texts[i]->rect.right, width) << texts[i]->text;
        if (i > 0) {
          // Touching is allowed, overlapping is not.
          EXPECT_LE(texts[i - 1]->rect.right, texts[i]->rect.left) << texts[i]->text;
        }
      }
    }
    for (size_t s = 0; s < std::size(kStandinSecurities); ++s) {
      const std::string price = PriceText(engine.Securities()[s].quote.last);
      bool shown = false;
      for (const DrawItem* text : list.OfKind(DrawKind::Text)) {
        const std::string& t = text->text;
        // Accepts a text that ends in "..." and whose rest is the beginning of the price. For
        // 6635.45, "663..." passes, as its first three characters match; "635.45" does not. More
        // than three characters are required, so the dots alone do not count as a price.
        const bool cut = t.size() > 3 && t.compare(t.size() - 3, 3, "...") == 0 &&
                         price.compare(0, t.size() - 3, t, 0, t.size() - 3) == 0;
        // A cut price is accepted below 640 pixels; at 640 it must be whole.
        shown = shown || t == price || (width < 640 && cut);
      }
      EXPECT_TRUE(shown) << price;
      if (width >= 640) {
        EXPECT_NE(list.FindText(kStandinSecurities[s].code), nullptr) << s;
      }
    }
  }
  EXPECT_TRUE(factory.ReleaseDiagram(table));
}

// The calls build on one another: the first moves the chart to the second security, the next two
// must leave it there, and the last shows that it still follows a known one after those refusals.
TEST_F(DiagramModulesTest, TheChartFollowsTheSecurityItIsGiven) {
  CMarketDataEngine engine(11);
  CDiagramFactory factory(Lookup());
  CDiagramDataRequest requests(&engine, &factory);
  int created = 0;
  IDiagram* chart = factory.CreateDiagram("Chartwell.KLine", FALSE, &created);
  ASSERT_NE(chart, nullptr);
  ASSERT_TRUE(requests.RegisterSubscription(chart));
  // Goes through what a change of security needs: SetStock drops the old data, Submit asks for the
  // new, Pump delivers it, and the drawing shows the title.
  const auto titleFor = [&](const char* code, uint16_t market) {
    StockUserInfo stock;
    stock.m_ciStockCode.m_wType = market;
    // Copies at most the six bytes of the field and no terminator; SetStock compares exactly those
    // six.
    std::memcpy(stock.m_ciStockCode.m_cCode, code, std::min<size_t>(std::strlen(code), 6));
    chart->SetStock(&stock);
    requests.Submit(chart, &stock, FALSE, TRUE);
    Pump();
    const DisplayList list = DrawOf(chart, RECT{0, 0, 640, 320});
    const auto texts = list.OfKind(DrawKind::Text);
    // The text is returned as a copy, because the recorded items end with `list`.
    return texts.empty() ? std::string() : texts.front()->text;
  };
  EXPECT_NE(titleFor("600202", 0x1101).find(kStandinSecurities[1].name), std::string::npos);
  // Unknown to the engine, or another market: the chart keeps its security.
  EXPECT_NE(titleFor("999999", 0x1101).find(kStandinSecurities[1].name), std::string::npos);
  // Code and market must match in the same entry; a code paired with the wrong market is refused.
  EXPECT_NE(titleFor("600101", 0x1201).find(kStandinSecurities[1].name), std::string::npos);
  EXPECT_NE(titleFor("000303", 0x1201).find(kStandinSecurities[2].name), std::string::npos);
  EXPECT_TRUE(factory.ReleaseDiagram(chart));
}

// Feeds OnData directly, without engine or factory, so the byte counts are entirely the test's
// own.
TEST_F(DiagramModulesTest, IgnoreAnswersTheyCannotRead) {
  auto get = reinterpret_cast<PFN_GetDiagramInstance>(
      GetProcAddress(m_modules["Tablion.dll"], "GetDiagramInstance"));
  IDiagram* table = get("QuoteTable");
  auto getChart = reinterpret_cast<PFN_GetDiagramInstance>(
      GetProcAddress(m_modules["Chartwell.dll"], "GetDiagramInstance"));
  IDiagram* chart = getChart("KLine");
  ASSERT_NE(table, nullptr);
  ASSERT_NE(chart, nullptr);

  FvAnswer header{};
  // Type, market and code are ones the table accepts, so for the table the length is what is
  // wrong.
  header.type = FV_CLASS_QUOTE | 2;
  header.market = kStandinSecurities[0].market;
  std::memcpy(header.code, kStandinSecurities[0].code, 6);
  header.count = 3;  // announces more quotes than follow
  // Room for one quote while the header announces three: ReadAnswer compares three record sizes
  // with one and refuses the answer whole.
  std::vector<uint8_t> bytes(sizeof header + sizeof(FvQuote));
  std::memcpy(bytes.data(), &header, sizeof header);
  // Null data with a positive length, lengths below the two bytes of the type, one that holds the
  // type but not the whole answer, and the full buffer with its false count.
  const struct {
    const void* data;
    int length;
  } cases[] = {
      {nullptr, 60},
      {bytes.data(), 0},
      {bytes.data(), 1},
      {bytes.data(), 11},
      {bytes.data(), static_cast<int>(bytes.size())},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table->OnData(c.data, c.length), 0) << c.length;
    EXPECT_EQ(chart->OnData(c.data, c.length), 0) << c.length;
  }
  // Market and code stay those of the first security, which a new chart shows, so this answer too
  // fails on its count alone.
  header.type = FV_CLASS_KLINE | 1;
  header.count = 2;  // two bars announced, one given
  std::vector<uint8_t> barBytes(sizeof header + sizeof(FvBar));
  std::memcpy(barBytes.data(), &header, sizeof header);
  EXPECT_EQ(chart->OnData(barBytes.data(), static_cast<int>(barBytes.size())), 0);
  header.count = 1;
  // The same bytes with the count put right are taken, which proves that the count was the reason
  // for the refusal.
  std::memcpy(barBytes.data(), &header, sizeof header);
  EXPECT_EQ(chart->OnData(barBytes.data(), static_cast<int>(barBytes.size())), 1);
  table->Destroy();
  chart->Destroy();
}

// A region that keeps the rectangles it is asked to paint again.
class PaintedRegion : public IRegionNode {
 public:
  std::vector<RECT> invalidated;

  BOOL Invalidate(const RECT* rect, BOOL) override {
    // A null rectangle is kept as one of -1 throughout, so it cannot pass for a diagram's real
    // rectangle.
    invalidated.push_back(rect ? *rect : RECT{-1, -1, -1, -1});
    return TRUE;
  }
  // The rest are plain answers to complete the interface; the two diagrams call nothing but
  // Invalidate on their region.
  std::string* GetLayerName(std::string* out) override { return out; }
  HWND GetViewHwnd() override { return nullptr; }
  BOOL SetText(const std::string&) override { return FALSE; }
  BOOL SetMerged(IDiagram*, BOOL) override { return FALSE; }
  BOOL SetCursor(LPCSTR) override { return FALSE; }
  BOOL SetLayerValue(const std::string&, const std::string&) override { return FALSE; }
  IRequestCollector* NewRequestCollector() override { return nullptr; }
  BOOL SubmitRequests(IRequestCollector*, IDiagram*, int) override { return FALSE; }
  void SendDiagramMsg(int, void*) override {}
  void SendLinkage(int, IDrawBaseParam*, const std::string&, int, const std::string&, BOOL) override {}
  void PostLinkage(int, IDrawBaseParam*, const std::string&, int, const std::string&, BOOL) override {}
  IBizOwnerHub* GetOwnerHub() override { return nullptr; }
  void SetStockList(const std::vector<StockUserInfo>*) override {}
  int GetStockList(std::vector<StockUserInfo>*) override { return 0; }
  BOOL SelectStockAt(int, BOOL) override { return FALSE; }
  BOOL SelectStock(const StockUserInfo*, BOOL) override { return FALSE; }
  int SetCapture(ICaptureClient*) override { return 0; }
  int ReleaseCapture() override { return 0; }
  void ShowBar(BOOL) override {}
};

// An answer a diagram takes has its rectangle painted again; one it does
// not take (unreadable, or for another security) paints nothing.
TEST_F(DiagramModulesTest, TakenAnswersPaintTheDiagramsRectangleAgain) {
  auto make = [&](const char* file, const char* cls) {
    auto get =
        reinterpret_cast<PFN_GetDiagramInstance>(GetProcAddress(m_modules[file], "GetDiagramInstance"));
    return get(cls);
  };
  IDiagram* table = make("Tablion.dll", "QuoteTable");
  IDiagram* chart = make("Chartwell.dll", "KLine");
  ASSERT_NE(table, nullptr);
  ASSERT_NE(chart, nullptr);
  // The two rectangles differ, and the table's does not start at the origin, so a wrong or unset
  // one would be noticed.
  const RECT tableRect{10, 20, 300, 200};
  const RECT chartRect{0, 0, 640, 320};
  table->MoveTo(tableRect.left, tableRect.top, tableRect.right, tableRect.bottom);
  chart->MoveTo(chartRect.left, chartRect.top, chartRect.right, chartRect.bottom);
  // A diagram borrows its region and does not free it; these two live until after both Destroy
  // calls.
  PaintedRegion tableRegion, chartRegion;
  table->AttachRegion(&tableRegion);
  chart->AttachRegion(&chartRegion);

  // Builds an answer with a single record, the least that a quote answer needs to be taken.
  auto answer = [](uint16_t type, size_t security, const void* record, size_t size) {
    FvAnswer header{};
    header.type = type;
    header.market = kStandinSecurities[security].market;
    std::memcpy(header.code, kStandinSecurities[security].code, 6);
    header.count = 1;
    std::vector<uint8_t> bytes(sizeof header + size);
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, record, size);
    return bytes;
  };
  // Zeroed records will do: OnData copies them without looking at their values, and nothing is
  // drawn here.
  const FvQuote quote{};
  const FvBar bar{};
  const std::vector<uint8_t> tableQuote = answer(FV_CLASS_QUOTE | 2, 1, &quote, sizeof quote);
  const std::vector<uint8_t> chartQuote = answer(FV_CLASS_QUOTE | 1, 0, &quote, sizeof quote);
  // Right type but the second security, while the chart shows the first, so IsMine refuses it. The
  // table takes its quote for the same security, as it has a row for each.
  const std::vector<uint8_t> otherQuote = answer(FV_CLASS_QUOTE | 1, 1, &quote, sizeof quote);
  const std::vector<uint8_t> chartBars = answer(FV_CLASS_KLINE | 1, 0, &bar, sizeof bar);
  const struct {
    IDiagram* diagram;
    PaintedRegion* region;
    const std::vector<uint8_t>* bytes;
    int length;  // -1: all
    bool painted;
  } cases[] = {
      {table, &tableRegion, &tableQuote, -1, true},  {table, &tableRegion, &tableQuote, 11, false},
      {chart, &chartRegion, &chartQuote, -1, true},  {chart, &chartRegion, &chartBars, -1, true},
      {chart, &chartRegion, &otherQuote, -1, false}, {chart, &chartRegion, &chartBars, 11, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Several cases share a region, so what earlier ones left there is cleared first.
    c.region->invalidated.clear();
    const int length = c.length < 0 ? static_cast<int>(c.bytes->size()) : c.length;
    EXPECT_EQ(c.diagram->OnData(c.bytes->data(), length), c.painted ? 1 : 0) << i;
    // Exactly one request for painting per answer taken. This stops the test on failure, because
    // the next check reads the first element.
    ASSERT_EQ(c.region->invalidated.size(), c.painted ? 1u : 0u) << i;
    if (c.painted) {
      EXPECT_TRUE(EqualRect(&c.region->invalidated[0], c.diagram == table ? &tableRect : &chartRect)) << i;
    }
  }
  // Without a region the answer is taken all the same.
  table->AttachRegion(nullptr);
  tableRegion.invalidated.clear();
  // Changed does nothing without a region, but the quote is stored and 1 returned, so a diagram
  // can be fed before it is attached.
  EXPECT_EQ(table->OnData(tableQuote.data(), static_cast<int>(tableQuote.size())), 1);
  EXPECT_TRUE(tableRegion.invalidated.empty());
  table->Destroy();
  chart->Destroy();
}

}  // namespace
}  // namespace qx
