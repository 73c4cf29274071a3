#pragma once
// File downloads: a download (CDownloadConnector) fetches one file from a
// list of alternative URLs with one worker thread per URL; the first URL
// that opens wins and is written to the target, the others give up. URLs
// that begin with "ftp" go through FTP, the rest through HTTP(S). Progress,
// speed and the outcome go to the caller's callback on the reporting worker.
//
// The file is written under a temporary name beside the target and renamed
// over it at the end: a failed, stopped or superseded run leaves no partial
// file under the target name (nor removes a file another run wrote there).
//
// Reports: only the first non-zero status of a run reaches the callback, and
// none after it. A URL that fails to open is reported only when no other URL
// of the run can still open; a winner's failure is reported at once.
//
// Threads: workers share the download's state (CDownloadConnector::Shared)
// with shared ownership, so a worker that outlives its download touches
// nothing freed. Lock order: m_csWorkers, then Shared's report or won lock,
// then its session lock.

#include <memory>
#include <string>
#include <vector>

#include "libs/interfaces/download_connector.h"
#include "libs/platform/sync.h"

class CDownloadConnector {
 public:
  // Contents below this size are refused for HTTP downloads.
  static constexpr long long kMinHttpLength = 102400;
  // Bytes handed over per read.
  static constexpr long kChunkSize = 16384;
  // Bounds of the waits for workers: per worker when a run stops, and for
  // each worker left over at teardown.
  static constexpr DWORD kStopWaitMs = 500;
  static constexpr DWORD kTeardownWaitMs = 10000;

  CDownloadConnector();
  // Stops the workers as at teardown.
  ~CDownloadConnector();
  CDownloadConnector(const CDownloadConnector&) = delete;
  CDownloadConnector& operator=(const CDownloadConnector&) = delete;

  // Stores callback, URLs and target and starts a run (stopping the last one).
  void Start(const std::vector<std::string>& urls, const std::string& target, PFN_DownloadCallback callback);
  // Cancels the current run; its workers stop at their next check, unreported.
  void Cancel();
  // Clears the callback (waiting for a report in progress) and cancels.
  void DropCallback();
  // Cancels and waits for the workers (kStopWaitMs each); workers still
  // running are set aside. With `teardown`, those are waited for
  // (kTeardownWaitMs each) and, should one still run, left to end on its own.
  void StopWorkers(bool teardown);

 private:
  class CancelSignal;
  class Transfer;
  struct Shared;
  struct Run;
  struct ThreadParam;

  void StartRun();
  static unsigned __stdcall WorkerProc(void* param);
  static void RunWorker(const ThreadParam& param);

  const std::shared_ptr<Shared> m_pShared;
  qx::CriticalSection m_csWorkers;
  std::vector<std::shared_ptr<ThreadParam>> m_workers;  // guarded by m_csWorkers: the current run's
  std::vector<std::shared_ptr<ThreadParam>> m_parked;   // guarded by m_csWorkers: earlier runs' still running
  std::vector<std::string> m_urls;                      // guarded by m_csWorkers
  std::string m_strTarget;                              // guarded by m_csWorkers
};

// The download service: every download it made, held or released.
class CDownloadConnectorManager : public IDownloadConnector {
 public:
  CDownloadConnectorManager() = default;
  // Stops every download and frees it.
  virtual ~CDownloadConnectorManager();

  CDownloadConnector* CreateDownload() override;
  // 0 for a download this manager did not make or has released.
  int ReleaseDownload(CDownloadConnector* download) override;
  int StartDownload(CDownloadConnector* download, const std::vector<std::string>& urls,
                    const std::string& target, PFN_DownloadCallback callback) override;
  int StopDownload(CDownloadConnector* download) override;

  // Stops every download, held or released, and frees the released ones.
  void Teardown();

 private:
  CDownloadConnector* Find(CDownloadConnector* download);

  qx::CriticalSection m_cs;
  std::vector<std::unique_ptr<CDownloadConnector>> m_downloads;  // guarded by m_cs: held by callers
  std::vector<std::unique_ptr<CDownloadConnector>> m_released;   // guarded by m_cs
};
