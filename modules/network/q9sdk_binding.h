#pragma once
// The functions of the middleware SDK "q9sdk.dll", which the host loads
// before the network engine. They are bound once, while the module loads,
// through the host's handle of the SDK; each stays NULL when missing, and the
// middleware connector casts them to the SDK's signatures.

#include "libs/interfaces/q9sdk.h"
#include "libs/platform/types.h"

struct Q9SdkFunctions {
  FARPROC pfnGetVersionInfo = nullptr;
  FARPROC pfnNewConfig = nullptr;
  FARPROC pfnNewConnection = nullptr;
  FARPROC pfnNewESBMessage = nullptr;
  FARPROC pfnNewPacker = nullptr;
  FARPROC pfnNewUnPacker = nullptr;
};

// Binds the six functions from the host's "q9sdk.dll" (logged at 40000 when
// the SDK or one of its functions is missing); true when all six are bound.
bool BindQ9Sdk();
const Q9SdkFunctions& GetQ9SdkFunctions();
// True when all six are bound.
bool IsQ9SdkBound();
// NewESBMessage for reading messages: the one bound at load, or else looked
// up now through the host.
PFN_Q9NewESBMessage GetQ9NewESBMessage();
