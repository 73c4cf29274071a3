#pragma once
// The update scenario of the stand-in host, run when "config/qxhost.ini" has
// [UpdateDemo] Enabled=1: a loopback update server offers version 5.4.1 of
// an installation at 5.4.0 (three files, one of them packed, and the
// patcher); through the service object "UpdateObj" of "Mendrix.dll" the host
// checks the version, loads the update log, asks the user (the question's
// dialog is answered yes with a click on "是"), downloads the file list and
// the files with progress to a window of the UI thread, and finds them
// verified, unpacked and staged under "updatetemp" with the marker written
// last.

#include <string>

namespace qx {

class Host;

class UpdateDemo {
 public:
  // Runs the whole scenario on the calling (UI) thread.
  void Run(Host& host, const std::string& iniPath);
  // False when the scenario ran and something did not happen as it should.
  bool Succeeded() const { return m_bOk; }

 private:
  bool m_bOk = true;
};

}  // namespace qx
