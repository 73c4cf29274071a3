#pragma once
// The network scenario of the stand-in host, run when "config/qxhost.ini"
// has [NetworkDemo] Enabled=1: through the service object "ChannelManager"
// of "Corvel.dll" the host hands over a site table whose current site
// refuses and whose next site is an in-process quote-server stand-in,
// connects synchronously (falling over to the stand-in), hears the
// connection events on the check thread, makes one request over a
// middleware connection (the host's "q9sdk.dll") and one over a trade
// connection (its "Tradwire.dll"), each to an in-process server; logs in at
// the trade gateway (the token goes to the host's "Login.LoginHelperObj"),
// then, with the session-token check on, opens a trade connection that
// passes it and whose heartbeats the host's trade session ("Brandix.
// BrandixObj") has answered, and sees one with a forged token refused;
// finally it connects asynchronously with the result reported on the UI
// thread while the UI loop runs.

#include <memory>
#include <string>

namespace qx {

class Host;

class NetworkDemo {
 public:
  NetworkDemo();
  ~NetworkDemo();
  NetworkDemo(const NetworkDemo&) = delete;
  NetworkDemo& operator=(const NetworkDemo&) = delete;

  // Before the UI loop. True when the scenario waits for its asynchronous
  // result: it then ends the UI loop itself (PostQuitMessage).
  bool Start(Host& host, const std::string& iniPath);
  // After the UI loop, before the frame closes.
  void Finish();
  // False when the scenario ran and something did not happen as it should.
  bool Succeeded() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qx
