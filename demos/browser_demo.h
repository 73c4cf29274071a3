#pragma once
// The browser scenario of the stand-in host, run when "config/qxhost.ini"
// has [BrowserDemo] Enabled=1. First thing after the host objects exist,
// the host loads "cef/Plexor.dll" as a plug-in and calls Initialize_Export.
// Later it serves a page from a loopback server, opens it in the named
// browser "demo" inside a window of its own, answers the page's notice
// query from that window, and once the page shows the answer writes a PNG
// snapshot of the window ([BrowserDemo] Snapshot=, under the installation
// folder).

#include <memory>
#include <string>

namespace qx {

class Host;

class BrowserDemo {
 public:
  BrowserDemo();
  ~BrowserDemo();
  BrowserDemo(const BrowserDemo&) = delete;
  BrowserDemo& operator=(const BrowserDemo&) = delete;

  // Loads the browser host and starts its engine (a failure is printed and
  // the scenario left out).
  void Initialize(Host& host, const std::string& iniPath);
  // Opens the page. True when the scenario runs: it ends the UI loop itself.
  bool Start();
  // After the UI loop: closes the browser and stops the engine.
  void Finish();
  bool Succeeded() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace qx
