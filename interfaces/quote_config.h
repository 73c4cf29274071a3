#pragma once
// The host's configuration object "Cantrel.QuoteConfig" and the sub-objects
// the system reads through it. Only the operations the system calls are
// declared, in slot order; later subsystems add theirs.

#include "interfaces/system_config.h"
#include "platform/types.h"

// Display texts by id and section.
class ITextTable {
 public:
  // Copies the text into buffer (at most size bytes, NUL-terminated) and
  // returns the length the whole text needs.
  virtual int GetText(int id, char* buffer, int size, const char* section) = 0;

 protected:
  ~ITextTable() = default;
};

// Network settings.
class INetConfig {
 public:
  // Time-out of a connect in milliseconds (below 1: the engine's default).
  virtual int GetConnectTimeout() = 0;
  // Whether a new connection must pass the session-token check. Not pure,
  // so that doubles which only answer the time-out need not answer it.
  virtual BOOL IsCheckSessionAfterConnect() { return FALSE; }

 protected:
  ~INetConfig() = default;
};

class IQuoteConfig {
 public:
  // The network settings; NULL turns them off (the engine's defaults apply).
  // Not pure, so that doubles which only serve texts need not answer it.
  virtual INetConfig* GetNetConfig() { return nullptr; }
  virtual ITextTable* GetTextTable() = 0;
  // The system configuration; NULL turns the features it drives off. Not
  // pure, so that doubles which do not serve it need not answer it.
  virtual ISystemConfig* GetSystemConfig() { return nullptr; }

 protected:
  ~IQuoteConfig() = default;
};
