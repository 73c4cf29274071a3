/*
 * Moves whole messages from callers to the library behind the connector. QueueMessage first offers
 * a message to SendWithoutWaiting on the caller's thread; what is not taken stays queued for
 * SendProc, which fetches it with TakeMessage and passes it to SendOne. Both paths share
 * m_bSendOver: once either reports a final failure, the direct path takes nothing more and the
 * send loop ends, until ResetState clears the flag. SendRcv joins the queueing to a wait for the
 * reply with the same key.
 */
#include "modules/network/message_connector.h"

#include <cstdlib>
#include <cstring>

#include "libs/common/config_text_table.h"
#include "libs/common/host_lookup.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/platform/message.h"
#include "libs/platform/thread.h"
#include "libs/platform/time.h"
#include "modules/network/corvel_app.h"

namespace {

// The host's text of a connector event, or 0 for codes that keep the text.
int EventTextId(int code) {
  switch (code) {
    case 0:
      return 10112;
    case CONNECTOR_EVENT_CONNECT_FAILED:
      return 10113;
    case CONNECTOR_EVENT_CONNECTION_LOST:
      return 10114;
    case CONNECTOR_EVENT_PROXY_REFUSED:
      return 10115;
    case CONNECTOR_EVENT_THREAD_START_FAILED:
      return 10116;
    case CONNECTOR_EVENT_THREAD_RUNNING:
      return 10117;
    case CONNECTOR_EVENT_NOT_CONNECTED:
      return 10118;
    case CONNECTOR_EVENT_TIMEOUT:
      return 10119;
    default:
      return 0;
  }
}

HWND HostMainWindow() {
  auto* mainWnd = HostGetObjectAs<IMainWnd>("IMainWnd");
  return mainWnd ? mainWnd->GetMainHwnd() : nullptr;
}

}  // namespace

CMessageConnector::CMessageConnector(PFN_NotifyCallback noticeCallback) : CConnector(noticeCallback) {}

CMessageConnector::~CMessageConnector() = default;

int CMessageConnector::SendRcv(const void* request, int length, int timeoutMs, void** reply,
                               int* replyLength) {
  if (!request || length <= 0) return -1;
  AddRef();  // the call may outlast the owner's reference
  int result = -1;
  const int key = QueueRequest(request, length);
  if (key == -1) {
    if (replyLength) *replyLength = 0;
  } else {
    result = WaitReply(reply, replyLength, timeoutMs, key);
  }
  Release();
  return result;
}

int CMessageConnector::Open(int serverType, const ConnectInfo* site, const ProxyInfo* proxy,
                            intptr_t connectArg) {
  // Without a site the stored proxy record stays as it was; a site without a proxy clears it. The
  // copy is made before the base class opens, so that GetProxyRecord already returns the new
  // record by then.
  if (site) {
    qx::CsLock lock(m_csProxy);
    m_bHasProxy = proxy != nullptr;
    m_proxy = proxy ? *proxy : ProxyInfo{};
  }
  return CConnector::Open(serverType, site, proxy, connectArg);
}

bool CMessageConnector::GetProxyRecord(ProxyInfo& out) {
  qx::CsLock lock(m_csProxy);
  if (!m_bHasProxy) return false;
  out = m_proxy;
  return true;
}

void CMessageConnector::OnEvent(int code) {
  if (const int id = EventTextId(code)) {
    SetLastErrorText(CConfigTextTable::GetInstance()->GetText(id, "system", ""));
  }
  if (code == CONNECTOR_EVENT_CONNECTION_LOST) SendOwnerNotice(CONNECT_EVENT_LOST);
}

// Only the UI thread gets the wait that handles messages; on other threads a null function is
// passed.
int CMessageConnector::WaitReply(void** reply, int* replyLength, int timeoutMs, int key) {
  const bool uiThread = GetCurrentThreadId() == GetCorvelUiThreadId();
  return WaitForReply(reply, replyLength, timeoutMs, key, uiThread ? &UiThreadReplyWait : nullptr);
}

DWORD CMessageConnector::UiThreadReplyWait(HANDLE event, DWORD milliseconds) {
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  // One message per pass: messages that keep coming never hold the wait
  // past its time.
  for (bool first = true;; first = false) {
    const ULONGLONG now = GetTickCount64();
    // Past the deadline the event is still tested once without waiting, so a reply that arrived
    // while a message was being dispatched is not reported as a time-out. The first pass skips
    // this test, so even a wait of 0 ms can handle one pending message.
    if (!first && now >= deadline) return WaitForSingleObject(event, 0);
    const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    const DWORD woken = MsgWaitForMultipleObjects(1, &event, FALSE, left, QS_ALLINPUT);
    // WAIT_OBJECT_0 + 1 means input has arrived; the reply, a time-out or a failure goes straight
    // back to the caller.
    if (woken != WAIT_OBJECT_0 + 1) return woken;
    MSG msg;
    // The peek can find nothing, for instance when it only delivered a message sent from another
    // thread; the wait then resumes with the time left.
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) continue;
    if (msg.message == WM_QUIT) {
      // The thread's loop is to end: so does the wait.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return WAIT_FAILED;
    }
    // The system uses the low four bits of wParam itself, so they are masked off: 0xF063 still
    // matches SC_CLOSE (0xF060).
    if (msg.message == WM_SYSCOMMAND && (msg.wParam & 0xFFF0) == SC_CLOSE && msg.hwnd &&
        msg.hwnd == HostMainWindow()) {
      // The user closes the main window: the wait ends and the window gets
      // the close from the thread's own loop.
      PostMessageA(msg.hwnd, msg.message, msg.wParam, msg.lParam);
      return WAIT_FAILED;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

int CMessageConnector::ClearSendQueue() {
  m_messages.Clear();
  return CConnector::ClearSendQueue();
}

bool CMessageConnector::CopyMessage(PacketBuffer& item, const void* data, int length, int key) {
  if (!data || length <= 0 || !item.AllocateForWrite(length)) return false;
  memcpy(item.data, data, static_cast<size_t>(length));
  item.requestKey = key;
  return true;
}

void CMessageConnector::QueueMessage(PacketBuffer&& item) {
  m_messages.Add(std::move(item), [this](PacketBuffer& first) {
    // Returning with the position unchanged leaves the message in the queue for the send thread.
    if (m_bSendOver.load() || StopRequested() || !IsConnected()) return;
    // Starts at 1 so that an exception counts as handed over: the library may already have the
    // message, and the send thread must not send it a second time.
    int handed = 1;
    try {
      handed = SendWithoutWaiting(first);
    } catch (...) {
      OnEvent(CONNECTOR_EVENT_SEND_EXCEPTION);
    }
    if (handed == 0) return;
    if (handed < 0) m_bSendOver.store(true);
    // Handed over, whatever came of it: it is not queued.
    first.position = first.length;
  });
}

// An exception from SendOne is reported but does not end the loop, as goOn stays true; only a
// false result or m_bSendOver does.
void CMessageConnector::SendProc() {
  PacketBuffer item;
  while (TakeMessage(item)) {
    bool goOn = !m_bSendOver.load();
    try {
      if (goOn) goOn = SendOne(item);
    } catch (...) {
      OnEvent(CONNECTOR_EVENT_SEND_EXCEPTION);
    }
    // Reached after an exception too, so each message taken is matched by one Done.
    m_messages.Done();
    item = PacketBuffer();
    if (!goOn) {
      m_bSendOver.store(true);
      break;
    }
  }
}

void CMessageConnector::ResetState() {
  CConnector::ResetState();
  m_bSendOver.store(false);
}

// The stop is tested before each Take, so messages still queued are not sent once a stop is
// requested. If both events are signalled, the wait reports the queue's, and the test at the top
// of the loop catches the stop.
bool CMessageConnector::TakeMessage(PacketBuffer& item) {
  HANDLE events[2] = {m_messages.Event(), StopEvent()};
  for (;;) {
    if (StopRequested()) return false;
    if (m_messages.Take(item)) return true;
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) return false;
  }
}

void CMessageConnector::FindTrafficMonitor() {
  auto* core = HostGetObjectAs<IBrandixObj>("Brandix.BrandixObj");
  m_pMonitor.store(core ? core->GetMonitor() : nullptr);
}

void CMessageConnector::ReportTraffic(const void* data, int length, intptr_t id, int direction, int channel) {
  ITradeMonitor* monitor = m_pMonitor.load();
  if (!monitor || !data || length <= 0) return;
  // A failed allocation only loses the report, not the message. Nothing here frees the copy after
  // Record; it is malloc memory, so it has to be released with free.
  auto* copy = static_cast<char*>(malloc(static_cast<size_t>(length)));
  if (!copy) return;
  memcpy(copy, data, static_cast<size_t>(length));
  const int functionId = GetFunctionId(data, length);
  monitor->Record(copy, length, id, functionId, direction, channel);
}
