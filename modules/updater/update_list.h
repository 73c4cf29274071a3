#pragma once
// A file list of the update server ("update.xml" for the program files,
// "config_update.xml" for configuration files): which files must be
// fetched, their download into the staging folder ("updatetemp" or
// "updateconfigtemp" under the executable's folder), unpacking of packed
// files with "lzma.exe", the size and CRC-32 checks, progress to a window
// and, for the program list, the hand-over to the patcher: "Menderby.exe"
// copied next to the executable and the marker "updatetemp/config/ready4copy"
// written last, only when every file is staged.
//
// Every path and name of a list stays inside the folder it is joined to: a
// list naming ".." pieces, an absolute path or a drive is refused whole, and
// a file whose folder holds a link is not written. A file that fails its
// checks is removed from the staging folder.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "libs/platform/types.h"
#include "modules/updater/connection.h"
#include "modules/updater/update_records.h"

class IServerTester;

// One "file" element of a list.
struct QX_API UPDATE_FILE_ENTRY {
  std::string strName;
  std::string strPath;      // folder relative to the installation, with a trailing separator or empty
  std::string strChecksum;  // eight upper-case hex digits of the CRC-32, or "force"
  int64_t nSize = 0;        // bytes as transferred (packed for a compressed file)
  std::string strServerName;
  std::string strServerPath;
  bool bCompressed = false;
};

class QX_API CUpdateList : public IDownloadProgressNotify {
 public:
  CUpdateList();
  ~CUpdateList() override;
  CUpdateList(const CUpdateList&) = delete;
  CUpdateList& operator=(const CUpdateList&) = delete;

  // 0 the program list, 1 the configuration list.
  void SetConfigFlag(int config) { m_nConfig = config; }
  int GetConfigFlag() const { return m_nConfig; }
  void SetProxy(const UP_PROXY_CFG& proxy) { m_proxy = proxy; }
  // Borrowed: the update object's tester, valid while the list is used.
  void SetTester(IServerTester* tester) { m_pTester = tester; }
  // NULL: no progress messages. May be set from any thread.
  void SetProgressWindow(HWND hwnd) { m_hProgress.store(hwnd); }
  HWND GetProgressWindow() const { return m_hProgress.load(); }

  // Reads a list file (plain XML) and takes the best server of the tester.
  // 1 on success. The entries of an earlier load are replaced.
  int LoadList(const char* path);
  // Whether the entry's file in `folder` must be fetched: missing, "force",
  // or a CRC-32 other than the entry's checksum.
  bool NeedUpdate(const UPDATE_FILE_ENTRY& entry, const std::string& folder);
  // The entries needed both in the executable's folder and in the staging folder.
  void GetNeedList(std::vector<UPDATE_FILE_ENTRY>& out);
  bool CheckSize(const std::string& file, const UPDATE_FILE_ENTRY& entry);
  bool CheckCRC(const std::string& file, const UPDATE_FILE_ENTRY& entry);
  // Downloads, checks and stages the needed files. 1 when all of them are
  // staged (and, for the program list, the patcher is prepared).
  int DownloadFiles();

  int IsLoaded() const { return m_nLoaded; }
  int IsDownloaded() const { return m_nDownloaded; }
  const std::vector<UPDATE_FILE_ENTRY>& Entries() const { return m_vecEntries; }
  const std::string& VersionText() const { return m_strVersion; }
  void GetVersion(int& major, int& minor, int& build) const;
  const std::string& ServerAddress() const { return m_strServerAddress; }

  // The staging folder under the executable's folder.
  std::string StagingFolder() const;
  // Percent of the run done: done * 100 / total; 100 when total is 0.
  static int ProgressPercent(int64_t done, int64_t total);

  // IDownloadProgressNotify: a transfer's progress, counted on the run's bytes.
  void OnDownloadBegin(CConnection* connection, double total) override {}
  void OnDownloadProgress(CConnection* connection, double now, double total) override;
  void OnDownloadEnd(CConnection* connection, double total) override {}

 private:
  bool DownloadOne(CConnection& connection, const UPDATE_FILE_ENTRY& entry, const std::string& exeFolder);
  bool PreparePatcher(const std::string& exeFolder);
  void SendProgress(int percent);

  int m_nConfig = 0;
  int m_nLoaded = 0;
  int m_nDownloaded = 0;
  std::atomic<HWND> m_hProgress{nullptr};
  int m_nVersion[3] = {0, 0, 0};
  std::string m_strVersion;
  std::string m_strAutorun;  // kept; the updater does not run anything by it
  std::string m_strServerAddress;
  int m_nServerPort = 80;
  std::vector<UPDATE_FILE_ENTRY> m_vecEntries;
  int64_t m_nTotalBytes = 0;
  int64_t m_nDoneBytes = 0;
  int m_nDoneFiles = 0;
  IServerTester* m_pTester = nullptr;
  UP_PROXY_CFG m_proxy;
};
