#pragma once
// A loopback server of the middleware SDK stand-in (q9_connection.h): greets
// each session with its login text (or refuses it), then hands each message
// to a handler that echoes it under its packet id by default. A test may
// answer late, push, drop a session or break its framing through the
// sessions (frame_server.h).

#include <string>

#include "standins/dlls/sdk/frame_server.h"

namespace qx {

class Q9Server {
 public:
  // Called for each message (packet id and bytes) on the session's thread.
  using Handler = FrameServer::Handler;

  Q9Server();
  bool Start(uint16_t port = 0) { return m_server.Start(port); }
  void Stop() { m_server.Stop(); }
  uint16_t port() const { return m_server.port(); }
  // The login text of later sessions.
  void SetLoginText(const std::string& text);
  // Later sessions are refused with this reason (empty: greeted again).
  void SetRefusal(const std::string& reason);
  void SetHandler(Handler handler) { m_server.SetHandler(std::move(handler)); }
  FrameServer& frames() { return m_server; }

  // Answers a message with its own bytes under its packet id.
  static void Echo(FrameSession& session, int32_t packetId, const std::string& message);
  // Never answers.
  static void Silent(FrameSession& session, int32_t packetId, const std::string& message);
  // Answers the session-token check (function 64001) with checkCode in
  // field 7 and the speed test's probe (function 200) with a message of the
  // same function; echoes everything else.
  static Handler Services(int checkCode);
  // A push: a message under packet id 0.
  static bool Push(FrameSession& session, const std::string& message) { return session.Send(0, message); }

 private:
  FrameServer m_server;
  std::mutex m_lock;
  std::string m_strLogin = "q9 stand-in server";  // guarded by m_lock
  std::string m_strRefusal;                       // guarded by m_lock
};

}  // namespace qx
