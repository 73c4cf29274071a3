/*
 * Greets each accepted session with the login text, or sends the refusal and closes it when one is
 * set. Packets are then echoed under their own id unless another handler replaces Echo.
 */
#include "standins/sdk/q9_server.h"

#include "standins/sdk/q9_connection.h"

namespace qx {

Q9Server::Q9Server() {
  m_server.SetHandler(&Q9Server::Echo);
  m_server.SetAcceptHandler([this](FrameSession& session) {
    std::string login, refusal;
    {
      // Both texts are copied under the lock, so sending never holds up the setters.
      std::lock_guard<std::mutex> guard(m_lock);
      login = m_strLogin;
      refusal = m_strRefusal;
    }
    if (refusal.empty()) {
      session.Send(q9::kQ9HelloTag, login);
    } else {
      session.Send(q9::kQ9RefuseTag, refusal);
      session.Close();
    }
  });
}

void Q9Server::SetLoginText(const std::string& text) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_strLogin = text;
}

void Q9Server::SetRefusal(const std::string& reason) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_strRefusal = reason;
}

void Q9Server::Echo(FrameSession& session, int32_t packetId, const std::string& message) {
  session.Send(packetId, message);
}

void Q9Server::Silent(FrameSession&, int32_t, const std::string&) {}

}  // namespace qx
