// Stand-in of "Nucleo.dll", the trading client's trading core: request
// objects by interface and function number, and the account manager. Every
// object describes itself (IStandinProbe): "ItemByID <function number>",
// "AccountMng".

#include <new>
#include <string>

#include "interfaces/trading_client.h"
#include "standins/trading/standin_probe.h"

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
  Give(out, "ItemByID " + std::to_string(functionNo));
}

QX_EXPORT void AccountMngIntf(IInterface** out) {
  Give(out, "AccountMng");
}
