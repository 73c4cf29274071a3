/*
 * Runs the server side of the connection protocol: OnFrame settles a hello itself and passes
 * message frames to the current handler, which replies through Push. m_lock covers the refusal
 * text, the handler and the recorded hellos. It is released before OnFrame sends anything or runs
 * a handler, so a handler may itself call SetHandler or SetRefusal.
 */
#include "standins/dlls/trading/tradwire/trade_server.h"

#include "standins/dlls/trading/tradwire/proto_message.h"

namespace qx {

TradeServer::TradeServer() : m_handler(&TradeServer::Answer) {
  m_server.SetHandler([this](FrameSession& session, int32_t tag, const std::string& payload) {
    OnFrame(session, tag, payload);
  });
}

void TradeServer::SetRefusal(const std::string& reason) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_strRefusal = reason;
}

void TradeServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_handler = std::move(handler);
}

std::vector<tradwire::Hello> TradeServer::Hellos() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_hellos;
}

void TradeServer::Answer(FrameSession& session, const std::string& message) {
  tradwire::ProtoMessage parsed;
  if (!parsed.Parse(message.data(), message.size(), nullptr)) {
    Push(session, message);
    return;
  }
  parsed.SetHeader(kAnswerHeader, 1);
  Push(session, parsed.Compose());
}

void TradeServer::Silent(FrameSession&, const std::string&) {}

TradeServer::Handler TradeServer::Services(bool acceptCheck, const std::string& online,
                                           const std::string& max) {
  // Captures copies of the two texts, because the handler outlives this call's references.
  return [=](FrameSession& session, const std::string& message) {
    tradwire::ProtoMessage parsed;
    int function = -1;
    // Without header 0 there is no function to choose by, so Answer parses the bytes again and
    // settles both cases.
    if (!parsed.Parse(message.data(), message.size(), nullptr) || !parsed.GetHeader(0, &function)) {
      Answer(session, message);
      return;
    }
    if (function == 64001 && !acceptCheck) parsed.SetHeader(0, 64002);
    if (function == 60003) {
      if (!online.empty()) parsed.PushBack(3, "onlinenums", online);
      if (!max.empty()) parsed.PushBack(3, "maxnums", max);
    }
    parsed.SetHeader(kAnswerHeader, 1);
    Push(session, parsed.Compose());
  };
}

void TradeServer::OnFrame(FrameSession& session, int32_t tag, const std::string& payload) {
  if (tag == tradwire::kTwHelloTag) {
    tradwire::Hello hello;
    std::string refusal;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      refusal = m_strRefusal;
      // A payload that fails to decode is still recorded, as a default Hello, and its text
      // replaces any refusal set.
      if (!tradwire::DecodeHello(payload, hello)) refusal = "bad hello";
      m_hellos.push_back(hello);
    }
    if (refusal.empty()) {
      session.Send(tradwire::kTwAcceptTag, std::string());
    } else {
      session.Send(tradwire::kTwRefuseTag, refusal);
      session.Close();
    }
    return;
  }
  if (tag != tradwire::kTwMessageTag) return;
  Handler handler;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Copied so that SetHandler can swap the handler while this call runs on with the old one.
    handler = m_handler;
  }
  if (handler) handler(session, payload);
}

}  // namespace qx
