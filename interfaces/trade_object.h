#pragma once
// The trading client's object that the system configuration names
// (ISystemConfig::GetTradeObjectName): found by that name through the host,
// it is an IDoLogin; the user texts come from its ITransferMsgHQJY20 side,
// which a caller reaches with a run-time cast and must be ready to miss.

#include <string>

class IDoLogin {
 public:
  virtual ~IDoLogin() = default;
};

class ITransferMsgHQJY20 {
 public:
  // The two texts of the logged-in user that configured addresses carry.
  // Secrets of the user: never written to a log.
  virtual void GetUserTexts(std::string& first, std::string& second) = 0;

 protected:
  virtual ~ITransferMsgHQJY20() = default;
};
