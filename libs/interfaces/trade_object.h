#pragma once
// The trading client's object that the system configuration names
// (ISystemConfig::GetTradeObjectName): found by that name through the host,
// it is an IDoLogin; its ITransferMsgHQJY20 side (the messages between quotes
// and trading) is reached with a run-time cast that a caller must be ready
// to miss. Only what the system calls is declared.

#include <string>

// The login side of the trade object.
class IDoLogin {
 public:
  virtual ~IDoLogin() = default;
};

class ITransferMsgHQJY20 {
 public:
  // The two texts of the logged-in user that configured addresses carry.
  // Secrets of the user: never written to a log. Not pure: an object that
  // has none leaves both empty.
  virtual void GetUserTexts(std::string& first, std::string& second) {
    first.clear();
    second.clear();
  }
  // Whether the user is logged in to trading (`kind` 1: the main account).
  // Not pure, like the above: an object that cannot tell says no.
  virtual bool IsLoggedIn(int kind) { return false; }

 protected:
  virtual ~ITransferMsgHQJY20() = default;
};
