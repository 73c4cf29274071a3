/*
 * Gives browser tests a parent window, a recording main window and a manager running on a fake
 * engine. SetUp registers the host objects before handing the manager its engine; a test then
 * calls StartManager and OpenBrowser. Commands and parent messages are copied into lists under a
 * lock, and tests read them back as snapshots.
 */
#include "modules/browser/tests/browser_fixture.h"

#include "libs/platform/message.h"
#include "libs/platform/window.h"
#include "standins/host/host.h"

namespace qx::test {

int RecordingMainWnd::ExecuteCommand(const char* module, const char* function, const char* text) {
  HostCommand c{module ? module : "", function ? function : "", text ? text : ""};
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_commands.push_back(c);
  }
  // Runs after the lock is released, so the callback may call Commands() or Clear() without
  // deadlocking.
  if (onCommand) onCommand(c);
  return 1;
}

std::vector<HostCommand> RecordingMainWnd::Commands() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_commands;
}

void RecordingMainWnd::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_commands.clear();
}

BrowserTest* BrowserTest::s_current = nullptr;

LRESULT CALLBACK BrowserTest::ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  BrowserTest* self = s_current;
  if (self && (message == WM_PLEXOR_TRADE_TICKET || message == WM_PLEXOR_ALONE_QUERY ||
               message == WM_PLEXOR_SUIT_NOTICE)) {
    ParentMessage m{message, wParam, lParam, "", ""};
    // Only these two messages carry text pointers; a trade ticket keeps both texts empty.
    if (message == WM_PLEXOR_ALONE_QUERY) m.lText = reinterpret_cast<const char*>(lParam);
    if (message == WM_PLEXOR_SUIT_NOTICE) {
      m.wText = reinterpret_cast<const char*>(wParam);
      m.lText = reinterpret_cast<const char*>(lParam);
    }
    {
      std::lock_guard<std::mutex> lock(self->m_lock);
      self->m_parentMessages.push_back(m);
    }
    // The handler's result goes back to the sender as the message result, 0 when no handler is
    // set.
    return self->m_parentAnswer ? self->m_parentAnswer(m) : 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

void BrowserTest::SetUp() {
  s_current = this;
  WNDCLASSA wc{};
  wc.lpfnWndProc = ParentProc;
  wc.lpszClassName = "BrowserTestParent";
  // Fails harmlessly from the second test in a process on: the class is still registered with the
  // same procedure.
  RegisterClassA(&wc);
  m_parent = CreateWindowExA(0, "BrowserTestParent", "parent", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr,
                             nullptr, nullptr, nullptr);
  ASSERT_NE(m_parent, nullptr);
  m_quoteConfig.system = &m_system;
  qx::Host::Instance().RegisterObject("IMainWnd", static_cast<IMainWnd*>(&m_mainWnd));
  qx::Host::Instance().RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&m_quoteConfig));
  m_manager.SetEngine(&m_engine);
  m_manager.SetCommandLine({"qxhost"});
}

void BrowserTest::TearDown() {
  // Counts down so that removing a browser does not shift the indexes still to be visited.
  for (int i = m_manager.GetBrowserCount() - 1; i >= 0; --i) {
    m_manager.DestroyBrowser(m_manager.GetBrowserByIndex(i));
  }
  m_manager.Uninitialize();
  m_engine.Shutdown();
  Pump();
  if (m_parent) DestroyWindow(m_parent);
  qx::Host::Instance().UnregisterObject("IMainWnd");
  qx::Host::Instance().UnregisterObject("Cantrel.QuoteConfig");
  s_current = nullptr;
}

bool BrowserTest::StartManager(bool aloneTrade) {
  return m_manager.Initialize(nullptr, aloneTrade);
}

CCef3Browser* BrowserTest::OpenBrowser(const char* name, const std::string& url) {
  IPlexor* browser = nullptr;
  m_manager.CreateBrowser(&browser, name);
  if (!browser) return nullptr;
  if (!browser->Create(m_parent, RECT{10, 20, 410, 320}, url.empty() ? nullptr : url.c_str())) return nullptr;
  // The second flush follows Pump to cover work that the dispatched messages hand to the engine.
  m_engine.Flush();
  Pump();
  m_engine.Flush();
  return static_cast<CCef3Browser*>(browser);
}

void BrowserTest::Pump() {
  // Returns once the queue is empty, and serves only windows of the calling thread.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

std::vector<ParentMessage> BrowserTest::ParentMessages() {
  // Must come before the lock: ParentProc takes m_lock on this same thread while messages are
  // dispatched.
  Pump();
  std::lock_guard<std::mutex> lock(m_lock);
  return m_parentMessages;
}

qx::FakeBrowserPtr BrowserTest::EngineBrowser() {
  auto all = m_engine.Browsers();
  return all.empty() ? nullptr : all.back();
}

}  // namespace qx::test
