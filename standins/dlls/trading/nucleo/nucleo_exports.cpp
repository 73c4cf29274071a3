// Stand-in of "Nucleo.dll", the trading client's trading core: request
// objects by interface and function number (the core's own requests for
// ICoreTradingReq, answered as scripted; for other interfaces an object that
// describes itself as "ItemByID <function number>"), and the account manager
// ("AccountMng") with one account, its data and its connection to a
// scripted trading server (nucleo_control.h).
//
// The account's objects live as long as the process and count no
// references; requests and their answers are counted.

#include <new>
#include <string>

#include "libs/interfaces/trading_request.h"
#include "standins/dlls/trading/nucleo/account_objects.h"
#include "standins/dlls/trading/nucleo/core_request.h"
#include "standins/dlls/trading/nucleo/nucleo_control.h"
#include "standins/dlls/trading/nucleo/trading_core.h"
#include "standins/dlls/trading/standin_probe.h"

namespace {

void Give(IInterface** out, const std::string& description) {
  if (out == nullptr) return;
  *out = nullptr;
  auto* object = new (std::nothrow) CStandinObject(description);
  if (object == nullptr) return;
  object->AddRef();
  *out = static_cast<IStandinProbe*>(object);
}

}  // namespace

// No object for a function number below 1 or without an interface id.
QX_EXPORT void ItemByID(IInterface** out, const TGUID* iid, int functionNo) {
  if (out == nullptr) return;
  *out = nullptr;
  if (iid == nullptr || functionNo < 1) return;
  if (*iid == ICoreTradingReq::IID) {
    auto* request = new (std::nothrow) qx::nucleo::CCoreRequest(functionNo);
    if (request == nullptr) return;
    request->AddRef();
    *out = static_cast<ICoreTradingReq*>(request);
    return;
  }
  Give(out, "ItemByID " + std::to_string(functionNo));
}

QX_EXPORT void AccountMngIntf(IInterface** out) {
  static auto* manager = new qx::nucleo::CAccountMng;
  if (out != nullptr) *out = static_cast<IAccountMng*>(manager);
}

QX_EXPORT INucleoControl* QxNucleoControl() {
  return qx::nucleo::Core();
}
