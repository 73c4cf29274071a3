#pragma once
// The stop and abort events of a connection manager, which its parts share.
// Both are manual-reset and never reset: the stop event is set when the
// shut-down begins, the abort event by IChannelManager::SetStopEvent and by
// the shut-down. Waits on behalf of a connect end on either.

#include "libs/platform/sync.h"
#include "libs/platform/unique_handle.h"

class CStopSignals {
 public:
  // Unnamed events: two hosts never share a shut-down.
  CStopSignals()
      : m_hStop(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        m_hAbort(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  CStopSignals(const CStopSignals&) = delete;
  CStopSignals& operator=(const CStopSignals&) = delete;

  HANDLE StopEvent() const { return m_hStop.Get(); }
  HANDLE AbortEvent() const { return m_hAbort.Get(); }
  void Abort() { SetEvent(m_hAbort.Get()); }
  // Sets the abort event, then the stop event.
  void BeginShutdown() {
    SetEvent(m_hAbort.Get());
    SetEvent(m_hStop.Get());
  }
  bool ShutdownStarted() const { return IsSet(m_hStop.Get()); }
  bool Stopped() const { return IsSet(m_hStop.Get()) || IsSet(m_hAbort.Get()); }

 private:
  static bool IsSet(HANDLE event) { return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

  qx::UniqueHandle m_hStop;
  qx::UniqueHandle m_hAbort;
};
