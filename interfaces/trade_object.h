#pragma once
// The trade object the host offers under the name the system configuration
// gives (ISystemConfig::GetTradeObjectName): found as IDoLogin and used as
// ITransferMsgHQJY20 when it is one (a run-time type check). Only what the
// system calls is declared.

// The login side of the trade object.
class IDoLogin {
 public:
  virtual ~IDoLogin() = default;
};

// The trade object's messages between quotes and trading.
class ITransferMsgHQJY20 {
 public:
  // Whether the user is logged in to trading (`kind` 1: the main account).
  virtual bool IsLoggedIn(int kind) = 0;

 protected:
  virtual ~ITransferMsgHQJY20() = default;
};
