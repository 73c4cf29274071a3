#pragma once
// What the skin engine stand-in offers tests besides the engine's calls.

#include "libs/platform/types.h"

extern "C" {

// Copies the calls made since the last take, one line each ("load <folder>",
// "unload", "init window 1", "subclass window <skin>"), into buffer
// (NUL-terminated, at most size bytes) and forgets them; returns the length
// of the whole text. A NULL buffer only measures.
int LacqueraStandin_TakeCalls(char* buffer, int size);

}  // extern "C"

using PFN_LacqueraStandin_TakeCalls = decltype(&LacqueraStandin_TakeCalls);
