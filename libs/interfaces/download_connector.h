#pragma once
// The network engine's file downloads, offered as the service object
// "HttpManager" of "Corvel.dll".
//
// A download fetches one file to a target path from a list of alternative
// URLs (http, https, or ftp for URLs that begin with "ftp"), trying them all
// at once; the first that opens is downloaded. Downloads are opaque to the
// caller and belong to the engine: the caller hands one back with
// IDownloadConnector::ReleaseDownload and never deletes it. The target file
// appears only when a download succeeds; it is written under a temporary
// name in the same folder and renamed at the end.

#include <string>
#include <vector>

class CDownloadConnector;

// Status values of a download callback.
constexpr int DOWNLOAD_STATUS_PROGRESS = 0;     // progress, or done with percent 100
constexpr int DOWNLOAD_STATUS_OPEN_FAILED = 1;  // no URL or remote file could be opened
constexpr int DOWNLOAD_STATUS_REFUSED = 2;      // the answer's length or the target file was refused
constexpr int DOWNLOAD_STATUS_READ_FAILED = 3;  // the transfer broke off
constexpr int DOWNLOAD_STATUS_OFFLINE = 4;      // no transfer session could be opened

// Progress of a download: percent (0 while the length is unknown, 100 at the
// end), bytes per second, status. Called on the download's worker thread; a
// non-zero status ends the run's reports. Never called after
// IDownloadConnector::ReleaseDownload has returned.
using PFN_DownloadCallback = void (*)(int percent, double bytesPerSecond, int status);

// Slots in order.
class IDownloadConnector {
 public:
  virtual CDownloadConnector* CreateDownload() = 0;
  // Stops the download's reports and its run and hands it back. Returns 1.
  virtual int ReleaseDownload(CDownloadConnector* download) = 0;
  // Starts a run (stopping an earlier one) to fetch `target` from `urls`.
  // NULL callback: no reports. Returns 1.
  virtual int StartDownload(CDownloadConnector* download, const std::vector<std::string>& urls,
                            const std::string& target, PFN_DownloadCallback callback) = 0;
  // Cancels the current run without a report. Returns 1.
  virtual int StopDownload(CDownloadConnector* download) = 0;

 protected:
  ~IDownloadConnector() = default;
};
