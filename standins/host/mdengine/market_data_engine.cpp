/*
 * Simulates a market-data feed for a fixed table of securities. A request goes from SendRequest
 * through Answer into a queue, which Tick and PostNotice feed as well; posted window messages or
 * DeliverPending empty it, and only then is a sink called. Quotes share one random generator that
 * Tick advances, while bars are regenerated from the seed on each call, so ticking never alters
 * the K-line history. The lookup methods at the end read the same securities list and queue
 * nothing.
 */
#include "standins/host/mdengine/market_data_engine.h"

#include <algorithm>
#include <cstring>

#include "libs/interfaces/code_info.h"
#include "libs/interfaces/stock_user_info.h"
#include "libs/platform/message.h"
#include "libs/platform/wnd.h"
#include "standins/host/mdengine/securities.h"

namespace qx {

namespace {

constexpr UINT WM_ENGINE_DELIVER = WM_APP + 0x1F0;

constexpr const StandinSecurity* kSecurities = kStandinSecurities;
constexpr size_t kSecurityCount = std::size(kStandinSecurities);

// Days since 1970-01-01 of a civil date, and back.
int64_t DaysFromCivil(int y, int m, int d) {
  // The year is counted from March, so that a leap day falls at its end: January 1970 becomes
  // month 10 of 1969. For 1970-01-01 that gives yoe 369, doy 306 and doe 135080, and 4 * 146097 +
  // 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Returns the date as one decimal number, yyyymmdd: day 0 gives 19700101. Here too the year begins
// in March, so mp 10 and 11 are January and February of the next calendar year.
uint32_t CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  const int64_t y = yoe + era * 400 + (m <= 2);
  return static_cast<uint32_t>(y * 10000 + m * 100 + d);
}

// The newest bar's day; bars go back over weekdays from it.
const int64_t kLastBarDay = DaysFromCivil(2026, 12, 16);

// Pads a short code with zero bytes and cuts a long one at six. A full code has no terminator, so
// the result must be compared by length, not as a C string.
void CopyCode(char (&out)[6], const std::string& code) {
  std::memset(out, 0, sizeof out);
  std::memcpy(out, code.data(), std::min(code.size(), sizeof out));
}

}  // namespace

class CMarketDataEngine::CEngineWnd : public CWnd {
 public:
  explicit CEngineWnd(CMarketDataEngine* engine) : m_pEngine(engine) {}

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_ENGINE_DELIVER) {
      m_pEngine->OnDeliverMessage();
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }

 private:
  CMarketDataEngine* m_pEngine;  // owns this window
};

CMarketDataEngine::CMarketDataEngine(uint32_t seed) : m_seed(seed), m_random(seed) {
  for (size_t i = 0; i < kSecurityCount; ++i) {
    Security security;
    security.market = kSecurities[i].market;
    security.code = kSecurities[i].code;
    security.name = kSecurities[i].name;
    const std::vector<FvBar> bars = Bars(i, 1);
    // The newest bar's close becomes the previous close, so the live quote carries on where the
    // K-line history ends.
    security.prevClose = bars.empty() ? kSecurities[i].basePrice : bars.back().close;
    FvQuote& q = security.quote;
    std::memset(q.name, 0, sizeof q.name);
    std::memcpy(q.name, security.name.data(), std::min(security.name.size(), sizeof q.name - 1));
    q.prevClose = security.prevClose;
    q.open = security.prevClose;
    q.high = q.open;
    q.low = q.open;
    q.last = q.open;
    q.volume = 0;
    q.time = 93000;
    q.seq = 0;
    m_securities.push_back(security);
  }
  m_wnd = std::make_unique<CEngineWnd>(this);
  m_wnd->CreateEx(0, nullptr, "QxMarketDataEngine", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr);
}

CMarketDataEngine::~CMarketDataEngine() {
  // The window calls back into this object through a raw pointer, so it must be gone before the
  // members it reaches.
  if (m_wnd && m_wnd->GetSafeHwnd()) m_wnd->DestroyWindow();
}

std::vector<FvBar> CMarketDataEngine::Bars(size_t security, int count) const {
  std::vector<FvBar> bars;
  if (security >= kSecurityCount || count <= 0) return bars;
  count = std::min(count, FV_MAX_BARS);
  // The whole history is generated forward from the security's base price,
  // so a shorter answer is the tail of a longer one.
  std::mt19937 random(m_seed * 7919u + static_cast<uint32_t>(security));
  std::uniform_int_distribution<int> move(-25, 26);  // tenths of a percent
  std::uniform_int_distribution<int> wick(0, 12);
  std::uniform_int_distribution<int> lots(2000, 9000);
  std::vector<int64_t> days;
  for (int64_t day = kLastBarDay; static_cast<int>(days.size()) < FV_MAX_BARS; --day) {
    const int64_t weekday = (day + 4) % 7;  // 1970-01-01 was a Thursday; 0 is Sunday
    if (weekday != 0 && weekday != 6) days.push_back(day);
  }
  std::reverse(days.begin(), days.end());
  int32_t close = kSecurities[security].basePrice;
  std::vector<FvBar> all;
  all.reserve(days.size());
  for (int64_t day : days) {
    FvBar bar{};
    bar.date = CivilFromDays(day);
    bar.open = close;
    // Moves are in tenths of a percent of the open: 10000 with a draw of 26 closes at 10260. The
    // product is widened to 64 bits against overflow. Changing the number or order of draws per
    // bar changes every later bar.
    bar.close =
        std::max<int32_t>(10, bar.open + static_cast<int32_t>(int64_t{bar.open} * move(random) / 1000));
    bar.high = std::max(bar.open, bar.close) + static_cast<int32_t>(int64_t{bar.open} * wick(random) / 1000);
    bar.low = std::max<int32_t>(
        1, std::min(bar.open, bar.close) - static_cast<int32_t>(int64_t{bar.open} * wick(random) / 1000));
    bar.volume = lots(random);
    close = bar.close;
    all.push_back(bar);
  }
  bars.assign(all.end() - count, all.end());
  return bars;
}

intptr_t CMarketDataEngine::AddSink(IFolvaneSink* sink, const char* filter, const char* name, int) {
  if (!sink) return 0;
  Subscription subscription;
  subscription.sink = sink;
  subscription.name = name ? name : "";
  subscription.notices = !(filter && std::strcmp(filter, "NotNotify") == 0);
  // Handles start at 1 and are not reused. That keeps 0 free for failure, and a delivery queued
  // for a removed subscription finds nothing rather than reaching a later one.
  const intptr_t handle = m_nextHandle++;
  m_subscriptions.emplace(handle, std::move(subscription));
  return handle;
}

int CMarketDataEngine::RemoveSink(intptr_t handle) {
  return m_subscriptions.erase(handle) ? 1 : 0;
}

int CMarketDataEngine::SendRequest(intptr_t handle, const void* data, int length, int, int flags) {
  RecordedRequest record;
  record.handle = handle;
  record.flags = flags;
  if (data && length > 0) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    record.bytes.assign(bytes, bytes + length);
  }
  // Recorded before the checks below, so requests with an unknown handle or a short packet show up
  // in Requests as well.
  m_requests.push_back(record);

  auto found = m_subscriptions.find(handle);
  if (found == m_subscriptions.end()) return 0;
  // Reset is tested first: with both flags set the packet is not answered. It ends pushed updates
  // only; answers already queued still go out.
  if (flags & FOLVANE_SEND_RESET) {
    found->second.pushed.clear();
    return 1;
  }
  if (!(flags & FOLVANE_SEND_PACKET) || !data || length < static_cast<int>(sizeof(FvRequest))) return 0;
  FvRequest request;
  std::memcpy(&request, data, sizeof request);
  Answer(handle, request);
  return 1;
}

// Compares all six bytes, so code must point to six readable bytes, zero-padded when shorter; the
// market must match as well. Returns -1 when there is no match.
int CMarketDataEngine::FindSecurity(uint16_t market, const char* code) const {
  for (size_t i = 0; i < m_securities.size(); ++i) {
    char padded[6];
    CopyCode(padded, m_securities[i].code);
    if (m_securities[i].market == market && std::memcmp(padded, code, sizeof padded) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void CMarketDataEngine::Answer(intptr_t handle, const FvRequest& request) {
  const int security = FindSecurity(request.market, request.code);
  const uint16_t kind = request.type & FV_CLASS_MASK;
  if (security >= 0 && kind == FV_CLASS_QUOTE) {
    // The current quote is queued at once, also for a request that asks for pushes. The full
    // request type is passed on, not just its class, since each update echoes it.
    QueueQuote(handle, request.type, static_cast<size_t>(security));
    if (request.push == 1) {
      auto& pushed = m_subscriptions[handle].pushed;
      const std::pair<size_t, uint16_t> entry{static_cast<size_t>(security), request.type};
      // Repeating the same request would otherwise make Tick queue the update twice. A different
      // type for the same security is a separate entry.
      if (std::find(pushed.begin(), pushed.end(), entry) == pushed.end()) pushed.push_back(entry);
    }
    return;
  }
  // Unknown securities and classes get an answer without records.
  std::vector<FvBar> bars;
  if (security >= 0 && kind == FV_CLASS_KLINE) bars = Bars(static_cast<size_t>(security), request.count);
  FvAnswer answer{};
  answer.type = request.type;
  answer.market = request.market;
  std::memcpy(answer.code, request.code, sizeof answer.code);
  answer.count = static_cast<uint16_t>(bars.size());
  Delivery delivery;
  delivery.handle = handle;
  // The bars follow the FvAnswer header directly. The pointer is good only until the delivery is
  // moved, as a small one is stored inside it.
  uint8_t* bytes = delivery.Resize(sizeof answer + bars.size() * sizeof(FvBar));
  std::memcpy(bytes, &answer, sizeof answer);
  if (!bars.empty()) std::memcpy(bytes + sizeof answer, bars.data(), bars.size() * sizeof(FvBar));
  Queue(std::move(delivery));
}

// Copies the quote as it stands now, so a later Tick does not change an update that is still
// queued.
void CMarketDataEngine::QueueQuote(intptr_t handle, uint16_t type, size_t security) {
  const Security& s = m_securities[security];
  FvAnswer answer{};
  answer.type = type;
  answer.market = s.market;
  CopyCode(answer.code, s.code);
  answer.count = 1;
  Delivery delivery;
  delivery.handle = handle;
  uint8_t* bytes = delivery.Resize(sizeof answer + sizeof(FvQuote));
  std::memcpy(bytes, &answer, sizeof answer);
  std::memcpy(bytes + sizeof answer, &s.quote, sizeof(FvQuote));
  Queue(std::move(delivery));
}

int CMarketDataEngine::Tick() {
  std::uniform_int_distribution<int> move(-20, 20);  // hundredths of a percent
  std::uniform_int_distribution<int> lots(1, 400);
  for (Security& s : m_securities) {
    FvQuote& q = s.quote;
    q.last = std::max<int32_t>(1, q.last + static_cast<int32_t>(int64_t{q.last} * move(m_random) / 10000));
    q.high = std::max(q.high, q.last);
    q.low = std::min(q.low, q.last);
    q.volume += lots(m_random);
    // The time is hhmmss in decimal, so it goes through seconds to carry properly: 93059 plus 3 is
    // 34262 seconds, which gives 93102. Hours wrap to 0 at midnight.
    const uint32_t seconds = (q.time / 10000) * 3600 + (q.time / 100 % 100) * 60 + q.time % 100 + 3;
    q.time = (seconds / 3600 % 24) * 10000 + (seconds / 60 % 60) * 100 + seconds % 60;
    ++q.seq;
  }
  int queued = 0;
  for (const auto& [handle, subscription] : m_subscriptions) {
    for (const auto& [security, type] : subscription.pushed) {
      QueueQuote(handle, type, security);
      ++queued;
    }
  }
  return queued;
}

void CMarketDataEngine::PostNotice(const FolvaneNotice& notice) {
  for (const auto& [handle, subscription] : m_subscriptions) {
    if (!subscription.notices) continue;
    Delivery delivery;
    delivery.handle = handle;
    delivery.notice = true;
    std::memcpy(delivery.Resize(sizeof notice), &notice, sizeof notice);
    Queue(std::move(delivery));
  }
}

void CMarketDataEngine::Queue(Delivery delivery) {
  m_queue.push_back(std::move(delivery));
  // One message is posted per delivery, and each message handles at most one. Without a window the
  // delivery waits for DeliverPending.
  if (m_wnd && m_wnd->GetSafeHwnd()) PostMessageA(m_wnd->GetSafeHwnd(), WM_ENGINE_DELIVER, 0, 0);
}

void CMarketDataEngine::OnDeliverMessage() {
  if (m_queue.empty()) return;  // delivered already by DeliverPending
  // Taken off the queue before the sink runs, as its handler may queue more or call DeliverPending
  // itself.
  Delivery delivery = std::move(m_queue.front());
  m_queue.pop_front();
  Deliver(delivery);
}

int CMarketDataEngine::DeliverPending() {
  int delivered = 0;
  // Deliveries that a sink queues from its handler are made in this same call. Messages already
  // posted remain, and later find the queue empty or handle whatever is then at its front.
  while (!m_queue.empty()) {
    OnDeliverMessage();
    ++delivered;
  }
  return delivered;
}

void CMarketDataEngine::Deliver(const Delivery& delivery) {
  // The subscription is looked up now: one removed since gets nothing.
  auto found = m_subscriptions.find(delivery.handle);
  if (found == m_subscriptions.end()) return;
  // The pointer is read before the call and found is not used afterwards, because the handler may
  // remove this subscription.
  IFolvaneSink* sink = found->second.sink;
  if (delivery.notice) {
    FolvaneNotice notice;
    std::memcpy(&notice, delivery.Data(), sizeof notice);
    sink->OnNotice(&notice);
  } else {
    sink->OnData(delivery.Data(), delivery.handle, delivery.length);
  }
}

std::map<intptr_t, std::string> CMarketDataEngine::Subscriptions() const {
  std::map<intptr_t, std::string> names;
  for (const auto& [handle, subscription] : m_subscriptions) names[handle] = subscription.name;
  return names;
}

int CMarketDataEngine::GetSecurityFlags(const CodeInfo*) {
  return 0;
}
int CMarketDataEngine::GetSecurityKind(const CodeInfo*) {
  return 0;
}
void CMarketDataEngine::RunHotKeyAction() {
  ++m_hotKeyActions;
}

void CMarketDataEngine::FillRecord(size_t security, StockUserInfo& out) const {
  const Security& s = m_securities[security];
  out.Reset();
  out.m_ciStockCode.m_wType = s.market;
  CopyCode(out.m_ciStockCode.m_cCode, s.code);
  SetStockField(out.m_cStockName, s.name);
  SetStockField(out.m_cCode, s.code);
  out.m_nPriceUnit = 1000;
  out.m_nDecimal = 2;
  out.m_lQuickPrice = s.prevClose;
}

int CMarketDataEngine::GetStockUserInfo(int codeType, std::vector<StockUserInfo>& out, int, int) {
  out.clear();
  for (size_t i = 0; i < m_securities.size(); ++i) {
    if (m_securities[i].market != codeType) continue;
    out.emplace_back();
    FillRecord(i, out.back());
  }
  return static_cast<int>(out.size());
}

int CMarketDataEngine::ResolveCodes(const std::vector<CodeInfo>& codes, std::vector<StockUserInfo>& out,
                                    int) {
  out.clear();
  for (const CodeInfo& code : codes) {
    const int security = FindSecurity(code.m_wType, code.m_cCode);
    // Unknown codes are skipped, so out can be shorter than codes and positions need not match; a
    // code given twice yields two records.
    if (security < 0) continue;
    out.emplace_back();
    FillRecord(static_cast<size_t>(security), out.back());
  }
  return static_cast<int>(out.size());
}

BOOL CMarketDataEngine::GetStockInfo(const CodeInfo* code, StockUserInfo* out) {
  if (code == nullptr || out == nullptr) return FALSE;
  const int security = FindSecurity(code->m_wType, code->m_cCode);
  if (security < 0) return FALSE;
  FillRecord(static_cast<size_t>(security), *out);
  return TRUE;
}

int CMarketDataEngine::GetBlockMembers(const CodeInfo* code, std::vector<CodeInfo>& out) {
  out.clear();
  // The code only has to be a known one; its market then selects the members, the security itself
  // among them.
  if (code == nullptr || FindSecurity(code->m_wType, code->m_cCode) < 0) return 0;
  for (const Security& s : m_securities) {
    if (s.market != code->m_wType) continue;
    CodeInfo member;
    member.m_wType = s.market;
    CopyCode(member.m_cCode, s.code);
    out.push_back(member);
  }
  return static_cast<int>(out.size());
}

}  // namespace qx
