#pragma once
// CUpdateObj: the update controller behind the service object "UpdateObj".
//
// Each step runs on a worker of its own and ends in its end state also when
// it fails. The object is reference-counted: the caller's Release and each
// running worker hold a reference, so Release while a worker runs frees the
// object only when that worker has ended. Step bodies run one at a time
// (a step started while an earlier worker still runs waits for it), and
// only the latest started step writes its result and end state: a worker
// that DownloadFilesTerminate or a newer step overtook ends without
// touching them.
//
// One update at a time per installation: the first step of an object takes
// the lock file "update.lock" in the executable's folder and the object
// holds it until it is freed; a step of another object (in this process or
// another) meanwhile logs that an update is in progress and fails.
//
// A changed server list from the flag file is taken only from an https
// server, and only when every server it names is reached over https.
//
// Locks, in order: the step lock (held by a worker for its whole body),
// then m_csState or m_csData (short holds, never both).

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libs/common/thread_slot.h"
#include "libs/interfaces/update_obj.h"
#include "libs/platform/sync.h"
#include "libs/platform/types.h"
#include "modules/updater/update_list.h"
#include "modules/updater/update_records.h"

class IServerTester;

class QX_API CUpdateObj : public IUpdateObj {
 public:
  CUpdateObj();
  CUpdateObj(const CUpdateObj&) = delete;
  CUpdateObj& operator=(const CUpdateObj&) = delete;

  void Release() override;
  eUpdateState GetUpdateState() override;
  void CheckVersion() override;
  eUpdateType CheckVersionResult() override;
  void DownloadList() override;
  int DownloadListResult() override;
  void DownloadFiles(HWND hwnd) override;
  void DownloadFilesTerminate() override;
  int DownloadFilesResult() override;
  void UpdateConfig() override;
  int IsUpdateConfigFinished() override;
  int GetUpdateConfigCount() override;
  time_t GetSilentUpdateTime() override;
  int IsUseConfigUpdate() override;

  // Asks the user (mode 0: always, when the dialog is enabled; otherwise by
  // the check result) and keeps the answer: 1 update, 0 not. Runs on the
  // caller's thread.
  int AskUserUpdate(HWND parent, int mode);
  int AskUserUpdateResult();
  void EnableAskUserDialog(int enable);
  void LoadLog();

  // What the steps found, for the caller and tests.
  std::vector<LOGITEM> GetLogItems();
  void GetVersions(int installed[3], int offered[3]);

 protected:
  ~CUpdateObj() override;

  void SetUpdateState(eUpdateState state);
  void CheckVersionImpl(int rerun);
  void LoadLogImpl();
  void DownloadListImpl();
  void DownloadFilesImpl();
  void UpdateConfigImpl();
  int IsServerListUpdated(std::vector<UP_SERVER_CFG>& current, std::vector<UP_SERVER_CFG>& received);
  void LoadServerConfig();
  int SaveServerConfig(std::vector<UP_SERVER_CFG>& list);
  void LoadProxyInfo();

  static UINT ThreadCheckVersion(void* object);
  static UINT ThreadLoadLog(void* object);
  static UINT ThreadDownloadList(void* object);
  static UINT ThreadDownloadFiles(void* object);
  static UINT ThreadUpdateConfig(void* object);

  // The pseudo-random delay of a silent update, in minutes (0 for DelayTime below 2).
  virtual int RandomDelay(int delayTime);
  virtual time_t Now();

  // Fields that tests of derived classes read.
  std::vector<UP_SERVER_CFG> m_vecServers;  // (step lock)
  UP_PROXY_CFG m_proxy;                     // (step lock)

 private:
  void AddRef() { m_nRef.fetch_add(1); }
  // Starts proc on a worker that holds a reference; the step's serial number
  // is passed along so that an overtaken worker leaves the results alone.
  void StartStep(UINT (*proc)(void*));
  // Ends a step: writes the result and the end state when the step is still
  // the latest one started.
  void EndStep(std::atomic<int>* result, int value, eUpdateState state);
  void EndCheck(int result);
  // Takes (or keeps) the installation's update lock; false, logged, when
  // another update holds it.
  bool HoldInstallation();

  std::atomic<int> m_nRef{1};
  std::mutex m_stepLock;                       // held by a worker for its step's body
  std::unique_ptr<IServerTester> m_pTester;    // (step lock)
  std::unique_ptr<CUpdateList> m_pFileList;    // (step lock)
  std::unique_ptr<CUpdateList> m_pConfigList;  // (step lock)
  int m_nLockFd = -1;                          // (step lock): the held lock file

  qx::CriticalSection m_csState;
  eUpdateState m_eState = UPDATE_STATE_IDLE;  // guarded by m_csState
  unsigned m_nStepSerial = 0;                 // guarded by m_csState: steps started
  unsigned m_nConfigSerial = 0;               // guarded by m_csState: configuration updates started

  qx::CriticalSection m_csData;
  int m_nInstalled[3] = {0, 0, 0};     // guarded by m_csData
  int m_nOffered[3] = {0, 0, 0};       // guarded by m_csData
  std::vector<LOGITEM> m_vecLogItems;  // guarded by m_csData
  time_t m_tSilentUpdate;              // guarded by m_csData

  std::atomic<int> m_nCheckResult{0};
  std::atomic<int> m_nUserAnswer{0};
  std::atomic<int> m_nListResult{0};
  std::atomic<int> m_nFilesResult{0};
  std::atomic<int> m_nConfigFinished{1};
  std::atomic<int> m_nConfigCount{0};
  std::atomic<int> m_nAskDialog{1};
  std::atomic<int> m_nUseConfigUpdate{0};

  // The serial number of the step a worker runs, handed to it at its start
  // (a thread slot, not thread_local: see libs/common/thread_slot.h).
  static const qx::CThreadSlot<unsigned> s_serial;
};

namespace qx {
// The update type of an offered version against the installed one.
QX_API eUpdateType CompareUpdateVersions(const int installed[3], const int offered[3]);
// A forbidden window of the flag file ("start" and "end", "hh:mm").
struct SilentWindow {
  std::string start;
  std::string end;
};
// The local time at which a background update starts: now plus `delay`
// minutes, moved past each forbidden window (in order) it falls into, and
// the delay again; never more than a year ahead.
QX_API time_t ComputeSilentUpdateTime(time_t now, int delay, const std::vector<SilentWindow>& windows);
}  // namespace qx
