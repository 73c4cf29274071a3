#pragma once
// The host's system configuration, reached through
// IQuoteConfig::GetSystemConfig. Only the operations the system calls are
// declared; later subsystems add theirs.

#include "platform/types.h"

class ISystemConfig {
 public:
  virtual BOOL IsHighDpi() = 0;
  virtual BOOL IsRemoteDebugging() = 0;

 protected:
  ~ISystemConfig() = default;
};
