/*
 * Hands out messages bound to a configured server and keeps each one's executor in a map keyed by
 * the message pointer. CreateMessage takes a spare or new executor and registers it, Execute looks
 * it up and runs it, and ReleaseMessage removes it and returns it to the spares. One lock guards
 * the map, spares and servers, but is never held while an executor runs, is emptied or is
 * destroyed.
 */
#include "modules/network/http/win_http_manager.h"

#include "libs/common/host_lookup.h"
#include "libs/interfaces/quote_config.h"
#include "modules/network/http/win_http_ractivor.h"

namespace {

// Emptied executors kept for new messages.
constexpr size_t kSpareExecutors = 32;

}  // namespace

CWinHttpManager& CWinHttpManager::Instance() {
  // The engine is made first (as the default argument), so it outlives the manager.
  static CWinHttpManager manager;
  return manager;
}

CWinHttpManager::CWinHttpManager(qx::HttpEngine& engine) : m_engine(engine) {}

CWinHttpManager::~CWinHttpManager() {
  std::unordered_map<IHttpMessage*, std::unique_ptr<CWinHttpRactivor>> messages;
  std::vector<std::unique_ptr<CWinHttpRactivor>> spare;
  {
    // Once the map is swapped out, a release from a running sink finds no entry and returns.
    qx::CsLock lock(m_cs);
    messages.swap(m_messages);
    spare.swap(m_spare);
    m_servers.clear();
  }
  // Destroyed outside the lock: each waits for the HTTP thread to let go.
  messages.clear();
}

bool CWinHttpManager::Execute(IHttpMessage* message, int type) {
  CWinHttpRactivor* executor = nullptr;
  {
    qx::CsLock lock(m_cs);
    auto it = m_messages.find(message);
    if (it == m_messages.end()) return false;
    executor = it->second.get();
  }
  // Runs without the lock, since a request without a sink blocks here while other messages need
  // the manager. The pointer stays valid only as long as nobody releases the message meanwhile.
  return executor->Execute(type);
}

IHttpMessage* CWinHttpManager::CreateMessage(int requestKind, int serverId) {
  std::unique_ptr<CWinHttpRactivor> executor;
  {
    qx::CsLock lock(m_cs);
    if (!m_spare.empty()) {
      executor = std::move(m_spare.back());
      m_spare.pop_back();
    }
  }
  if (!executor) executor = std::make_unique<CWinHttpRactivor>(this, m_engine);
  // A new executor has no message until Open creates it.
  executor->Open();
  CHttpMessage* message = executor->Message();
  const std::shared_ptr<CHttpServerRecord> server = FindServer(serverId);
  message->ApplyServer(server, true);
  // Read after ApplyServer, so that the timeout reflects the chosen server.
  executor->SetTimeout(message->ServerTimeout());
  message->SetRequestKind(requestKind);
  qx::CsLock lock(m_cs);
  m_messages.emplace(message, std::move(executor));
  return message;
}

bool CWinHttpManager::LoadServers() {
  auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig");
  INetConfig* net = config ? config->GetNetConfig() : nullptr;
  if (!net) return false;
  std::vector<HttpServerInfo> servers;
  // Passed in as the current id, so a configuration that names no default leaves it unchanged.
  int defaultServerId = DefaultServerId();
  net->GetHttpServers(servers, defaultServerId);
  SetServers(std::move(servers), defaultServerId);
  return true;
}

void CWinHttpManager::SetServers(std::vector<HttpServerInfo> servers, int defaultServerId) {
  std::vector<std::shared_ptr<CHttpServerRecord>> records;
  records.reserve(servers.size());
  for (HttpServerInfo& info : servers)
    records.push_back(std::make_shared<CHttpServerRecord>(std::move(info)));
  // Declared after records, so the lock is released before the replaced records are dropped.
  qx::CsLock lock(m_cs);
  m_servers.swap(records);
  m_nDefaultServerId = defaultServerId;
}

int CWinHttpManager::DefaultServerId() {
  qx::CsLock lock(m_cs);
  return m_nDefaultServerId;
}

void CWinHttpManager::ReleaseMessage(IHttpMessage* message) {
  std::unique_ptr<CWinHttpRactivor> executor;
  {
    qx::CsLock lock(m_cs);
    // Taking the entry out makes a repeated release do nothing, until the same message object is
    // handed out again.
    auto it = m_messages.find(message);
    if (it == m_messages.end()) return;
    executor = std::move(it->second);
    m_messages.erase(it);
  }
  // Outside the lock: a completion running on the HTTP thread may need it.
  executor->PrepareForReuse();
  {
    qx::CsLock lock(m_cs);
    if (m_spare.size() < kSpareExecutors) {
      m_spare.push_back(std::move(executor));
      return;
    }
  }
  // Reached when 32 spares are already kept; the executor is destroyed after the lock is released.
  executor.reset();
}

size_t CWinHttpManager::MessageCount() {
  qx::CsLock lock(m_cs);
  return m_messages.size();
}

std::shared_ptr<CHttpServerRecord> CWinHttpManager::FindServer(int serverId) {
  qx::CsLock lock(m_cs);
  // With default 100, ids 0 and -1 look up 100, while an unknown id 7 yields null and does not
  // fall back. If ids repeat, the first record wins.
  const int id = serverId >= 1 ? serverId : m_nDefaultServerId;
  for (const auto& record : m_servers) {
    if (record->m_info.nId == id) return record;
  }
  return nullptr;
}
