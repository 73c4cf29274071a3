#pragma once
// The network engine's HTTP thread: one worker that drives every HTTP
// request of the module on libcurl's multi interface. An owner adds a
// prepared easy handle together with a transfer object; the worker runs the
// handle's data callbacks and, when the transfer has ended, takes the handle
// out and calls the transfer's OnTransferDone, all on the worker thread.
//
// Lifetimes: the easy handle and the transfer object belong to the owner.
// Both must stay valid from Add until OnTransferDone has been called or
// Remove has returned. After Remove returns, no callback of the transfer runs
// or will run, so the owner may free both. OnTransferDone may add its handle
// again, remove other transfers, and free its own transfer and handle (the
// engine no longer touches them). The engine keeps the transfer pointer in
// the handle's CURLOPT_PRIVATE.
//
// Handles given back are kept for the next requests: making and freeing one
// costs libcurl more than resetting it, and the HTTP thread, which frees
// them as requests end, is the busier side. A handle is reset when it is
// given back, mostly on the HTTP thread, whose core still has its memory.

#include <curl/curl.h>

#include <memory>
#include <string>

#include "libs/platform/types.h"

namespace qx {

class HttpTransfer {
 public:
  // Called once on the HTTP thread when the handle's transfer has ended; the
  // handle is out of the engine by then.
  virtual void OnTransferDone(CURLcode result) = 0;

 protected:
  ~HttpTransfer() = default;
};

class HttpEngine {
 public:
  // The module's engine, made on first use and stopped when the module goes.
  static HttpEngine& Instance();

  HttpEngine();
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Starts driving the handle; starts the thread when needed. False once the
  // engine has stopped, or when the thread or the handle cannot start.
  bool Add(CURL* easy, HttpTransfer* transfer);
  // Takes the transfer's handle out without calling the transfer. On another
  // thread this waits until the HTTP thread has let go of it (an
  // OnTransferDone that is running finishes first), so it must not be called
  // while holding a lock that a completion takes.
  void Remove(HttpTransfer* transfer);
  // An easy handle for a new request, with libcurl's defaults: one that an
  // earlier request gave back, or else a new one. NULL when none can be
  // made. Any thread.
  CURL* TakeHandle();
  // Gives back a handle its owner is done with (not in the engine): reset
  // and kept for a later request, or cleaned up when enough are kept. The
  // pointers set on it are never used again. Any thread.
  void ReturnHandle(CURL* easy);
  // True on the HTTP thread.
  bool IsEngineThread() const;
  // Stops the thread; transfers still running are dropped without a call.
  // Waits for the thread up to `waitMs`; one that does not end in time (a
  // completion that does not return) is left to end on its own.
  void Stop(DWORD waitMs = 10000);

  // The CA certificates that https requests trust: a PEM file, or empty for
  // the system's store. Validation itself is never switched off.
  static void SetCaFile(const std::string& path);
  static std::string CaFile();

 private:
  struct State;
  static unsigned __stdcall ThreadProc(void* param);
  std::shared_ptr<State> m_pState;  // shared with the thread
};

// The libcurl library, started once per module before any handle is made.
void EnsureCurlGlobalInit();

}  // namespace qx
