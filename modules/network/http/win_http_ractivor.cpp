#include "modules/network/http/win_http_ractivor.h"

#include "libs/common/codepage_utils.h"
#include "libs/platform/codepage.h"
#include "libs/platform/message.h"
#include "modules/network/http/win_http_manager.h"

namespace {

constexpr const char* kFormContentType = "Content-Type:application/x-www-form-urlencoded;charset=UTF-8\r\n";

// Waits for the event while dispatching the calling thread's messages. A
// WM_QUIT that arrives meanwhile is posted again afterwards, so the thread's
// own loop still ends.
void WaitHandlingMessages(HANDLE event) {
  bool quit = false;
  WPARAM quitCode = 0;
  for (;;) {
    const DWORD woke = MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT);
    if (woke != WAIT_OBJECT_0 + 1) break;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        quitCode = msg.wParam;
        continue;
      }
      DispatchMessageA(&msg);
    }
  }
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
}

}  // namespace

CWinHttpRactivor::CWinHttpRactivor(CWinHttpManager* manager, qx::HttpEngine& engine)
    : AsyncWinHttp(engine), m_pManager(manager) {}

CWinHttpRactivor::~CWinHttpRactivor() {
  // The HTTP thread lets go before the message and the event go away.
  Close();
}

bool CWinHttpRactivor::Open() {
  if (!m_pMessage) m_pMessage = std::make_unique<CHttpMessage>(this, m_pManager);
  if (!m_hCompleteEvent) m_hCompleteEvent.Reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  return AsyncWinHttp::Open();
}

bool CWinHttpRactivor::SetTimeout(int milliseconds) {
  if (m_pMessage) m_pMessage->SetTimeoutValue(milliseconds);
  return AsyncWinHttp::SetTimeout(milliseconds);
}

void CWinHttpRactivor::OnComplete(bool success) {
  m_pMessage->SetStatusCode(success ? static_cast<int>(StatusCode()) : 0);
  if (!success) {
    m_pMessage->SetResponse(std::string(), 0);
    return;
  }
  std::string text = std::move(ResponseText());
  if (IsHongKongLocale() && !text.empty()) {
    std::string big5;
    GbkToBig5(text.c_str(), big5, static_cast<int>(text.size()));
    text = std::move(big5);
  }
  m_pMessage->SetResponse(std::move(text), 1);
}

bool CWinHttpRactivor::Execute(int type) {
  if (!m_pMessage) return false;
  const CHttpMessage::Request request = m_pMessage->TakeRequest();
  std::string url = request.url + request.path;
  std::string headers;
  std::string body;
  std::u16string verb;
  if (type == HTTP_REQUEST_GET) {
    verb = u"GET";
  } else if (type == HTTP_REQUEST_POST) {
    // The parameters are the body. Without any, a query that the URL itself
    // has becomes the body, and a URL without one is fetched as GET.
    bool post = !request.params.empty();
    if (post) {
      body = request.params;
    } else {
      const size_t query = url.find('?');
      if (query != std::string::npos && query != 0) {
        body = url.substr(query + 1);
        url.resize(query);
        post = true;
      }
    }
    if (post) {
      verb = u"POST";
      headers = "Content-Length:" + std::to_string(body.size()) + "\r\n" + kFormContentType + request.headers;
    } else {
      verb = u"GET";
    }
  }
  if (verb == u"GET" && !request.params.empty()) url += "?" + request.params;

  // A caller on the HTTP thread (a sink) would wait for itself.
  if (!request.sink && OnHttpThread()) {
    m_pMessage->SetLastErrorCode(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    return false;
  }
  SetRequestBody(body);
  SetRequestHeaders(RequestTextToWide(CP_ACP, headers));
  HANDLE event = m_hCompleteEvent.Get();
  if (!request.sink) ResetEvent(event);
  if (!Send(RequestTextToWide(CP_ACP, url), verb)) {
    m_pMessage->SetLastErrorCode(LastError());
    return false;
  }
  // With a sink the request may be complete, and the message released, by now.
  if (request.sink) return true;
  WaitHandlingMessages(event);
  return true;
}

void CWinHttpRactivor::PrepareForReuse() {
  CloseForReuse();
  // The completion event needs nothing: a waiting Execute resets it first.
  if (m_pMessage) m_pMessage->Clear();
}

void CWinHttpRactivor::SignalComplete() {
  if (m_hCompleteEvent) SetEvent(m_hCompleteEvent.Get());
}
