#pragma once
// The host's trading core "Brandix.BrandixObj": its trade session (used by
// the network engine's heartbeats) and its traffic monitor. Only the
// operations the system calls are declared, in slot order; later subsystems
// add theirs.

#include <cstdint>

#include "libs/platform/types.h"

class CConnector;
class IAccountManager;

// The reference counting of an object the host hands out counted.
class IHostRefCounted {
 public:
  // Gives up one reference.
  virtual void Release() = 0;

 protected:
  ~IHostRefCounted() = default;
};

// The session of the host's trade connection.
class ITradeSession {
 public:
  // Waits for the answer to the last heartbeat (the argument is the host's
  // own measure of the wait); nonzero when it was answered.
  virtual BOOL WaitHeartbeat(int wait) = 0;
  // Sends a heartbeat over the trade connection of `connector`.
  virtual void SendHeartbeat(CConnector* connector) = 0;

 protected:
  ~ITradeSession() = default;
};

// What GetTradeSession hands out: the session and its counting, reached
// through virtual bases.
class ITradeSessionRef : public virtual IHostRefCounted, public virtual ITradeSession {
 protected:
  ~ITradeSessionRef() = default;
};

// Directions and channels of ITradeMonitor::Record.
constexpr int TRADE_MONITOR_SENT = 0;
constexpr int TRADE_MONITOR_RECEIVED = 1;
constexpr int TRADE_MONITOR_CHANNEL_TRADE = 0;
constexpr int TRADE_MONITOR_CHANNEL_MIDDLEWARE = 1;

// The host's monitor of the traffic of trade and middleware connections.
// Calls come from the connections' threads; the monitor makes them safe.
class ITradeMonitor {
 public:
  // One message sent or received. `data` is a copy of its bytes made with
  // malloc: the monitor takes it over and frees it with free(). `id` is the
  // middleware SDK's packet id or the trade library's connection handle.
  virtual void Record(char* data, int length, intptr_t id, int functionId, int direction, int channel) = 0;

 protected:
  ~ITradeMonitor() = default;
};

class IBrandixObj {
 public:
  // A counted reference to the trade session (the caller releases it), or NULL.
  virtual ITradeSessionRef* GetTradeSession() = 0;
  // The traffic monitor (borrowed), or NULL. Not pure, so that doubles
  // without a monitor need not answer it.
  virtual ITradeMonitor* GetMonitor() { return nullptr; }
  // The account manager (libs/interfaces/account_manager.h; borrowed), or NULL.
  // Not pure, like the monitor.
  virtual IAccountManager* GetAccountManager() { return nullptr; }

 protected:
  ~IBrandixObj() = default;
};
