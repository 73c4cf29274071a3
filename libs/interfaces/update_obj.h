#pragma once
// The update controller that "Mendrix.dll" offers as the service object
// "UpdateObj": one object per update run. The caller starts one step at a
// time, polls GetUpdateState until the step's end state, reads the step's
// result and finally calls Release (which the object survives until its
// running worker has ended).

#include <ctime>

#include "libs/platform/types.h"

// Progress of the files step, sent to the progress window: wParam = percent
// of the run's bytes done, lParam 0.
constexpr UINT WM_UPDATE_PROGRESS = 2025;

enum eUpdateState : int {
  UPDATE_STATE_IDLE = 0,
  UPDATE_STATE_CHECKING = 1,
  UPDATE_STATE_CHECKED = 2,
  UPDATE_STATE_LOG_LOADING = 3,
  UPDATE_STATE_LOG_LOADED = 4,
  UPDATE_STATE_LIST_DOWNLOADING = 5,
  UPDATE_STATE_LIST_DOWNLOADED = 6,
  UPDATE_STATE_FILES_DOWNLOADING = 7,
  UPDATE_STATE_FILES_DOWNLOADED = 8,
};

enum eUpdateType : int {
  UPDATE_TYPE_NONE = 0,       // not newer, or the check failed
  UPDATE_TYPE_MINOR = 1,      // minor number newer, or the installed version unreadable
  UPDATE_TYPE_BUILD = 2,      // only the build number newer: may run in the background
  UPDATE_TYPE_MANDATORY = 3,  // major number newer: must be updated
};

// Slots in order, the deleting destructor last.
class IUpdateObj {
 public:
  virtual void Release() = 0;
  virtual eUpdateState GetUpdateState() = 0;
  virtual void CheckVersion() = 0;
  virtual eUpdateType CheckVersionResult() = 0;
  virtual void DownloadList() = 0;
  virtual int DownloadListResult() = 0;
  // A NULL window keeps the one given earlier.
  virtual void DownloadFiles(HWND hwnd) = 0;
  virtual void DownloadFilesTerminate() = 0;
  virtual int DownloadFilesResult() = 0;
  virtual void UpdateConfig() = 0;
  virtual int IsUpdateConfigFinished() = 0;
  virtual int GetUpdateConfigCount() = 0;
  // Local calendar time at which a background update should start.
  virtual time_t GetSilentUpdateTime() = 0;
  virtual int IsUseConfigUpdate() = 0;
  virtual ~IUpdateObj() = default;
};
