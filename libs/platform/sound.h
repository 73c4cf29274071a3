#pragma once
// Sound: PlaySound for WAV files and Beep, through a replaceable sink. The
// default sink plays through the desktop's sound service (libcanberra); where
// there is none, nothing is played, as on Windows without a sound device.
// A file that does not exist plays nothing and fails; there is no default
// system sound instead.

#include <string>

#include "libs/platform/error.h"
#include "libs/platform/types.h"

#define SND_SYNC 0x00000000u
#define SND_ASYNC 0x00000001u
#define SND_NODEFAULT 0x00000002u
#define SND_MEMORY 0x00000004u
#define SND_LOOP 0x00000008u
#define SND_NOSTOP 0x00000010u
#define SND_PURGE 0x00000040u
#define SND_ALIAS 0x00010000u
#define SND_FILENAME 0x00020000u
#define SND_RESOURCE 0x00040004u

// NULL `sound` stops what plays. Only files (SND_FILENAME, or no type flag)
// are played; memory, resource and alias sounds fail with ERROR_NOT_SUPPORTED.
QX_EXPORT BOOL PlaySoundA(LPCSTR sound, HMODULE module, DWORD flags);
// 37 to 32767 Hz.
QX_EXPORT BOOL Beep(DWORD frequency, DWORD duration);

#define PlaySound PlaySoundA

namespace qx {

class ISoundSink {
 public:
  virtual ~ISoundSink() = default;
  // `path` is a native (UTF-8) path of an existing file; `wait` asks to
  // return when it has played.
  virtual bool PlayFile(const std::string& path, bool wait) = 0;
  virtual bool Tone(DWORD frequency, DWORD milliseconds) = 0;
  virtual void Stop() = 0;
};

// Replaces the sink (borrowed: it must outlive its use); NULL restores the
// default. Returns the previous sink. Calls into a sink are serialised.
QX_API ISoundSink* SetSoundSink(ISoundSink* sink);

}  // namespace qx
