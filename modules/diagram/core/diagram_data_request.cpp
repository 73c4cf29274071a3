/*
 * Connects diagrams with the market-data engine in both directions. Outbound, a submit looks up
 * the diagram's union, lets the diagram fill a collector and sends the packets on that union's
 * handle. Inbound, data goes from the union straight to its diagram, while system notices reach
 * the process-wide sink, which walks the factory's diagrams. The map of unions is the central
 * state: RegisterSubscription fills it, and entries leave it through EndSubscription alone,
 * whether a holder, the factory's destroy hook or CloseFrame asks for it.
 */
#include "modules/diagram/core/diagram_data_request.h"

#include <cstring>

#include "libs/common/module_logger.h"
#include "modules/diagram/core/diagram_factory.h"
#include "modules/diagram/core/request_collector.h"

namespace {

CDiagramDataRequest* g_pDataRequest = nullptr;  // UI thread only

// The word takes bytes 18 and 19, so a packet needs at least 20 bytes to have one.
constexpr size_t kPushWordOffset = 18;
constexpr uint16_t kClassMask = 0x0F00;
constexpr uint16_t kQuoteClass = 0x0A00;

// Low byte first: the bytes 13 0A read as 0x0A13. The caller makes sure that two bytes are there.
uint16_t ReadU16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// The file name of a file notice, bounded by its field.
std::string NoticeFileName(const FolvaneNotice* notice) {
  // A name that fills the whole field has no terminating NUL, so the length is bounded instead of
  // trusting one.
  return std::string(notice->payload, strnlen(notice->payload, sizeof notice->payload));
}

// Copied rather than cast, because the payload is a character field with no promised alignment for
// a 32-bit read.
int32_t NoticeMarket(const FolvaneNotice* notice) {
  int32_t market = 0;
  std::memcpy(&market, notice->payload, sizeof market);
  return market;
}

}  // namespace

// Notices are turned into diagram messages by the process-wide sink; acting on them here too would
// repeat them for each subscription.
int CDiagramSubscriptionUnion::OnNotice(const FolvaneNotice*) {
  QX_CHECK_THREAD(m_thread);
  return 0;
}

int CDiagramSubscriptionUnion::OnData(const void* data, intptr_t, int length) {
  QX_CHECK_THREAD(m_thread);
  if (!m_pDiagram) return 0;
  m_pDiagram->OnData(data, length);
  return 1;
}

BOOL CDiagramSubscriptionUnion::Submit(StockUserInfo* stock, BOOL full, BOOL resetFirst) {
  QX_CHECK_THREAD(m_thread);
  if (!m_pDiagram) return FALSE;
  const BOOL wasInitialized = m_pDiagram->IsInitialized();
  // After a reset notice even a partial request is widened to a full one here, which is how the
  // diagram gets its data back.
  if (!wasInitialized) full = TRUE;
  std::unique_ptr<CRequestCollector> collector(new CRequestCollector);
  m_pDiagram->CollectRequests(collector.get(), stock, full);
  CDiagramDataRequest::SubmitRequests(collector.get(), m_pEngine, m_handle, resetFirst);
  // Set only after the requests went out, so CollectRequests still sees the old state. A diagram
  // that was already initialised gets no second call.
  if (!wasInitialized) m_pDiagram->SetInitialized(TRUE);
  return TRUE;
}

CDiagramDataRequest::CDiagramDataRequest(IQXFVEngine* engine, CDiagramFactory* factory)
    : m_pEngine(engine), m_pFactory(factory) {
  if (m_pEngine) m_handle = m_pEngine->AddSink(this, nullptr, "CDiagramDataRequest", 1);
  // The hook captures this object, so the destructor has to clear it before the object goes.
  if (m_pFactory) m_pFactory->SetDestroyHook([this](IDiagram* diagram) { EndSubscription(diagram); });
  g_pDataRequest = this;
}

CDiagramDataRequest::~CDiagramDataRequest() {
  CloseFrame();
  if (m_pFactory) m_pFactory->SetDestroyHook({});
  // A newer instance may have taken the pointer over; destroying an older one must leave that in
  // place.
  if (g_pDataRequest == this) g_pDataRequest = nullptr;
}

CDiagramDataRequest* CDiagramDataRequest::Instance() {
  return g_pDataRequest;
}

BOOL CDiagramDataRequest::RegisterSubscription(IDiagram* diagram) {
  QX_CHECK_THREAD(m_thread);
  if (!m_pEngine || !diagram || m_unions.count(diagram)) return FALSE;
  std::string name;
  diagram->GetName(&name);
  auto subscription = std::make_unique<CDiagramSubscriptionUnion>(diagram, m_pEngine);
  // The union is made first because the engine is given its address. Moving the unique_ptr into
  // the map does not change that address.
  subscription->SetHandle(m_pEngine->AddSink(subscription.get(), "NotNotify", name.c_str(), 1));
  m_unions.emplace(diagram, std::move(subscription));
  return TRUE;
}

// A holder calls this before it releases the diagram, so the hold count still includes the caller:
// 2 means someone else remains, 1 means the caller is the last.
BOOL CDiagramDataRequest::UnregisterSubscription(IDiagram* diagram) {
  QX_CHECK_THREAD(m_thread);
  if (!m_unions.count(diagram)) return FALSE;
  // Other holders of a shared diagram keep its data; the factory's destroy
  // hook ends the subscription with the last one.
  if (m_pFactory && m_pFactory->GetHoldCount(diagram) > 1) return TRUE;
  EndSubscription(diagram);
  return TRUE;
}

void CDiagramDataRequest::EndSubscription(IDiagram* diagram) {
  auto found = m_unions.find(diagram);
  if (found == m_unions.end()) return;
  // Out of the map first, so a nested call for the same diagram finds nothing and the handle is
  // removed once. The local pointer keeps the union alive until RemoveSink has returned.
  std::unique_ptr<CDiagramSubscriptionUnion> subscription = std::move(found->second);
  m_unions.erase(found);
  if (m_pEngine) m_pEngine->RemoveSink(subscription->GetHandle());
}

BOOL CDiagramDataRequest::ReleaseAllSubscriptions() {
  QX_CHECK_THREAD(m_thread);
  while (!m_unions.empty()) EndSubscription(m_unions.begin()->first);
  return TRUE;
}

void CDiagramDataRequest::CloseFrame() {
  QX_CHECK_THREAD(m_thread);
  ReleaseAllSubscriptions();
  if (m_pEngine && m_handle) m_pEngine->RemoveSink(m_handle);
  // The zero makes a second call harmless; the destructor relies on this after an explicit
  // CloseFrame.
  m_handle = 0;
}

BOOL CDiagramDataRequest::Submit(IDiagram* diagram, StockUserInfo* stock, BOOL full, BOOL resetFirst) {
  QX_CHECK_THREAD(m_thread);
  auto found = m_unions.find(diagram);
  if (found == m_unions.end()) return FALSE;
  return found->second->Submit(stock, full, resetFirst);
}

// Unlike Submit, this leaves the diagram's initialised state alone. The collector stays the
// caller's to release.
BOOL CDiagramDataRequest::SubmitCollector(IDiagram* diagram, IRequestCollector* collector, BOOL resetFirst) {
  QX_CHECK_THREAD(m_thread);
  auto found = m_unions.find(diagram);
  if (found == m_unions.end() || !found->second->GetDiagram()) return FALSE;
  // Only collectors the holder made carry packets it can read.
  auto* own = dynamic_cast<CRequestCollector*>(collector);
  if (!own) return FALSE;
  SubmitRequests(own, m_pEngine, found->second->GetHandle(), resetFirst);
  return TRUE;
}

void CDiagramDataRequest::SubmitRequests(CRequestCollector* collector, IQXFVEngine* engine, intptr_t handle,
                                         BOOL resetFirst) {
  if (!engine || !collector) return;
  if (resetFirst) engine->SendRequest(handle, nullptr, 0, 0, FOLVANE_SEND_RESET);
  for (int i = 0; i < collector->GetCount(); ++i) {
    std::vector<uint8_t>& packet = collector->GetPacket(i);
    if (packet.empty()) {
      engine->SendRequest(handle, nullptr, 0, 0, FOLVANE_SEND_RESET);
      continue;
    }
    // The length is tested first, so the type is read only from a packet that has one. 0x0A13 and
    // 0x1A00 both mask to 0x0A00 and match; 0x0B13 gives 0x0B00 and does not.
    if (packet.size() >= kPushWordOffset + 2 && (ReadU16(packet.data()) & kClassMask) == kQuoteClass) {
      // Written into the collector's own copy, low byte first. Sending the same collector again
      // gives the same bytes.
      packet[kPushWordOffset] = 1;
      packet[kPushWordOffset + 1] = 0;
    }
    engine->SendRequest(handle, packet.data(), static_cast<int>(packet.size()), 0, FOLVANE_SEND_PACKET);
  }
}

BOOL CDiagramDataRequest::NeedInit(const FolvaneNotice* notice) {
  if (!notice) return FALSE;
  switch (notice->type) {
    case FOLVANE_NOTICE_ENGINE_INIT:
      QXLOG(LOG_LEVEL_DEBUG, "数据引擎初始化通知, 服务器类型%d", notice->serverType);
      return TRUE;
    case FOLVANE_NOTICE_RECONNECTED:
      // Only server types 2 and 6 count on a reconnect; for another type the diagrams stay
      // initialised.
      if (notice->serverType == 2) {
        QXLOG(LOG_LEVEL_DEBUG, "收到Level2数据引擎断线重连通知");
        return TRUE;
      }
      if (notice->serverType == 6) {
        QXLOG(LOG_LEVEL_DEBUG, "收到HK数据引擎断线重连通知");
        return TRUE;
      }
      return FALSE;
    case FOLVANE_NOTICE_FILE: {
      const std::string file = NoticeFileName(notice);
      QXLOG(LOG_LEVEL_DEBUG, "数据引擎文件下载完成，文件名%s", file.c_str());
      // The names must match exactly, in case and in length: "BlockCode.xml" and
      // "blockcode.xml.bak" give FALSE.
      return file == "stock_option_ref_0xd01.xml" || file == "stock_option_ref_0xd02.xml" ||
             file == "blockcode.xml";
    }
    default:
      return FALSE;
  }
}

void CDiagramDataRequest::ForEachDiagram(const std::function<void(IDiagram*)>& call) {
  if (!m_pFactory) return;
  std::vector<IDiagram*> diagrams;
  // This list is a copy, so a release during a call cannot break the loop over it.
  m_pFactory->ListDiagrams(&diagrams);
  // A diagram can release others while it handles its call: only diagrams
  // the factory still holds are called.
  for (IDiagram* diagram : diagrams) {
    if (m_pFactory->GetHoldCount(diagram) > 0) call(diagram);
  }
}

// The builder owns the parameter object and calls send while it exists, so diagrams can use the
// pointer only during OnDiagramMsg. Without a builder they get a null parameter.
void CDiagramDataRequest::SendDiagramMsg(int msgId, const ParamEntries& entries) {
  auto send = [&](void* param) {
    ForEachDiagram([&](IDiagram* diagram) { diagram->OnDiagramMsg(msgId, param); });
  };
  if (m_paramBuilder) {
    m_paramBuilder(entries, send);
  } else {
    send(nullptr);
  }
}

int CDiagramDataRequest::OnNotice(const FolvaneNotice* notice) {
  QX_CHECK_THREAD(m_thread);
  if (!notice) return 0;
  if (notice->type == FOLVANE_NOTICE_FILE) {
    SendDiagramMsg(DIAGRAM_MSG_FILE_DOWNLOADED, {{"file_name", NoticeFileName(notice)}});
    return 1;
  }
  // There is no return in this branch: NeedInit answers FALSE for this type, so the result is 0
  // although the message was sent.
  if (notice->type == FOLVANE_NOTICE_MARKET) {
    SendDiagramMsg(DIAGRAM_MSG_MARKET_NOTICE, {{"serer_type", std::to_string(notice->serverType)},
                                               {"market", std::to_string(NoticeMarket(notice))}});
  }
  if (!NeedInit(notice)) return 0;
  // Nothing is requested here. The cleared flag takes effect at each diagram's next Submit.
  ForEachDiagram([](IDiagram* diagram) { diagram->SetInitialized(FALSE); });
  return 1;
}

int CDiagramDataRequest::OnData(const void*, intptr_t, int) {
  QX_CHECK_THREAD(m_thread);
  return 0;
}
