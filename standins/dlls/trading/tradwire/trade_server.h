#pragma once
// A loopback trade gateway for the "Tradwire.dll" stand-in (trade_wire.h):
// it accepts or refuses each connection's hello, records the hellos, and
// hands each protocol message to a handler that answers it by default (the
// same message with header 4 set). A test may answer late, push, drop a
// session or break its framing through the sessions (frame_server.h).

#include <mutex>
#include <string>
#include <vector>

#include "standins/dlls/sdk/frame_server.h"
#include "standins/dlls/trading/tradwire/trade_wire.h"

namespace qx {

class TradeServer {
 public:
  // Called for each protocol message on the session's thread.
  using Handler = std::function<void(FrameSession& session, const std::string& message)>;

  // Header that marks an answer.
  static constexpr int kAnswerHeader = 4;

  TradeServer();
  bool Start(uint16_t port = 0) { return m_server.Start(port); }
  void Stop() { m_server.Stop(); }
  uint16_t port() const { return m_server.port(); }
  // Later hellos are refused with this reason (empty: accepted again).
  void SetRefusal(const std::string& reason);
  void SetHandler(Handler handler);
  std::vector<tradwire::Hello> Hellos();
  FrameServer& frames() { return m_server; }

  // Answers a message with itself and header 4 = 1 (bytes that are no
  // message come back unchanged).
  static void Answer(FrameSession& session, const std::string& message);
  static void Silent(FrameSession& session, const std::string& message);
  // Answers the session-token check (function 64001) as Answer does when
  // acceptCheck is set, else with function 64002; the speed test's probe
  // (function 60003) with units "onlinenums" and "maxnums" (none for an
  // empty text); everything else as Answer does.
  static Handler Services(bool acceptCheck, const std::string& online, const std::string& max);
  static bool Push(FrameSession& session, const std::string& message) {
    return session.Send(tradwire::kTwMessageTag, message);
  }

 private:
  void OnFrame(FrameSession& session, int32_t tag, const std::string& payload);

  FrameServer m_server;
  std::mutex m_lock;
  std::string m_strRefusal;               // guarded by m_lock
  Handler m_handler;                      // guarded by m_lock
  std::vector<tradwire::Hello> m_hellos;  // guarded by m_lock
};

}  // namespace qx
