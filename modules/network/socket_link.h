#pragma once
// A connector's link to its peer: the socket, the proxy settings in use,
// and the IPv4 connect with its time-out.
//
// Close shuts the socket down and keeps it as retired until no thread can
// still use it (CloseRetired), so that its number is never reused under a
// running thread. The socket lock guards everything here; a caller may hold
// the send lock when it takes it, and nothing else is taken under it.

#include <vector>

#include "libs/interfaces/net_records.h"
#include "libs/platform/sync.h"

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;

// The real-time slice in which a connect in progress waits between looks at
// the tick source, which measures its time-out.
constexpr int kConnectWaitSliceMs = 50;

class CSocketLink {
 public:
  // How an IPv4 connect ended.
  enum ConnectResult {
    LINK_CONNECTED,
    LINK_FAILED,           // the address or the peer failed: the connector reports it
    LINK_FAILED_SILENTLY,  // no socket could be made or set up
  };

  CSocketLink() = default;
  // Closes the socket and the retired ones: no thread uses them any more.
  ~CSocketLink();
  CSocketLink(const CSocketLink&) = delete;
  CSocketLink& operator=(const CSocketLink&) = delete;

  SOCKET Current();
  bool IsOpen();
  // Takes a connected socket over and turns off the coalescing of small
  // writes (TCP_NODELAY); false (and the socket closed) when one is open
  // already.
  bool Attach(SOCKET s);
  // Shuts the open socket down and retires it.
  void Close();
  // Shuts the open socket down without retiring it, which wakes threads
  // blocked on it.
  void Wake();
  // Acknowledges what came at once and keeps doing so for a while (the
  // delayed acknowledgement is turned off until the system turns it back on):
  // a peer or proxy that holds back small writes until the last one is
  // acknowledged then never waits for the delay.
  void AckPromptly();
  // Closes the retired sockets; only once no thread can still use them.
  void CloseRetired();

  // The proxy settings in use; NULL: direct.
  void SetProxy(const ProxyInfo* proxy);
  bool GetProxy(ProxyInfo& out);

  // Connects an IPv4 TCP socket to host (dotted or a name) and port, and
  // attaches it. A connect in progress waits whole seconds of timeoutMs
  // (the remainder is dropped), measured on the tick source.
  ConnectResult ConnectIPv4(const char* host, int port, int timeoutMs);

 private:
  qx::CriticalSection m_csSocket;
  SOCKET m_socket = INVALID_SOCKET;      // (socket lock)
  std::vector<SOCKET> m_retiredSockets;  // (socket lock)
  ProxyInfo m_proxy{};                   // the connector's own copy (socket lock)
  bool m_bHasProxy = false;              // (socket lock)
};
