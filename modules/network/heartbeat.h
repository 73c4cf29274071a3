#pragma once
// The heartbeat of one live connection: a thread that keeps the connection
// in use and finds out when it is gone. Quote connections exchange a
// heartbeat packet with their server, trade connections ask the host's
// trade session to beat, middleware connections only look at the
// connection state. An answered quote heartbeat is reported as connection
// event 5, a connection considered lost as event 2; the heartbeat never
// reconnects.
//
// Every wait runs on the platform's tick source. The thread holds a
// reference to its connector and shares its stop event with this object,
// so a thread that does not end within the stop wait is left to end on its
// own without touching freed memory.

#include <cstdint>
#include <memory>

#include "libs/interfaces/net_records.h"
#include "libs/platform/types.h"
#include "libs/platform/unique_handle.h"

class CConnector;

// Arguments of INetConfig::GetHeartbeatInterval.
constexpr int HEARTBEAT_KIND_QUOTE = 1;
constexpr int HEARTBEAT_KIND_TRADE = 1000;
constexpr int HEARTBEAT_KIND_MIDDLEWARE = 10000;
// The interval when the host gives none (or one below 1 ms).
constexpr int kDefaultHeartbeatIntervalMs = 30000;
// How long a quote heartbeat waits for its answer.
constexpr int kQuoteHeartbeatReplyWaitMs = 20000;
// The argument of ITradeSession::WaitHeartbeat.
constexpr int kTradeHeartbeatWait = 20;
// How long Stop waits for the thread.
constexpr DWORD kHeartbeatStopWaitMs = 1000;

// Sizes of the quote protocol's heartbeat packets: the short form while the
// connector holds no session value, then the session form.
constexpr int kShortHeartbeatSize = 4;
constexpr int kSessionHeartbeatSize = 24;

class CHeartBeat {
 public:
  CHeartBeat();
  // Stops the thread (Stop).
  ~CHeartBeat();
  CHeartBeat(const CHeartBeat&) = delete;
  CHeartBeat& operator=(const CHeartBeat&) = delete;

  // Starts the heartbeat of `connector` (the thread takes a reference of
  // its own), reporting to `notice`. False when the thread could not be
  // made; the record then has no thread.
  bool Start(CConnector* connector, PFN_NotifyCallback notice);
  // Asks the thread to end without waiting for it; its waits end at once,
  // and a heartbeat that fails because the connection is being closed is
  // not reported.
  void RequestStop();
  // RequestStop, then waits up to kHeartbeatStopWaitMs for the thread; one
  // still running is logged and left to end on its own.
  void Stop();
  // The thread's id (0 without a thread), for tests that drive the clock.
  DWORD ThreadId() const { return m_dwThreadId; }

 private:
  struct State;
  static unsigned HeartBeatThreadProc(void* param);

  std::shared_ptr<State> m_state;
  qx::UniqueHandle m_hThread;
  DWORD m_dwThreadId = 0;
};
