#pragma once
// The executor of one HTTP message: builds URL, verb, body and headers from
// the message, sends the request and hands the answer back to the message,
// either to a caller that waits (handling its thread's messages meanwhile)
// or through the message's completion sink on the HTTP thread.

#include <memory>

#include "libs/platform/unique_handle.h"
#include "modules/network/http/async_win_http.h"
#include "modules/network/http/http_message.h"

class CWinHttpRactivor : public AsyncWinHttp {
 public:
  // `manager` (may be NULL) owns this executor and is told when the message
  // is released; without one, the message's release deletes the executor.
  explicit CWinHttpRactivor(CWinHttpManager* manager = nullptr,
                            qx::HttpEngine& engine = qx::HttpEngine::Instance());
  ~CWinHttpRactivor() override;

  // Creates the message and the completion event when missing, then opens
  // the session.
  bool Open() override;
  bool SetTimeout(int milliseconds) override;
  // Gives the answer to the message: GBK text (Big5 on a Hong Kong system)
  // and 1, or an empty text and 0.
  void OnComplete(bool success) override;

  // Executes the message as HTTP_REQUEST_GET or HTTP_REQUEST_POST. True when
  // the request was started and, without a sink, has finished. A message
  // without a sink cannot be executed on the HTTP thread (from a sink).
  bool Execute(int type);
  // Closes the request and empties the message, as new, so the manager can
  // hand both out for another message. Its caller owns the executor.
  void PrepareForReuse();
  // Wakes a caller waiting in Execute.
  void SignalComplete();

  CHttpMessage* Message() { return m_pMessage.get(); }

 private:
  CWinHttpManager* const m_pManager;
  std::unique_ptr<CHttpMessage> m_pMessage;
  qx::UniqueHandle m_hCompleteEvent;  // auto-reset
};
