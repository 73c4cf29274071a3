#pragma once
// Stand-in of the host's market-data engine "Folvane.QXFVEngine": a few
// made-up securities whose quotes and K-line bars are generated from a seed,
// the same for the same seed. It takes the request packets of
// libs/interfaces/qxfv_packets.h and answers on the subscription they came on.
// Quotes move one step at each Tick, which the host (or a test) calls.
//
// Threads: made, called and destroyed on the UI thread. Answers, pushed
// updates and notices are queued and delivered from a hidden window of that
// thread when its messages are handled, never inside the call that caused
// them, so a sink may end subscriptions from its handler. A subscription
// removed before its answers are delivered gets none of them.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "libs/interfaces/qxfv_engine.h"
#include "libs/interfaces/qxfv_packets.h"
#include "libs/platform/types.h"

namespace qx {

// The name the host registers the engine under (as its IQXFVEngine*).
inline constexpr char kMarketDataEngineName[] = "Folvane.QXFVEngine";

class CMarketDataEngine : public IQXFVEngine {
 public:
  // A request as the engine received it.
  struct RecordedRequest {
    intptr_t handle = 0;
    std::vector<uint8_t> bytes;  // empty for a reset
    int flags = 0;
  };
  // A made-up security with its generated state.
  struct Security {
    uint16_t market = 0;
    std::string code;  // six characters
    std::string name;  // GBK
    int32_t prevClose = 0;
    FvQuote quote{};
  };

  explicit CMarketDataEngine(uint32_t seed = 1);
  virtual ~CMarketDataEngine();
  CMarketDataEngine(const CMarketDataEngine&) = delete;
  CMarketDataEngine& operator=(const CMarketDataEngine&) = delete;

  intptr_t AddSink(IFolvaneSink* sink, const char* filter, const char* name, int reserved) override;
  int RemoveSink(intptr_t handle) override;
  int SendRequest(intptr_t handle, const void* data, int length, int reserved, int flags) override;
  int GetSecurityFlags(const CodeInfo* code) override;
  int GetSecurityKind(const CodeInfo* code) override;
  void RunHotKeyAction() override;
  // The market list is the securities whose code type is `codeType`; a
  // security's block is every security of its code type. Records carry the
  // name, the code text, prices in thousandths shown with two decimals and
  // the previous close as the quick-order price.
  int GetStockUserInfo(int codeType, std::vector<StockUserInfo>& out, int reserved1, int reserved2) override;
  int ResolveCodes(const std::vector<CodeInfo>& codes, std::vector<StockUserInfo>& out,
                   int reserved) override;
  BOOL GetStockInfo(const CodeInfo* code, StockUserInfo* out) override;
  int GetBlockMembers(const CodeInfo* code, std::vector<CodeInfo>& out) override;

  // One step of every security's quote, then an update for every pushed
  // subscription of it. Returns the updates queued.
  int Tick();
  // Queues a system notice for every sink registered without "NotNotify".
  void PostNotice(const FolvaneNotice& notice);
  // Delivers everything queued now (what the hidden window does when its
  // messages are handled). Returns the deliveries made.
  int DeliverPending();

  const std::vector<Security>& Securities() const { return m_securities; }
  // The K-line bars the engine answers for a security (oldest first).
  std::vector<FvBar> Bars(size_t security, int count) const;
  const std::vector<RecordedRequest>& Requests() const { return m_requests; }
  void ClearRequests() { m_requests.clear(); }
  // Names of the live subscriptions, by handle.
  std::map<intptr_t, std::string> Subscriptions() const;
  int HotKeyActions() const { return m_hotKeyActions; }
  // Deliveries queued and not yet made.
  size_t Pending() const { return m_queue.size(); }

  // Called by the hidden window.
  void OnDeliverMessage();

 private:
  struct Subscription {
    IFolvaneSink* sink = nullptr;  // borrowed until RemoveSink
    std::string name;
    bool notices = false;                             // registered without "NotNotify"
    std::vector<std::pair<size_t, uint16_t>> pushed;  // securities it gets updates of, with the request type
  };
  // An answer, update or notice on its way. Quote-sized ones are kept
  // inline, so a pushed update costs no allocation.
  struct Delivery {
    intptr_t handle = 0;
    bool notice = false;
    int length = 0;
    uint8_t small[64] = {};      // zeroed: a move copies all of it, used or not
    std::vector<uint8_t> large;  // when length exceeds `small`

    uint8_t* Resize(size_t size) {
      length = static_cast<int>(size);
      if (size <= sizeof small) return small;
      large.resize(size);
      return large.data();
    }
    const uint8_t* Data() const { return static_cast<size_t>(length) <= sizeof small ? small : large.data(); }
  };
  class CEngineWnd;

  int FindSecurity(uint16_t market, const char* code) const;
  void FillRecord(size_t security, StockUserInfo& out) const;
  void Answer(intptr_t handle, const FvRequest& request);
  void QueueQuote(intptr_t handle, uint16_t type, size_t security);
  void Queue(Delivery delivery);
  void Deliver(const Delivery& delivery);

  uint32_t m_seed;
  std::mt19937 m_random;
  std::vector<Security> m_securities;
  std::map<intptr_t, Subscription> m_subscriptions;
  intptr_t m_nextHandle = 1;
  std::deque<Delivery> m_queue;
  std::vector<RecordedRequest> m_requests;
  int m_hotKeyActions = 0;
  std::unique_ptr<CEngineWnd> m_wnd;
};

}  // namespace qx
