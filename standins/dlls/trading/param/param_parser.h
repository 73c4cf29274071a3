#pragma once
// The parameter parser of the "Param.dll" stand-in: one XML document on
// pugixml behind IParamParser (libs/interfaces/trading_client.h), with XPath 1.0
// for paths. Shared by the DLL and by programs that host the parser
// themselves (fuzz targets).
//
// Nodes handed out are pugixml's node records. A removed node is moved under
// a hidden holder element of its document, never printed or counted, so it
// stays valid until the document goes. A parser is used by one thread at a
// time.

#include <string>

#include "libs/interfaces/trading_client.h"

namespace qx::param {

// A new parser with an empty document, carrying one reference for the
// caller; it describes itself (IStandinProbe) with `description`. NULL when
// out of memory.
IParamParser* NewParser(const std::string& description);

// For tests: the next `count` loads of any parser fail ("scripted failure").
void FailNextLoads(int count);

}  // namespace qx::param
