// The market-data engine stand-in: answers generated from the seed, delivered
// later from the UI thread's queue, pushed updates until a reset, notices only
// to sinks that take them, and packets it cannot use.

#include "standins/host/mdengine/market_data_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "libs/interfaces/code_info.h"
#include "libs/interfaces/stock_user_info.h"
#include "libs/platform/message.h"
#include "standins/host/mdengine/securities.h"

namespace qx {
namespace {

// Empties this thread's message queue and returns at once when nothing is left. Answers and
// notices reach a sink only through DispatchMessageA here, so a test sends first, pumps, and then
// looks at the sink. Messages posted while a handler runs are taken by the same loop.
void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

struct Received {
  std::vector<std::vector<uint8_t>> data;
  std::vector<int32_t> notices;
};

// Keeps a copy of each answer, because the tests compare the bytes after OnData has returned.
class RecordingSink : public IFolvaneSink {
 public:
  int OnNotice(const FolvaneNotice* notice) override {
    m_got.notices.push_back(notice->type);
    return 1;
  }
  int OnData(const void* data, intptr_t, int length) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_got.data.emplace_back(bytes, bytes + length);
    // Runs after the copy is stored, so a callback that ends the subscription still leaves the
    // current answer counted.
    if (m_onData) m_onData();
    return 1;
  }
  Received m_got;
  std::function<void()> m_onData;
};

// Builds a request for the row `security` of kStandinSecurities; the index is not checked, so it
// must lie inside the table. Fields not set here stay zero through the `{}`. The code is copied as
// six bare characters without a terminator.
FvRequest Request(uint16_t type, size_t security, uint16_t count = 0, uint16_t push = 0) {
  FvRequest r{};
  r.type = type;
  r.market = kStandinSecurities[security].market;
  std::memcpy(r.code, kStandinSecurities[security].code, 6);
  r.count = count;
  r.period = 1440;
  r.push = push;
  return r;
}

// Copies the header out, since a byte vector is not an FvAnswer object to point into. An answer
// that is too short fails the expectation and yields a zeroed header instead of a read past its
// end.
FvAnswer Header(const std::vector<uint8_t>& bytes) {
  FvAnswer header{};
  EXPECT_GE(bytes.size(), sizeof header);
  if (bytes.size() >= sizeof header) std::memcpy(&header, bytes.data(), sizeof header);
  return header;
}

// Engines a and b share the seed 3 and must agree byte for byte, while c with the seed 4 must
// differ. The memcmp calls take in whole records, so each byte of an FvBar has to be reproducible,
// not only its prices.
TEST(MarketDataEngine, BarsAndQuotesFollowTheSeed) {
  CMarketDataEngine a(3), b(3), c(4);
  for (size_t s = 0; s < std::size(kStandinSecurities); ++s) {
    const std::vector<FvBar> bars = a.Bars(s, 120);
    ASSERT_EQ(bars.size(), 120u);
    EXPECT_EQ(std::memcmp(bars.data(), b.Bars(s, 120).data(), 120 * sizeof(FvBar)), 0);
    EXPECT_NE(std::memcmp(bars.data(), c.Bars(s, 120).data(), 120 * sizeof(FvBar)), 0);
    // A shorter answer is the newest part of a longer one, ending on the last trading day.
    const std::vector<FvBar> tail = a.Bars(s, 10);
    // The ten bars of the short answer match the indexes 110 to 119 of the long one, hence the
    // offset 120 - 10 = 110.
    EXPECT_EQ(std::memcmp(tail.data(), bars.data() + 110, 10 * sizeof(FvBar)), 0);
    EXPECT_EQ(bars.back().date, 20261216u);
    // Starts at 1 because each bar is held against the one before: dates rise strictly and a bar
    // opens exactly where the last one closed.
    for (size_t i = 1; i < bars.size(); ++i) {
      EXPECT_LT(bars[i - 1].date, bars[i].date);
      EXPECT_EQ(bars[i].open, bars[i - 1].close);
      EXPECT_LE(bars[i].low, std::min(bars[i].open, bars[i].close));
      EXPECT_GE(bars[i].high, std::max(bars[i].open, bars[i].close));
    }
    // The live quote continues the history, so its previous close is the close of the newest bar.
    EXPECT_EQ(a.Securities()[s].quote.prevClose, bars.back().close);
  }
  // Both engines take the same number of ticks, since the quote depends on the seed and on how
  // many ticks have passed. The sequence number starts at 0 and is 5 afterwards.
  for (int i = 0; i < 5; ++i) {
    a.Tick();
    b.Tick();
  }
  EXPECT_EQ(std::memcmp(&a.Securities()[0].quote, &b.Securities()[0].quote, sizeof(FvQuote)), 0);
  EXPECT_EQ(a.Securities()[0].quote.seq, 5u);
  // The edges of the count and the index: zero bars give an empty vector, 100000 is cut to
  // FV_MAX_BARS, and index 99, beyond the table, gives an empty vector too.
  EXPECT_EQ(a.Bars(0, 0).size(), 0u);
  EXPECT_EQ(a.Bars(0, 100000).size(), static_cast<size_t>(FV_MAX_BARS));
  EXPECT_EQ(a.Bars(99, 10).size(), 0u);
}

// Two sinks are subscribed but only h1 sends, which shows that the handle in the request chooses
// the receiver.
TEST(MarketDataEngine, AnswersLaterOnTheUiThreadOnTheRequestsSubscription) {
  CMarketDataEngine engine(1);
  RecordingSink first, second;
  const intptr_t h1 = engine.AddSink(&first, "NotNotify", "first", 1);
  const intptr_t h2 = engine.AddSink(&second, "NotNotify", "second", 1);
  ASSERT_NE(h1, 0);
  ASSERT_NE(h1, h2);
  const FvRequest bars = Request(FV_CLASS_KLINE | 1, 2, 30);
  EXPECT_EQ(engine.SendRequest(h1, &bars, sizeof bars, 0, FOLVANE_SEND_PACKET), 1);
  EXPECT_TRUE(first.m_got.data.empty());  // never inside the call
  Pump();
  ASSERT_EQ(first.m_got.data.size(), 1u);
  EXPECT_TRUE(second.m_got.data.empty());
  const FvAnswer header = Header(first.m_got.data[0]);
  EXPECT_EQ(header.type, FV_CLASS_KLINE | 1);
  EXPECT_EQ(header.count, 30);
  // The records follow the header directly, so the length is one FvAnswer plus 30 bars, and the
  // bars start at offset sizeof(FvAnswer).
  ASSERT_EQ(first.m_got.data[0].size(), sizeof(FvAnswer) + 30 * sizeof(FvBar));
  EXPECT_EQ(std::memcmp(first.m_got.data[0].data() + sizeof(FvAnswer), engine.Bars(2, 30).data(),
                        30 * sizeof(FvBar)),
            0);

  // An unknown security gets an answer without records.
  FvRequest unknown = bars;
  // Only the code changes; the copied request still asks for 30 bars, so the count 0 below comes
  // from the failed lookup.
  std::memcpy(unknown.code, "999999", 6);
  engine.SendRequest(h1, &unknown, sizeof unknown, 0, FOLVANE_SEND_PACKET);
  Pump();
  ASSERT_EQ(first.m_got.data.size(), 2u);
  EXPECT_EQ(Header(first.m_got.data[1]).count, 0);
}

// Row 0 is asked once without push and row 1 twice with push, so a tick has exactly one update to
// send.
TEST(MarketDataEngine, PushesQuoteUpdatesUntilTheSubscriptionIsReset) {
  CMarketDataEngine engine(1);
  RecordingSink sink;
  const intptr_t handle = engine.AddSink(&sink, "NotNotify", "quotes", 1);
  const FvRequest once = Request(FV_CLASS_QUOTE | 2, 0);
  const FvRequest pushed = Request(FV_CLASS_QUOTE | 2, 1, 0, 1);
  engine.SendRequest(handle, &once, sizeof once, 0, FOLVANE_SEND_PACKET);
  engine.SendRequest(handle, &pushed, sizeof pushed, 0, FOLVANE_SEND_PACKET);
  engine.SendRequest(handle, &pushed, sizeof pushed, 0, FOLVANE_SEND_PACKET);  // asked twice, pushed once
  // Tick returns the number of updates it queued. The repeated push request does not add a second
  // one.
  EXPECT_EQ(engine.Tick(), 1);
  EXPECT_EQ(engine.Tick(), 1);
  Pump();
  // Three direct answers, one for each request, and one update for each of the two ticks.
  ASSERT_EQ(sink.m_got.data.size(), 5u);
  std::vector<uint32_t> seqs;
  for (const auto& bytes : sink.m_got.data) {
    ASSERT_EQ(bytes.size(), sizeof(FvAnswer) + sizeof(FvQuote));
    FvQuote quote;
    std::memcpy(&quote, bytes.data() + sizeof(FvAnswer), sizeof quote);
    seqs.push_back(quote.seq);
  }
  // The three direct answers carry 0 although they are delivered after both ticks: an answer holds
  // the quote as it was when the request was sent. The updates follow in tick order with 1 and 2.
  EXPECT_EQ(seqs, (std::vector<uint32_t>{0, 0, 0, 1, 2}));
  FvAnswer last = Header(sink.m_got.data.back());
  // The length 6 is given because the code field is filled with six characters and need not end in
  // a zero.
  EXPECT_EQ(std::string(last.code, 6), kStandinSecurities[1].code);

  // A reset needs no packet, so null data with length 0 is accepted here, unlike with
  // FOLVANE_SEND_PACKET.
  EXPECT_EQ(engine.SendRequest(handle, nullptr, 0, 0, FOLVANE_SEND_RESET), 1);
  EXPECT_EQ(engine.Tick(), 0);
}

// Each case breaks one rule of SendRequest and must return 0 without queuing an answer.
TEST(MarketDataEngine, RefusesPacketsItCannotUseAndRecordsEverything) {
  CMarketDataEngine engine(1);
  RecordingSink sink;
  const intptr_t handle = engine.AddSink(&sink, "NotNotify", "bad", 1);
  const FvRequest full = Request(FV_CLASS_QUOTE | 1, 0);
  const struct {
    intptr_t handle;
    const void* data;
    int length;
    int flags;
  } cases[] = {
      {handle, &full, sizeof full - 1, FOLVANE_SEND_PACKET},  // shorter than the header
      {handle, &full, 2, FOLVANE_SEND_PACKET},
      {handle, nullptr, 20, FOLVANE_SEND_PACKET},
      {handle, &full, sizeof full, 0},                          // no flag
      {handle + 100, &full, sizeof full, FOLVANE_SEND_PACKET},  // unknown subscription
  };
  for (const auto& c : cases) EXPECT_EQ(engine.SendRequest(c.handle, c.data, c.length, 0, c.flags), 0);
  Pump();
  EXPECT_TRUE(sink.m_got.data.empty());
  // Refused requests are recorded too, in the order sent. Entry 0 keeps its shortened bytes, and
  // entry 2, which had a null pointer with length 20, is kept with no bytes.
  ASSERT_EQ(engine.Requests().size(), std::size(cases));
  EXPECT_EQ(engine.Requests()[0].bytes.size(), sizeof full - 1);
  EXPECT_TRUE(engine.Requests()[2].bytes.empty());
}

TEST(MarketDataEngine, ARemovedSinkGetsNothingMoreAndNoticesSkipNotNotify) {
  CMarketDataEngine engine(1);
  RecordingSink data, system;
  const intptr_t dataHandle = engine.AddSink(&data, "NotNotify", "data", 1);
  const intptr_t systemHandle = engine.AddSink(&system, nullptr, "system", 1);
  const FvRequest quote = Request(FV_CLASS_QUOTE | 1, 0);
  // The answer and the notice are both queued before RemoveSink. Pumping only afterwards proves
  // that deliveries already waiting for a removed sink are dropped.
  engine.SendRequest(dataHandle, &quote, sizeof quote, 0, FOLVANE_SEND_PACKET);
  FolvaneNotice notice{};
  notice.type = FOLVANE_NOTICE_ENGINE_INIT;
  engine.PostNotice(notice);
  EXPECT_EQ(engine.RemoveSink(dataHandle), 1);
  EXPECT_EQ(engine.RemoveSink(dataHandle), 0);
  Pump();
  EXPECT_TRUE(data.m_got.data.empty());
  EXPECT_TRUE(data.m_got.notices.empty());
  EXPECT_EQ(system.m_got.notices, std::vector<int32_t>{FOLVANE_NOTICE_ENGINE_INIT});
  EXPECT_EQ(engine.Subscriptions(), (std::map<intptr_t, std::string>{{systemHandle, "system"}}));

  // A sink may end its own subscription while it handles an answer.
  const intptr_t again = engine.AddSink(&data, "NotNotify", "again", 1);
  // Two answers are waiting when the first one removes the subscription, so the second must be
  // dropped and the sink ends with one. Nothing was recorded in it before, as checked above.
  data.m_onData = [&] { engine.RemoveSink(again); };
  engine.SendRequest(again, &quote, sizeof quote, 0, FOLVANE_SEND_PACKET);
  engine.SendRequest(again, &quote, sizeof quote, 0, FOLVANE_SEND_PACKET);
  Pump();
  EXPECT_EQ(data.m_got.data.size(), 1u);
}

// Security records for the views: markets by code type, codes resolved in
// order with unknown ones left out, one record by code, and block members.
TEST(MarketDataEngine, SecurityRecordsForTheViews) {
  CMarketDataEngine engine(3);
  auto code = [](uint16_t type, const char* text) {
    CodeInfo c;
    c.m_wType = type;
    std::memset(c.m_cCode, 0, sizeof c.m_cCode);
    std::memcpy(c.m_cCode, text, std::min<size_t>(std::strlen(text), sizeof c.m_cCode));
    return c;
  };
  // Starts with five entries and is reused for every row, so the comparisons also prove that a
  // call replaces the old contents. The last type has no securities and must leave the vector
  // empty.
  std::vector<StockUserInfo> out(5);
  struct Row {
    int type;
    std::vector<std::string> codes;
  } rows[] = {{0x1101, {"600101", "600202"}}, {0x1201, {"000303"}}, {0x1100, {"000009"}}, {0x4101, {}}};
  for (const Row& row : rows) {
    EXPECT_EQ(engine.GetStockUserInfo(row.type, out, 0, 0), static_cast<int>(row.codes.size())) << row.type;
    std::vector<std::string> codes;
    for (const StockUserInfo& s : out) codes.push_back(GetStockCode(s));
    EXPECT_EQ(codes, row.codes) << row.type;
  }
  const std::vector<CodeInfo> asked = {code(0x1201, "000303"), code(0x1101, "999999"),
                                       code(0x1101, "600101")};
  // The unknown second code leaves no gap: out[1] is the third code asked for. Callers cannot
  // match results to requests by index.
  ASSERT_EQ(engine.ResolveCodes(asked, out, 0), 2);
  EXPECT_EQ(GetStockCode(out[0]), "000303");
  EXPECT_EQ(GetStockText(out[1]), kStandinSecurities[0].name);
  // The unary plus passes a plain value, because EXPECT_EQ takes its arguments by reference and a
  // packed field cannot be bound to one. The unit 1000 agrees with the thousandths of the price
  // table.
  EXPECT_EQ(+out[1].m_nPriceUnit, 1000);
  EXPECT_EQ(+out[1].m_nDecimal, 2);
  EXPECT_GT(+out[1].m_lQuickPrice, 0);

  StockUserInfo one;
  const CodeInfo bank = code(0x1101, "600202");
  EXPECT_TRUE(engine.GetStockInfo(&bank, &one));
  EXPECT_EQ(GetStockCode(one), "600202");
  EXPECT_EQ(+one.m_ciStockCode.m_wType, 0x1101);
  StockUserInfo untouched;
  const CodeInfo unknown = code(0x1201, "600202");  // the code under another type
  EXPECT_FALSE(engine.GetStockInfo(&unknown, &untouched));
  // A failed lookup leaves the caller's record as it was constructed.
  EXPECT_EQ(GetStockCode(untouched), "");
  EXPECT_FALSE(engine.GetStockInfo(nullptr, &untouched));
  EXPECT_FALSE(engine.GetStockInfo(&bank, nullptr));

  std::vector<CodeInfo> members;
  EXPECT_EQ(engine.GetBlockMembers(&bank, members), 2);
  // `members` still holds two entries from the call before, so its being empty afterwards shows
  // that a failed lookup clears it.
  EXPECT_EQ(engine.GetBlockMembers(&unknown, members), 0);
  EXPECT_TRUE(members.empty());
}

}  // namespace
}  // namespace qx
