/*
 * Greets or refuses each new session by the two stored texts, then answers its messages through a
 * handler: Echo from construction on, or what SetHandler put in its place. The texts may change
 * while sessions are being accepted, so setters and accept handler share m_lock.
 */
#include "standins/dlls/sdk/q9_server.h"

#include "standins/dlls/sdk/q9_connection.h"
#include "standins/dlls/sdk/q9_model.h"

namespace qx {

Q9Server::Q9Server() {
  m_server.SetHandler(&Q9Server::Echo);
  m_server.SetAcceptHandler([this](FrameSession& session) {
    std::string login, refusal;
    {
      // Both texts are copied under one lock and sent after it is released, so a slow send does
      // not hold up the setters.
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

Q9Server::Handler Q9Server::Services(int checkCode) {
  return [checkCode](FrameSession& session, int32_t packetId, const std::string& message) {
    auto* request = new q9::Message;
    request->AddRef();
    // Bytes that do not parse give -1, which falls to the echo below like other functions.
    const int function = request->Parse(message.data(), message.size()) ? request->GetItem(5)->GetInt(0) : -1;
    request->Release();
    if (function != 64001 && function != 200) {
      Echo(session, packetId, message);
      return;
    }
    auto* answer = new q9::Message;
    answer->AddRef();
    answer->PrepareRequest(1, function);
    if (function == 64001) answer->GetItem(7)->SetInt(checkCode);
    session.Send(packetId, answer->Serialize());
    answer->Release();
  };
}

}  // namespace qx
