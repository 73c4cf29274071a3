#pragma once
// Runs the outside unpacker "lzma.exe" of the executable's folder as
//   lzma.exe d <packed> <target>
// from an argument vector (never through a shell, so no name can add
// arguments), with the executable's folder as its working folder, its
// standard input, output and error on /dev/null and no other descriptor
// inherited, and waits for it to end.

#include <string>

namespace qx {

// The program's exit code (128 + the signal for one killed by a signal), or
// -1 when it could not be started. Paths are GBK text.
int RunUnpacker(const std::string& exeFolder, const std::string& packed, const std::string& target);

// Kills every unpacker that is running; one started later is killed at once.
// For the module's unload (see CWorkerRegistry::StopAll).
void KillUnpackers();
// Unpackers may run again.
void AllowUnpackers();

}  // namespace qx
