#pragma once
// The module's registry of page-query handlers: each live handler under a
// small integer id (1, 2, ...; never reused while the module is loaded), and
// the browsers' answer ports. Answers name a handler by id or by port and are
// looked up here under the lock; an id or port that is not registered (a
// forged one, or one whose browser closed) is refused.

#include <atomic>
#include <map>
#include <memory>
#include <set>

#include "libs/interfaces/cef_manager.h"
#include "libs/platform/sync.h"

class CCef3MessageHandler;

namespace qx {

class CHandlerRegistry {
 public:
  static CHandlerRegistry& Instance();

  int Add(const std::shared_ptr<CCef3MessageHandler>& handler);
  void Remove(int id);
  std::shared_ptr<CCef3MessageHandler> Find(int id);

  // Ports are ICefMessageHandler objects whose answers go to a handler id
  // they report through `portId`.
  void AddPort(ICefMessageHandler* port);
  void RemovePort(ICefMessageHandler* port);
  // The handler a caller's argument names: a registered port (never
  // dereferenced unless registered), else the value taken as an id.
  std::shared_ptr<CCef3MessageHandler> Resolve(ICefMessageHandler* handler);

  size_t Count();

 private:
  CriticalSection m_lock;
  std::map<int, std::shared_ptr<CCef3MessageHandler>> m_handlers;  // guarded by m_lock
  std::set<ICefMessageHandler*> m_ports;                           // guarded by m_lock
  int m_nextId = 1;                                                // guarded by m_lock
};

// An answer port: an ICefMessageHandler for one browser's current handler id.
class CMessageHandlerPort : public ICefMessageHandler {
 public:
  CMessageHandlerPort();
  ~CMessageHandlerPort();
  CMessageHandlerPort(const CMessageHandlerPort&) = delete;
  CMessageHandlerPort& operator=(const CMessageHandlerPort&) = delete;

  void SetHandlerId(int id);
  int GetHandlerId() const;
  bool HandleMessageSuccess(const char* data, const char* name) override;
  bool HandleMessageFailure(const char* data, const char* name) override;

 private:
  std::atomic<int> m_handlerId{0};
};

}  // namespace qx
