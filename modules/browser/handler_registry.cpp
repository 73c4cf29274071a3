/*
 * Maps integer ids to live page-query handlers and turns the handler argument of an answer back
 * into one of them. A port registers its own address while it exists and forwards answers to
 * whichever handler its current id names. Lookups copy a shared_ptr under the lock, so the handler
 * stays alive while it is called after the lock is released.
 */
#include "modules/browser/handler_registry.h"

#include "modules/browser/cef3_message_handler.h"

namespace qx {

CHandlerRegistry& CHandlerRegistry::Instance() {
  static CHandlerRegistry registry;
  return registry;
}

int CHandlerRegistry::Add(const std::shared_ptr<CCef3MessageHandler>& handler) {
  CsLock lock(m_lock);
  const int id = m_nextId++;
  m_handlers[id] = handler;
  return id;
}

void CHandlerRegistry::Remove(int id) {
  // Declared before the lock and so destroyed after it: if this was the last reference, the
  // handler's destructor runs with the lock released.
  std::shared_ptr<CCef3MessageHandler> gone;
  CsLock lock(m_lock);
  auto it = m_handlers.find(id);
  if (it == m_handlers.end()) return;
  gone = std::move(it->second);
  m_handlers.erase(it);
}

std::shared_ptr<CCef3MessageHandler> CHandlerRegistry::Find(int id) {
  CsLock lock(m_lock);
  auto it = m_handlers.find(id);
  return it == m_handlers.end() ? nullptr : it->second;
}

void CHandlerRegistry::AddPort(ICefMessageHandler* port) {
  CsLock lock(m_lock);
  m_ports.insert(port);
}

void CHandlerRegistry::RemovePort(ICefMessageHandler* port) {
  CsLock lock(m_lock);
  m_ports.erase(port);
}

std::shared_ptr<CCef3MessageHandler> CHandlerRegistry::Resolve(ICefMessageHandler* handler) {
  if (!handler) return nullptr;
  CsLock lock(m_lock);
  int id = 0;
  if (m_ports.count(handler)) {
    // The cast relies on every registered port being a CMessageHandlerPort.
    id = static_cast<CMessageHandlerPort*>(handler)->GetHandlerId();
  } else {
    const intptr_t value = reinterpret_cast<intptr_t>(handler);
    // Checked before narrowing: 3 becomes id 3, while 4294967297 in a 64-bit build is refused
    // instead of being cut down to id 1.
    if (value <= 0 || value > INT32_MAX) return nullptr;
    id = static_cast<int>(value);
  }
  auto it = m_handlers.find(id);
  return it == m_handlers.end() ? nullptr : it->second;
}

size_t CHandlerRegistry::Count() {
  CsLock lock(m_lock);
  return m_handlers.size();
}

CMessageHandlerPort::CMessageHandlerPort() {
  CHandlerRegistry::Instance().AddPort(this);
}

CMessageHandlerPort::~CMessageHandlerPort() {
  CHandlerRegistry::Instance().RemovePort(this);
}

void CMessageHandlerPort::SetHandlerId(int id) {
  m_handlerId.store(id);
}

int CMessageHandlerPort::GetHandlerId() const {
  return m_handlerId.load();
}

bool CMessageHandlerPort::HandleMessageSuccess(const char* data, const char* name) {
  // Ids start at 1, so a port still holding 0 finds no handler and returns false.
  std::shared_ptr<CCef3MessageHandler> handler = CHandlerRegistry::Instance().Find(GetHandlerId());
  return handler && handler->HandleMessageSuccess(data, name);
}

bool CMessageHandlerPort::HandleMessageFailure(const char* data, const char* name) {
  std::shared_ptr<CCef3MessageHandler> handler = CHandlerRegistry::Instance().Find(GetHandlerId());
  return handler && handler->HandleMessageFailure(data, name);
}

}  // namespace qx
