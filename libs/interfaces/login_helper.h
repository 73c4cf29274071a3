#pragma once
// The host's login object "Login.LoginHelperObj". Only the operation the
// system calls is declared.

#include <string>

class ILoginHelperObj {
 public:
  // The user's login token; empty while the user has none.
  virtual std::string GetToken() = 0;

 protected:
  ~ILoginHelperObj() = default;
};
