#pragma once
// The module's HTTP manager: the servers the host configures and the live
// messages with their executors. Callers reach it through the channel
// facade; it executes messages on the engine's HTTP thread.
//
// Ownership: the manager owns every executor it made (and through it the
// message) until the message's Release or the manager's destruction, which
// cancels requests still in flight without calling their sinks.
//
// A released message's executor is emptied and kept (with its message) for
// a later CreateMessage, up to a few: a sink mostly releases its message on
// the HTTP thread, and memory that one thread allocates and another frees
// makes both wait on the allocator's lock.

#include <memory>
#include <unordered_map>
#include <vector>

#include "libs/interfaces/http_message.h"
#include "libs/platform/sync.h"
#include "modules/network/http/http_engine.h"
#include "modules/network/http/http_message.h"

class CWinHttpRactivor;

// The server id that 0 or a negative id selects until the host names another.
constexpr int kDefaultHttpServerId = 100;

class CWinHttpManager {
 public:
  // The module's manager, made on first use and destroyed when the module
  // goes (before the HTTP thread stops).
  static CWinHttpManager& Instance();

  // `engine` drives the requests and must outlive the manager.
  explicit CWinHttpManager(qx::HttpEngine& engine = qx::HttpEngine::Instance());
  virtual ~CWinHttpManager();
  CWinHttpManager(const CWinHttpManager&) = delete;
  CWinHttpManager& operator=(const CWinHttpManager&) = delete;

  // Runs the message's executor with the type (HTTP_REQUEST_GET or
  // HTTP_REQUEST_POST). False for a message the manager does not know.
  virtual bool Execute(IHttpMessage* message, int type);
  // A new message for the request kind on the server: a server id of 1 or
  // more picks that server, 0 or less the default one; an unknown id gives
  // a message without a server.
  virtual IHttpMessage* CreateMessage(int requestKind, int serverId);

  // Reloads the servers from the host's network configuration. False when
  // the host has none.
  bool LoadServers();
  // Replaces the servers; messages keep the records they were made with.
  void SetServers(std::vector<HttpServerInfo> servers, int defaultServerId);
  int DefaultServerId();

  // Forgets the message and destroys its executor (and so the message).
  void ReleaseMessage(IHttpMessage* message);
  size_t MessageCount();

 private:
  std::shared_ptr<CHttpServerRecord> FindServer(int serverId);

  qx::HttpEngine& m_engine;
  qx::CriticalSection m_cs;
  std::vector<std::shared_ptr<CHttpServerRecord>> m_servers;  // guarded by m_cs
  int m_nDefaultServerId = kDefaultHttpServerId;              // guarded by m_cs
  // Live messages and their executors; guarded by m_cs.
  std::unordered_map<IHttpMessage*, std::unique_ptr<CWinHttpRactivor>> m_messages;
  // Executors of released messages, emptied, for the next CreateMessage;
  // guarded by m_cs.
  std::vector<std::unique_ptr<CWinHttpRactivor>> m_spare;
};
