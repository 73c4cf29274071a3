#pragma once
// What the "Tradwire.dll" stand-in's exports share: the calling thread's
// last error text and the failures that tests ask for.
//
// QxTradwireScript makes a function, after `skip` normal calls, return
// `result` once without doing its work, with `error` as the last error;
// QxTradwireClearScripts drops every script.

#include <string>

namespace qx::tradwire {

// Sets the calling thread's last error text and returns -1.
int Fail(const std::string& error);
const char* LastError();
// True (and the result) when a script answers this call.
bool Scripted(const char* function, int* result);
void Script(const char* function, int skip, int result, const char* error);
void ClearScripts();

}  // namespace qx::tradwire
