#pragma once
// The account manager of the "Nucleo.dll" stand-in ("AccountMng") and the
// objects of its one account: the account, its data and dictionaries, and
// its connection to the scripted trading server. They answer from the
// trading core (trading_core.h); all but the dictionaries live as long as
// the process and count no references.

#include <string>

#include "libs/interfaces/trading_account.h"
#include "standins/dlls/trading/standin_probe.h"

namespace qx::nucleo {

class CAccountMng final : public IAccountMng, public IStandinProbe {
 public:
  int32_t QueryInterface(const TGUID& iid, void** out) override;
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  // The account while logged in, else NULL.
  void CurrentAccount(IAccount** out) override;
  void Describe(std::string& text) override { text = "AccountMng"; }
};

}  // namespace qx::nucleo
