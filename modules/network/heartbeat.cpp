#include "modules/network/heartbeat.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/quote_config.h"
#include "libs/interfaces/trade_core.h"
#include "libs/platform/thread.h"
#include "libs/platform/time.h"
#include "modules/network/connector.h"
#include "modules/network/module_pin.h"
#include "modules/network/quote_connector.h"
#include "modules/network/server_types.h"

namespace {

// The host objects of every heartbeat: bound when first found and kept; a
// missing one is looked for again at the next start and the next beat.
std::mutex g_hostObjectsLock;
std::atomic<INetConfig*> g_pNetConfig{nullptr};
std::atomic<IBrandixObj*> g_pBrandix{nullptr};

void BindHostObjects() {
  if (g_pNetConfig.load() && g_pBrandix.load()) return;
  std::lock_guard<std::mutex> lock(g_hostObjectsLock);
  if (!g_pNetConfig.load()) {
    if (auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig")) {
      g_pNetConfig.store(config->GetNetConfig());
    }
  }
  if (!g_pBrandix.load()) g_pBrandix.store(HostGetObjectAs<IBrandixObj>("Brandix.BrandixObj"));
}

DWORD IntervalMs(int kind) {
  BindHostObjects();
  INetConfig* config = g_pNetConfig.load();
  const int interval = config ? config->GetHeartbeatInterval(kind) : 0;
  // Never a wait of nothing between two beats.
  return static_cast<DWORD>(interval < 1 ? kDefaultHeartbeatIntervalMs : interval);
}

void PutU16(uint8_t* p, uint16_t v) {
  memcpy(p, &v, sizeof v);
}

void PutI32(uint8_t* p, int32_t v) {
  memcpy(p, &v, sizeof v);
}

}  // namespace

struct CHeartBeat::State {
  CConnector* connector = nullptr;  // a reference of the thread's own, until it ends
  PFN_NotifyCallback notice = nullptr;
  qx::UniqueHandle stopEvent;  // manual-reset: every wait after the stop sees it
  int serverType = 0;

  bool Stopping() const { return WaitForSingleObject(stopEvent.Get(), 0) == WAIT_OBJECT_0; }
  // Waits `ms` on the stop event; true when it was set.
  bool WaitStop(DWORD ms) const { return WaitForSingleObject(stopEvent.Get(), ms) != WAIT_TIMEOUT; }
  // Waits until one interval after the start of the beat, or a whole
  // interval when the beat took longer; true when the stop event was set.
  bool WaitNextBeat(uint64_t beatStart, DWORD interval) const {
    const uint64_t now = GetTickCount64();
    const uint64_t next = beatStart + interval;
    return WaitStop(next > now ? static_cast<DWORD>(next - now) : interval);
  }
  void Notify(int code) {
    if (!notice) return;
    ConnectNotify notify{connector, code, serverType};
    notice(&notify);
  }

  void Run();
  void RunHQ();
  void RunJY();
  void RunQ9();
};

CHeartBeat::CHeartBeat() = default;

CHeartBeat::~CHeartBeat() {
  Stop();
}

bool CHeartBeat::Start(CConnector* connector, PFN_NotifyCallback notice) {
  if (!connector || m_hThread) return false;
  BindHostObjects();
  auto state = std::make_shared<State>();
  state->stopEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!state->stopEvent) return false;
  state->connector = connector;
  state->notice = notice;
  state->serverType = connector->GetServerType();
  connector->AddRef();
  auto* param = new std::shared_ptr<State>(state);
  unsigned id = 0;
  const uintptr_t thread = _beginthreadex(nullptr, 0, &HeartBeatThreadProc, param, CREATE_SUSPENDED, &id);
  if (!thread) {
    delete param;
    connector->Release();
    return false;
  }
  m_state = std::move(state);
  m_hThread.Reset(reinterpret_cast<HANDLE>(thread));
  m_dwThreadId = id;
  ResumeThread(m_hThread.Get());
  return true;
}

void CHeartBeat::RequestStop() {
  if (m_state) SetEvent(m_state->stopEvent.Get());
}

void CHeartBeat::Stop() {
  RequestStop();
  qx::UniqueHandle thread = std::move(m_hThread);
  if (thread && GetThreadId(thread.Get()) != GetCurrentThreadId() &&
      WaitForSingleObject(thread.Get(), kHeartbeatStopWaitMs) != WAIT_OBJECT_0) {
    // A host call that does not return: the thread keeps its connector and
    // its state, and leaves when the call does.
    QXLOG(LOG_LEVEL_ERROR, "心跳线程%u毫秒内未退出，不再等待！Type=%d", kHeartbeatStopWaitMs,
          m_state ? m_state->serverType : 0);
    PinModule();
  }
  m_state.reset();
  m_dwThreadId = 0;
}

unsigned CHeartBeat::HeartBeatThreadProc(void* param) {
  std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(param));
  State& state = **holder;
  {
    QX_FUNC_TRACE("ServerType:%d", state.serverType);
    state.Run();
  }
  state.connector->Release();
  return 0;
}

void CHeartBeat::State::Run() {
  if (serverType >= SERVER_TYPE_MIDDLEWARE_FIRST) {
    RunQ9();
  } else if (serverType == SERVER_TYPE_MAIN_QUOTE_A || serverType == SERVER_TYPE_TRADE_A ||
             serverType == SERVER_TYPE_TRADE_B || serverType >= SERVER_TYPE_TRADE_FIRST) {
    RunJY();
  } else {
    RunHQ();
  }
}

void CHeartBeat::State::RunHQ() {
  const DWORD interval = IntervalMs(HEARTBEAT_KIND_QUOTE);
  if (WaitStop(interval)) return;
  // Read from the connector until it holds one, then kept.
  int session = 0;
  for (;;) {
    if (session == 0) session = connector->GetSessionValue();
    uint8_t packet[kSessionHeartbeatSize] = {};
    int size;
    if (session == 0) {
      PutU16(packet, QUOTE_PACKET_SHORT_HEARTBEAT);
      packet[2] = 0xFE;
      size = kShortHeartbeatSize;
    } else {
      PutU16(packet, QUOTE_PACKET_SESSION);
      PutI32(packet + 4, connector->GetNextRequestId());
      PutU16(packet + 16, 4);
      PutI32(packet + 20, session);
      size = kSessionHeartbeatSize;
    }
    const uint64_t start = GetTickCount64();
    void* reply = nullptr;
    int replyLength = 0;
    // A closed connection fails the beat at once: nothing is queued on it.
    const int result = connector->IsConnected() ? connector->SendRcv(packet, size, kQuoteHeartbeatReplyWaitMs,
                                                                     &reply, &replyLength)
                                                : -1;
    if (result != -1) connector->FreeBuffer(reply);
    // A wait ended by the connection's closing at the stop is no failure.
    if (Stopping()) return;
    if (result == -1) {
      QXLOG(LOG_LEVEL_INFO, "收心跳包超时！Type=%d", serverType);
      connector->CloseConn();
      Notify(CONNECT_EVENT_LOST);
    } else {
      Notify(CONNECT_EVENT_HEARTBEAT);
    }
    if (WaitNextBeat(start, interval)) return;
  }
}

void CHeartBeat::State::RunJY() {
  const DWORD interval = IntervalMs(HEARTBEAT_KIND_TRADE);
  if (WaitStop(interval)) return;
  for (;;) {
    QXLOG(LOG_LEVEL_DEBUG, "发送交易心跳包！Type=%d", serverType);
    BindHostObjects();
    IBrandixObj* brandix = g_pBrandix.load();
    ITradeSessionRef* session = brandix ? brandix->GetTradeSession() : nullptr;
    uint64_t start = GetTickCount64();
    // Without the host's trade session no beat can be sent, and the
    // connection is not judged.
    if (session) {
      session->SendHeartbeat(connector);
      start = GetTickCount64();
      const BOOL answered = session->WaitHeartbeat(kTradeHeartbeatWait);
      if (Stopping()) {
        session->Release();
        return;
      }
      if (!answered) {
        QXLOG(LOG_LEVEL_DEBUG, "收交易心跳包超时！Type=%d", serverType);
        connector->CloseConn();
        Notify(CONNECT_EVENT_LOST);
        if (serverType >= SERVER_TYPE_TRADE_FIRST) {
          session->Release();
          return;
        }
      }
      session->Release();
    }
    if (WaitNextBeat(start, interval)) return;
  }
}

void CHeartBeat::State::RunQ9() {
  const DWORD interval = IntervalMs(HEARTBEAT_KIND_MIDDLEWARE);
  for (;;) {
    if (WaitStop(interval)) return;
    QXLOG(LOG_LEVEL_DEBUG, "检查Q9心跳包！Type=%d", serverType);
    if (!connector->IsConnected()) Notify(CONNECT_EVENT_LOST);
  }
}
