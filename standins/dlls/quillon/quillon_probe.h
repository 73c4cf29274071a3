#pragma once
// What the diagram foundation stand-in offers tests besides its calls.

#include "libs/platform/types.h"

extern "C" {

// Copies the trade calls made since the last take, one line each
// ("quick_trade buy=<0|1> price=<text> code=<type>:<code>",
// "cancel_order"), into buffer (NUL-terminated, at most size bytes) and
// forgets them; returns the length of the whole text. A NULL buffer only
// measures.
int QuillonStandin_TakeCalls(char* buffer, int size);

}  // extern "C"
