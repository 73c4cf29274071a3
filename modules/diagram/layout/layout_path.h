#pragma once
// Resolving a layout name and a security to a layout path ("Level2/SH/
// FenShiChart", "default/Futures/Index/TechAnalysis" ...): the group by the
// user's Level-2 rights, then the market folders by the code type, each
// candidate path tried in order until one exists.

#include <functional>
#include <string>

#include "modules/diagram/layout/code_info.h"

// What resolution asks of the host: the user's rights and the engine's
// flags of a security. The layout documents bind it to the host's account
// manager and market-data engine; tests give their own.
struct LayoutAccountState {
  bool valid = false;
  bool loggedIn = false;
  int shLevel2State = 0;
  int szLevel2State = 0;
};

class ILayoutRights {
 public:
  // The account of an id (2 the Level-2 account, 18 the Hong Kong Level-2
  // one); FALSE when there is no account manager or no such account.
  virtual bool GetAccountState(int accountId, LayoutAccountState* out) = 0;
  // The engine's CDR flag and GDR flag of a security (non-zero: set).
  virtual int GetSecurityFlags(const CodeInfo& code) = 0;
  virtual int GetSecurityKind(const CodeInfo& code) = 0;

 protected:
  ~ILayoutRights() = default;
};

// Group modes: 0 Level-2 by the code, 1 default, 5 Hong Kong Level-2.
std::string GetLayoutGroup(int mode, const CodeInfo* code, ILayoutRights& rights);

// The layout path, or empty when none applies. `exists` tells whether a
// path is found in the layout documents; the last candidate of a rule is
// taken without asking.
std::string ResolveLayoutPath(const std::string& layoutName, const CodeInfo* code, ILayoutRights& rights,
                              const std::function<bool(const std::string&)>& exists);
