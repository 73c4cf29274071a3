#pragma once
// Test control of the "Ambrel.dll" stand-in, from its export
// "QxAmbrelControl" (PFN_QxAmbrelControl): what the container was asked
// (frames registered and unregistered, functions opened, quote
// registrations), and quote records handed to the registrations as the
// container's quote service delivers them.

#include <string>

#include "libs/platform/types.h"

class IAmbrelControl {
 public:
  // Forgets the calls and every quote registration; numbers start again.
  virtual void Reset() = 0;
  // The calls, in order: "RegisterFrame <name> <id>" ("(nil)" for a NULL
  // name), "OpenFunction <no> <o1> <o2> <o3>", "Register <id> <kind>
  // <market kind hex>:<code>", "Move <id> <kind> <market kind hex>:<code>",
  // "Unregister <id>", "Refresh".
  virtual int CallCount() = 0;
  virtual std::string Call(int index) = 0;
  // Calls every live registration's callback with the record; how many.
  virtual int DeliverQuote(const BYTE* record, int length) = 0;

 protected:
  ~IAmbrelControl() = default;
};

using PFN_QxAmbrelControl = IAmbrelControl* (*)();
