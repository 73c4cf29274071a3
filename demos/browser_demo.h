#pragma once
// The browser scenario of the stand-in host, run when "config/qxhost.ini"
// has [BrowserDemo] Enabled=1. First thing after the host objects exist,
// the host loads "cef/Plexor.dll" as a plug-in and calls Initialize_Export.
// Later it serves a page from a loopback server, opens it in the named
// browser "demo" inside a window of its own, answers the page's notice
// query from that window, and once the engine's picture of the page shows
// the answer writes a PNG snapshot of the window ([BrowserDemo] Snapshot=,
// under the installation folder).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/types.h"

namespace qx {

class Host;

// A window's pixels as it draws now (0xRRGGBB), row by row.
struct WindowPicture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;
  bool Has(uint32_t colour) const;
  // Whether text of colour `text` is drawn on `background`: a pixel of it
  // a few pixels right of the background on its row. (A page may show its
  // background a frame before its text.)
  bool HasTextOn(uint32_t background, uint32_t text) const;
};

// Handles the UI thread's messages until `shows` holds for the picture of
// `window`, or `bound` milliseconds pass (false). The picture is checked at
// once and then each time the browser engine brings one of its views a new
// picture of its page (the view's paint), so no fixed delay is spent.
bool WaitForEnginePicture(Host& host, HWND window, const std::function<bool(const WindowPicture&)>& shows,
                          DWORD bound);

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
