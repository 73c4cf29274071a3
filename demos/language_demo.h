#pragma once
// The language scenario of the stand-in host, run when "config/qxhost.ini"
// has [LanguageDemo] Enabled=1: it looks up "Mirelle.CMirelle" through the
// host as the other modules do, asks it for a text, a menu and the default
// layout, and prints what it answers (texts in UTF-8).

#include <string>

namespace qx {

class Host;

// True when the scenario is off or the language object answered each question.
bool RunLanguageDemo(Host& host, const std::string& iniPath);

}  // namespace qx
