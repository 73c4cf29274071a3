#pragma once
// The host's trading core "Brandix.BrandixObj" and its trade session, as far
// as the network engine's heartbeats use them. Only the operations the
// system calls are declared, in slot order; later subsystems add theirs.

#include "platform/types.h"

class CConnector;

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

class IBrandixObj {
 public:
  // A counted reference to the trade session (the caller releases it), or NULL.
  virtual ITradeSessionRef* GetTradeSession() = 0;

 protected:
  ~IBrandixObj() = default;
};
