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
// A list is refused whole when an entry names a ".." piece, an absolute
// path or a drive; names one of the staging's control files (the marker, the
// staged list, the flag files) or a download's temporary name; claims a size
// below 0 or above kMaxEntryBytes; names code (a program, a module, a
// script) without a CRC-32 to check it by (a "force" checksum included);
// names one target twice with different checksums, sizes or packing; or, in
// a configuration list, names a file outside "config/", code, or one of the
// installation's own settings.
//
// Files are written only where no link stands on the way from the
// executable's folder (the staging folder and its "config" folder
// included). A download goes to a temporary name beside its target and is
// renamed onto it only when its size and CRC-32 are right, so a stopped run
// leaves no partial target. The marker is written last, only for a list that
// loaded and passed the checks, after the staged list has been read again
// and found unchanged, and when no link on the way to an installation path
// leads outside the installation.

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
  // 1 on success. The entries of an earlier load are replaced; a list that
  // fails leaves none (and no server).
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
  // The largest size an entry may claim.
  static constexpr int64_t kMaxEntryBytes = 0x7FFFFFFF;
  // The largest list file read.
  static constexpr int64_t kMaxListBytes = 16 << 20;
  // Names of a download's temporary files (never a target's).
  static constexpr const char* kPartSuffix = ".qxpart";
  static constexpr const char* kUnpackSuffix = ".qxunpack";

  // Percent of the run done: done * 100 / total; 100 when total is 0.
  static int ProgressPercent(int64_t done, int64_t total);

  // IDownloadProgressNotify: a transfer's progress, counted on the run's bytes.
  void OnDownloadBegin(CConnection* connection, double total) override {}
  void OnDownloadProgress(CConnection* connection, double now, double total) override;
  void OnDownloadEnd(CConnection* connection, double total) override {}

 private:
  bool DownloadOne(CConnection& connection, const UPDATE_FILE_ENTRY& entry, const std::string& exeFolder);
  bool PreparePatcher(const std::string& exeFolder);
  // Why the entry cannot stand in this list, or NULL.
  const char* RefuseEntry(const UPDATE_FILE_ENTRY& entry) const;
  // The staging folder's name under the executable's folder.
  const char* StagingName() const { return m_nConfig ? "updateconfigtemp" : "updatetemp"; }
  // Removes temporary files that a stopped run left in the staging folder.
  void RemoveLeftovers();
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
  std::string m_strListPath;   // the file the entries were loaded from
  std::string m_strListBytes;  // its bytes as loaded and checked
  int64_t m_nTotalBytes = 0;
  int64_t m_nDoneBytes = 0;
  int m_nDoneFiles = 0;
  IServerTester* m_pTester = nullptr;
  UP_PROXY_CFG m_proxy;
};
